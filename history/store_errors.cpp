// What the store tells the operator when the disk fails it, and where the
// database lives by default.
#include "base/files.h"
#include "history/sqlite_statement.h"

#include "base/text.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>

namespace quorel::history {

StoreError ErrorOf(int code)
{
    switch (code & 0xFF) {
    case SQLITE_FULL: return StoreError::Full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return StoreError::Busy;
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return StoreError::CannotOpen;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT: return StoreError::Damaged;
    default: return StoreError::Io;
    }
}

std::string StoreErrorText(StoreError error, const std::string& path, int lang)
{
    static const LocalText kTexts[] = {
        {"", "", ""},
        {"Die Verlaufsdatenbank %1 stammt von einer neueren Quorel-Version. Sie bleibt unverändert; es wird nichts aufgezeichnet.",
         "The history database %1 was written by a newer version of Quorel. It is left unchanged and nothing is recorded.",
         "La base d'historique %1 a été écrite par une version plus récente de Quorel. Elle reste inchangée ; rien n'est enregistré."},
        {"Die Verlaufsdatenbank %1 kann nicht geschrieben werden. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "Cannot write the history database %1. Recording has stopped; the live display goes on.",
         "Impossible d'écrire la base d'historique %1. L'enregistrement est arrêté ; l'affichage en direct continue."},
        {"Der Datenträger der Verlaufsdatenbank %1 ist voll. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "The disk holding the history database %1 is full. Recording has stopped; the live display goes on.",
         "Le disque de la base d'historique %1 est plein. L'enregistrement est arrêté ; l'affichage en direct continue."},
        {"Die Verlaufsdatenbank %1 wird von einem anderen Programm blockiert. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "The history database %1 is locked by another program. Recording has stopped; the live display goes on.",
         "La base d'historique %1 est verrouillée par un autre programme. L'enregistrement est arrêté ; l'affichage en direct continue."},
        {"Die Verlaufsdatenbank %1 ist beschädigt. Sie bleibt unverändert; es wird nichts aufgezeichnet.",
         "The history database %1 is damaged. It is left unchanged and nothing is recorded.",
         "La base d'historique %1 est endommagée. Elle reste inchangée ; rien n'est enregistré."},
        {"Fehler beim Zugriff auf die Verlaufsdatenbank %1. Die Aufzeichnung ist beendet; die Live-Anzeige läuft weiter.",
         "The history database %1 failed. Recording has stopped; the live display goes on.",
         "Erreur d'accès à la base d'historique %1. L'enregistrement est arrêté ; l'affichage en direct continue."},
    };
    const auto i = static_cast<std::size_t>(error);
    if (i >= std::size(kTexts)) return {};
    return Fill(kTexts[i].Or(lang), {path});
}

std::string DefaultStorePath()
{
    return DataFolder() + "/history.sqlite";
}

std::string Cut(const std::string& s)
{
    if (s.size() <= Store::kMaxText) return s;
    std::size_t n = Store::kMaxText;
    // Do not leave half a UTF-8 sequence at the end.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace quorel::history
