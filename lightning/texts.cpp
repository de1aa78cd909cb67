#include "lightning/texts.h"

#include <cstdio>

#include "base/languages.h"
#include "base/text.h"

namespace quorel::lightning {
namespace {

static_assert(kEnglish == LANGUAGE_ENGLISH);

const LocalText kFaults[] = {
    {{"", "", ""}},
    {{"MQTT-Client nicht einrichtbar", "the MQTT client could not be set up", "client MQTT impossible à configurer"}},
    {{"Broker lehnt ab oder ist nicht erreichbar (neuer Versuch folgt)",
      "the broker refused the connection or cannot be reached (retrying)",
      "le broker refuse la connexion ou est injoignable (nouvel essai)"}},
    {{"Verbindung zum Broker verloren (neuer Versuch folgt)", "connection to the broker lost (retrying)",
      "connexion au broker perdue (nouvel essai)"}},
    {{"Adapter beendet (%1), Neustart in %2 s", "adapter ended (%1); restarting in %2 s",
      "adaptateur terminé (%1), redémarrage dans %2 s"}},
    {{"Adapter startet nicht (%1), neuer Versuch in %2 s", "adapter could not start (%1); retrying in %2 s",
      "l'adaptateur ne démarre pas (%1), nouvel essai dans %2 s"}},
    {{"Datei nicht lesbar: %1", "cannot read the file: %1", "fichier illisible : %1"}},
};
const LocalText kConnecting{{"verbinde mit %1", "connecting to %1", "connexion à %1"}};
const LocalText kWaiting{{"warte auf eine Meldung von %1", "waiting for a message from %1",
                          "attente d'un message de %1"}};
const LocalText kNoMessage{{"seit %1 min keine Meldung", "no message for %1 min", "aucun message depuis %1 min"}};
const LocalText kRefusals[kDropCauses] = {
    {{"länger als 64 KiB", "longer than 64 KiB", "plus long que 64 Kio"}},
    {{"kein JSON", "not JSON", "pas du JSON"}},
    {{"kein JSON-Objekt", "not a JSON object", "pas un objet JSON"}},
    {{"Zeit, Breite oder Länge fehlt", "time, latitude or longitude missing", "heure, latitude ou longitude absente"}},
    {{"Feld falschen Typs", "a field of the wrong type", "champ de type incorrect"}},
    {{"außerhalb des Bereichs", "out of range", "hors limites"}},
    {{"mehr als 60 s in der Zukunft", "more than 60 s ahead", "plus de 60 s dans le futur"}},
    {{"älter als 30 min", "older than 30 min", "plus ancien que 30 min"}},
    {{"außerhalb der Abdeckung", "beyond the coverage", "hors de la couverture"}},
    {{"Warteschlange voll", "the queue full", "file d'attente pleine"}},
};
const LocalText kLive{{"Blitzmessnetz: live, %1 Blitze in 10 min", "Lightning network: live, %1 flashes in 10 min",
                       "Réseau de foudre : en direct, %1 éclairs en 10 min"}};
const LocalText kLiveOne{{"Blitzmessnetz: live, 1 Blitz in 10 min", "Lightning network: live, 1 flash in 10 min",
                          "Réseau de foudre : en direct, 1 éclair en 10 min"}};
const LocalText kConnectingLine{{"Blitzmessnetz: %1", "Lightning network: %1", "Réseau de foudre : %1"}};
const LocalText kLostLine{{"Blitzmessnetz verloren — %1", "Lightning network lost — %1",
                           "Réseau de foudre perdu — %1"}};
const LocalText kOffLine{{"Blitzmessnetz: aus", "Lightning network: off", "Réseau de foudre : arrêté"}};
const LocalText kJournalState{{"Blitzmessnetz: %1 (%2)", "lightning network: %1 (%2)",
                               "réseau de foudre : %1 (%2)"}};
const LocalText kStates[] = {{{"aus", "off", "arrêté"}},
                             {{"verbinde", "connecting", "connexion"}},
                             {{"live", "live", "en direct"}},
                             {{"verloren", "lost", "perdu"}}};
const LocalText kDropped{{"Blitzmessnetz: %1 Meldungen verworfen: %2", "lightning network: %1 messages dropped: %2",
                          "réseau de foudre : %1 messages rejetés : %2"}};
const LocalText kDroppedOne{{"Blitzmessnetz: 1 Meldung verworfen: %1", "lightning network: 1 message dropped: %1",
                             "réseau de foudre : 1 message rejeté : %1"}};
const LocalText kJournalPlain{{"Blitzmessnetz: %1", "lightning network: %1", "réseau de foudre : %1"}};
const LocalText kExitStatus{{"Status %1", "status %1", "statut %1"}};
const LocalText kSignal{{"durch ein Signal", "by a signal", "par un signal"}};
const LocalText kNoPosition{
    {"Blitzmessnetz: die Station hat keine Position ([Station] latitude, longitude): alle Blitze werden behalten",
     "lightning network: the station has no position ([Station] latitude, longitude): every flash is kept",
     "réseau de foudre : la station n'a pas de position ([Station] latitude, longitude) : tous les éclairs sont gardés"}};
const LocalText kNote{{"Blitzmessnetz, Adapter: %1", "lightning network, adapter: %1",
                       "réseau de foudre, adaptateur : %1"}};
const LocalText kLeftOut{{"Blitzmessnetz, Adapter: %1 weitere Fehlerzeilen ausgelassen",
                          "lightning network, adapter: %1 more lines of standard error left out",
                          "réseau de foudre, adaptateur : %1 autres lignes d'erreur omises"}};

// The reason of the state in `lang`.
std::string ReasonOf(const LightningFeed& feed, int lang)
{
    switch (feed.status().state) {
    case FeedState::Off:
    case FeedState::Live: return {};
    case FeedState::Connecting:
        return feed.lostCause() == LostCause::None && feed.failure().fault != Fault::None
                   ? WaitingText(feed.describe(), lang)
                   : ConnectingText(feed.describe(), lang);
    case FeedState::Lost:
        return feed.lostCause() == LostCause::SourceFailed ? FaultText(feed.failure(), lang)
                                                          : NoMessageText(feed.keepaliveMinutes(), lang);
    }
    return {};
}

}  // namespace

std::string FaultText(const SourceFailure& failure, int lang)
{
    const auto index = static_cast<std::size_t>(failure.fault);
    const std::string detail = failure.detail;
    // AdapterEnded and AdapterNotStarted carry "how;seconds"; an end's
    // "how" is its exit status, or "signal".
    const auto semicolon = detail.rfind(';');
    if ((failure.fault == Fault::AdapterEnded || failure.fault == Fault::AdapterNotStarted) &&
        semicolon != std::string::npos) {
        std::string how = detail.substr(0, semicolon);
        if (failure.fault == Fault::AdapterEnded)
            how = how == "signal" ? std::string(kSignal.Or(lang)) : Fill(kExitStatus.Or(lang), {how});
        return Fill(kFaults[index].Or(lang), {how, detail.substr(semicolon + 1)});
    }
    return Fill(kFaults[index].Or(lang), {detail});
}

std::string ConnectingText(const std::string& source, int lang) { return Fill(kConnecting.Or(lang), {source}); }
std::string WaitingText(const std::string& source, int lang) { return Fill(kWaiting.Or(lang), {source}); }
std::string NoMessageText(int minutes, int lang) { return Fill(kNoMessage.Or(lang), {std::to_string(minutes)}); }
std::string RefusalText(Refusal refusal, int lang) { return kRefusals[static_cast<std::size_t>(refusal)].Or(lang); }

std::string FeedLine(const LightningFeed& feed, int lang)
{
    switch (feed.status().state) {
    case FeedState::Off: return kOffLine.Or(lang);
    case FeedState::Live:
        return feed.flashes10min() == 1 ? std::string(kLiveOne.Or(lang))
                                        : Fill(kLive.Or(lang), {std::to_string(feed.flashes10min())});
    case FeedState::Connecting: return Fill(kConnectingLine.Or(lang), {ReasonOf(feed, lang)});
    case FeedState::Lost: return Fill(kLostLine.Or(lang), {ReasonOf(feed, lang)});
    }
    return {};
}

std::string StateChangeLine(const LightningFeed& feed, int lang)
{
    const FeedState state = feed.status().state;
    const std::string reason = ReasonOf(feed, lang);
    // Connecting says so in its reason; off and live have none.
    if (state == FeedState::Connecting) return Fill(kJournalPlain.Or(lang), {reason});
    const std::string name = kStates[static_cast<std::size_t>(state)].Or(lang);
    if (reason.empty()) return Fill(kJournalPlain.Or(lang), {name});
    return Fill(kJournalState.Or(lang), {name, reason});
}

std::string DropReportLine(const DropReport& report, int lang)
{
    std::string causes;
    for (std::size_t i = 0; i < kDropCauses; ++i) {
        if (report.counts[i] == 0) continue;
        if (!causes.empty()) causes += ", ";
        causes += std::to_string(report.counts[i]) + " " + kRefusals[i].Or(lang);
    }
    if (report.total() == 1) return Fill(kDroppedOne.Or(lang), {causes.substr(2)});  // without "1 "
    return Fill(kDropped.Or(lang), {std::to_string(report.total()), causes});
}

std::string NoPositionLine(int lang) { return kNoPosition.Or(lang); }
std::string AdapterNoteLine(const std::string& note, int lang) { return Fill(kNote.Or(lang), {note}); }
std::string NotesLeftOutLine(int count, int lang) { return Fill(kLeftOut.Or(lang), {std::to_string(count)}); }

}  // namespace quorel::lightning
