#include "publish/keychain/keychain_store.h"

#include <qt6keychain/keychain.h>

#include "publish/texts.h"

namespace quorel::publish {
namespace {

std::string ErrorText(QKeychain::Error error, const QString& detail, int language)
{
    std::string text;
    switch (error) {
    case QKeychain::NoError:
    case QKeychain::EntryNotFound:
        return {};
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        text = Pick(language, "Kein Passwortspeicher (Schlüsselbund) verfügbar.",
                    "No password store (keyring) is available.",
                    "Aucun coffre de mots de passe (trousseau) n'est disponible.");
        break;
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        text = Pick(language, "Der Zugriff auf den Passwortspeicher wurde verweigert.",
                    "Access to the password store was denied.",
                    "L'accès au coffre de mots de passe a été refusé.");
        break;
    default:
        text = Pick(language, "Der Passwortspeicher meldet einen Fehler.", "The password store reports an error.",
                    "Le coffre de mots de passe signale une erreur.");
        break;
    }
    if (!detail.isEmpty())
        text += " (" + detail.left(200).toStdString() + ")";
    return text;
}

template <typename Job>
Job* MakeJob(const std::string& service, const std::string& account)
{
    auto* job = new Job(QString::fromStdString(service));
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(account));
    return job;
}

}  // namespace

KeychainPasswordStore::KeychainPasswordStore(int lang, std::string service)
    : language_(lang), service_(std::move(service))
{
}

void KeychainPasswordStore::readPassword(const std::string& account, ReadDone done)
{
    auto* job = MakeJob<QKeychain::ReadPasswordJob>(service_, account);
    const int language = language_;
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done), language](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        if (read->error() == QKeychain::NoError) {
            QByteArray utf8 = read->textData().toUtf8();
            Secret secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
            utf8.fill('\0');
            done(std::move(secret), {});
        } else {
            done(std::nullopt, ErrorText(read->error(), read->errorString(), language));
        }
    });
    job->start();
}

void KeychainPasswordStore::writePassword(const std::string& account, const Secret& password, WriteDone done)
{
    auto* job = MakeJob<QKeychain::WritePasswordJob>(service_, account);
    job->setTextData(QString::fromStdString(password.reveal()));
    const int language = language_;
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done), language](QKeychain::Job* j) {
        done(ErrorText(j->error(), j->errorString(), language));
    });
    job->start();
}

void KeychainPasswordStore::removePassword(const std::string& account, WriteDone done)
{
    auto* job = MakeJob<QKeychain::DeletePasswordJob>(service_, account);
    const int language = language_;
    QObject::connect(job, &QKeychain::Job::finished, [done = std::move(done), language](QKeychain::Job* j) {
        done(ErrorText(j->error(), j->errorString(), language));
    });
    job->start();
}

}  // namespace quorel::publish
