// The per-user settings store behind RegReadString / RegWriteString.
//
// "Software\<organisation>\<application>[\<group>...]" names the QSettings
// store of that organisation and application in the user's configuration
// directory ($XDG_CONFIG_HOME, else ~/.config): <organisation>/<application>.conf,
// values of the key itself under [General], deeper keys as groups.
#include "ui/system.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The user's configuration directory, looked up at each call: QSettings
// remembers its default paths from its first use, which would pin the store
// to the environment of that moment.
QString ConfigDirectory()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return QString::fromLocal8Bit(xdg);
    return QDir::homePath() + QStringLiteral("/.config");
}

struct Store {
    std::unique_ptr<QSettings> settings;
    QString group;
};

// Opens the store a key path names; a fresh QSettings per call.
bool OpenStore(int root, const char* keyPath, Store* store)
{
    if (root != REGKEY_HKCU || !keyPath)
        return false;
    QStringList parts = QString::fromUtf8(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() && parts.first().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    if (parts.size() < 2)
        return false;
    for (const QString& part : parts) {
        if (part.contains(QLatin1Char('/')))
            return false;  // would escape into another file or group
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, ConfigDirectory());
    store->settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, parts[0], parts[1]);
    store->group = parts.mid(2).join(QLatin1Char('/'));
    return true;
}

bool ValidValueName(const char* valueName)
{
    return valueName && valueName[0] != '\0' && !std::strchr(valueName, '/') && !std::strchr(valueName, '\\');
}

}  // namespace

int RegReadString(int root, const char* keyPath, const char* valueName, char* buffer, int bufferSize,
                  int* sizeOut)
{
    Store store;
    if (!buffer || bufferSize <= 0 || !ValidValueName(valueName) || !OpenStore(root, keyPath, &store))
        return REG_BAD_ARGUMENT;
    if (!store.group.isEmpty())
        store.settings->beginGroup(store.group);
    const QString name = QString::fromUtf8(valueName);
    if (!store.settings->contains(name))
        return REG_VALUE_MISSING;
    const QVariant value = store.settings->value(name);
    if (value.typeId() != QMetaType::QString)
        return REG_VALUE_NOT_STRING;
    const QByteArray text = value.toString().toUtf8();
    if (text.contains('\0'))
        return REG_VALUE_NOT_STRING;
    const qsizetype needed = text.size() + 1;
    if (needed > bufferSize)
        return REG_VALUE_TOO_LONG;
    std::memcpy(buffer, text.constData(), static_cast<std::size_t>(needed));
    if (sizeOut)
        *sizeOut = static_cast<int>(needed);
    return 0;
}

int RegWriteString(int root, const char* keyPath, const char* valueName, const char* text)
{
    Store store;
    if (!text || !ValidValueName(valueName) || !OpenStore(root, keyPath, &store))
        return REG_BAD_ARGUMENT;
    if (!store.group.isEmpty())
        store.settings->beginGroup(store.group);
    store.settings->setValue(QString::fromUtf8(valueName), QString::fromUtf8(text));
    store.settings->sync();
    return store.settings->status() == QSettings::NoError ? 0 : REG_WRITE_FAILED;
}
