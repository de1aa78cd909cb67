#include "history/csv_export.h"

#include "base/text.h"

#include <QSaveFile>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>

namespace quorel::history {

namespace {

constexpr const char* kEol = "\r\n";
// A bound on the flashes read for one slice of rows (a detector finds at
// most one per reading; this is far beyond any storm's hours).
constexpr int kMaxFlashesPerStep = 200'000;

std::string Joined(const LocalText* columns, std::size_t count, int lang)
{
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) line += ',';
        line += CsvText(columns[i].Or(lang));
    }
    return line + kEol;
}

std::string Opt(const std::optional<double>& v) { return v ? CsvNumber(*v) : std::string(); }
std::string Opt(const std::optional<int>& v) { return v ? std::to_string(*v) : std::string(); }
std::string OptTime(const std::optional<std::int64_t>& v) { return v ? CsvTime(*v) : std::string(); }

const LocalText kWriteFailed = {"Die Datei %1 kann nicht geschrieben werden.", "Cannot write the file %1.",
                            "Impossible d'écrire le fichier %1."};
const LocalText kReadFailed = {"Die Verlaufsdatenbank konnte nicht gelesen werden; die Datei %1 wurde nicht angelegt.",
                           "Reading the history database failed; the file %1 was not created.",
                           "La lecture de la base d'historique a échoué ; le fichier %1 n'a pas été créé."};

}  // namespace

std::string CsvTime(std::int64_t utcMs)
{
    const std::int64_t seconds = utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000;
    const auto ms = static_cast<int>(utcMs - seconds * 1000);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    char text[48];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    if (n == 0) return {};
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%03dZ", ms);
    return std::string(text, n) + frac;
}

std::string CsvNumber(double value)
{
    if (!std::isfinite(value)) return {};
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string CsvText(const std::string& raw)
{
    // Through QString: invalid UTF-8 becomes U+FFFD.
    std::string text = QString::fromUtf8(raw.data(), static_cast<qsizetype>(std::min(raw.size(), Store::kMaxText)))
                           .toStdString();
    bool quote = false;
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
        if (c == ',' || c == '"') quote = true;
    }
    if (!quote) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string ReadingsCsvHeader(int lang)
{
    static const LocalText kColumns[] = {
        {"Zeit (UTC)", "Time (UTC)", "Heure (UTC)"},
        {"Negatives Feld (kV/m)", "Negative field (kV/m)", "Champ négatif (kV/m)"},
        {"Zustand negatives Feld", "Negative field state", "État du champ négatif"},
        {"Positives Feld (kV/m)", "Positive field (kV/m)", "Champ positif (kV/m)"},
        {"Zustand positives Feld", "Positive field state", "État du champ positif"},
        {"Entladung", "Discharge", "Décharge"},
        {"Zustand Entladung", "Discharge state", "État de la décharge"},
        {"Temperatur (°C)", "Temperature (°C)", "Température (°C)"},
        {"Luftfeuchte (%)", "Humidity (%)", "Humidité (%)"},
        {"USB-Spannung (V)", "USB voltage (V)", "Tension USB (V)"},
    };
    return Joined(kColumns, std::size(kColumns), lang);
}

std::string ReadingsCsvLine(const Sample& s)
{
    return CsvTime(s.utcMs) + ',' + Opt(s.negative) + ',' + Opt(s.negativeState) + ',' + Opt(s.positive) + ',' +
           Opt(s.positiveState) + ',' + Opt(s.discharge) + ',' + Opt(s.dischargeState) + ',' + Opt(s.temperature) +
           ',' + Opt(s.humidity) + ',' + Opt(s.usbVoltage) + kEol;
}

std::string EventLogCsv(const std::vector<EventRecord>& records, int lang)
{
    static const LocalText kColumns[] = {
        {"Platz", "Slot", "Emplacement"},
        {"Zeile", "Row", "Ligne"},
        {"Zeitstempel", "Time stamp", "Horodatage"},
        {"Negatives Feld", "Negative field", "Champ négatif"},
        {"Positives Feld", "Positive field", "Champ positif"},
        {"Entladung", "Discharge", "Décharge"},
        {"Temperatur", "Temperature", "Température"},
        {"Luftfeuchte", "Humidity", "Humidité"},
    };
    std::string out = Joined(kColumns, std::size(kColumns), lang);
    for (const EventRecord& r : records) {
        out += std::to_string(r.slot) + ',' + std::to_string(r.row) + ',' + CsvText(r.timeStamp) + ',' +
               CsvText(r.negativeField) + ',' + CsvText(r.positiveField) + ',' + CsvText(r.discharge) + ',' +
               CsvText(r.temperature) + ',' + CsvText(r.humidity) + kEol;
    }
    return out;
}

std::string AlarmLogCsv(const std::vector<AlarmLogEntry>& entries, int lang)
{
    static const LocalText kColumns[] = {
        {"Gerät", "Instrument", "Appareil"},
        {"Art", "Kind", "Type"},
        {"Beginn (UTC)", "Start (UTC)", "Début (UTC)"},
        {"Ende (UTC)", "End (UTC)", "Fin (UTC)"},
        {"Spitzenwert", "Peak", "Valeur de crête"},
        {"Quittiert (UTC)", "Acknowledged (UTC)", "Acquitté (UTC)"},
        {"Standort", "Site", "Site"},
    };
    std::string out = Joined(kColumns, std::size(kColumns), lang);
    for (const AlarmLogEntry& e : entries) {
        out += CsvText(e.instrument) + ',' + CsvText(e.kind) + ',' + CsvTime(e.startUtcMs) + ',' +
               OptTime(e.endUtcMs) + ',' + CsvNumber(e.peak) + ',' + OptTime(e.acknowledgedUtcMs) + ',' +
               CsvText(e.site) + kEol;
    }
    return out;
}

// ---- TextExport ----

TextExport::TextExport(std::string path, std::string content) : path_(std::move(path)), content_(std::move(content)) {}
TextExport::~TextExport() = default;

ExportStatus TextExport::step()
{
    if (status_ != ExportStatus::Running) return status_;
    QSaveFile file(QString::fromStdString(path_));
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(content_.data(), static_cast<qint64>(content_.size())) ==
                        static_cast<qint64>(content_.size()) &&
                    file.commit();
    status_ = ok ? ExportStatus::Done : ExportStatus::Failed;
    return status_;
}

void TextExport::cancel()
{
    if (status_ == ExportStatus::Running) status_ = ExportStatus::Cancelled;
}

std::string TextExport::errorText(int lang) const
{
    return status_ == ExportStatus::Failed ? Fill(kWriteFailed.Or(lang), {path_}) : std::string();
}

// ---- CsvRangeExport ----

CsvRangeExport::CsvRangeExport(Store& store, std::string identity, std::int64_t fromMs, std::int64_t toMs,
                               std::string path, int lang, int rowsPerStep)
    : store_(store),
      identity_(std::move(identity)),
      from_(fromMs),
      to_(std::max(fromMs, toMs)),
      after_(fromMs - 1),
      path_(std::move(path)),
      language_(lang),
      rowsPerStep_(std::clamp(rowsPerStep, 1, 100000)),
      tier_(store.finestTierFrom(fromMs)),
      file_(std::make_unique<QSaveFile>(QString::fromStdString(path_)))
{
    static const LocalText kFlashes = {"Blitze", "Flashes", "Éclairs"};
    std::string header = ReadingsCsvHeader(language_);
    header.insert(header.size() - std::strlen(kEol), std::string(",") + kFlashes.Or(language_));
    if (!file_->open(QIODevice::WriteOnly) || !write(header)) failWith(false);
}

CsvRangeExport::~CsvRangeExport()
{
    // QSaveFile discards what it wrote unless committed.
    if (file_ && status_ == ExportStatus::Running) file_->cancelWriting();
}

bool CsvRangeExport::write(const std::string& text)
{
    return file_->write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

void CsvRangeExport::failWith(bool storeFailed)
{
    status_ = ExportStatus::Failed;
    storeFailed_ = storeFailed;
    file_->cancelWriting();
    file_.reset();
}

ExportStatus CsvRangeExport::step()
{
    if (status_ != ExportStatus::Running) return status_;
    const StoreError before = store_.error();
    const std::vector<Sample> page = store_.rows(identity_, tier_, after_, to_, rowsPerStep_);
    if (page.empty() && store_.error() != StoreError::None && store_.error() != before) {
        failWith(true);
        return status_;
    }
    // The page's flashes (after the rows written so far), each counted on
    // the first row at or after it.
    std::vector<FlashEntry> flashes;
    if (!page.empty()) flashes = store_.flashes(identity_, after_ + 1, page.back().utcMs, kMaxFlashesPerStep);
    auto flash = flashes.begin();
    std::string text;
    text.reserve(page.size() * 100);
    for (const Sample& s : page) {
        int count = 0;
        for (; flash != flashes.end() && flash->utcMs <= s.utcMs; ++flash) ++count;
        std::string line = ReadingsCsvLine(s);
        line.resize(line.size() - std::strlen(kEol));
        text += line;
        text += ',';
        text += std::to_string(count);
        text += kEol;
    }
    if (!write(text)) {
        failWith(false);
        return status_;
    }
    rows_ += static_cast<std::int64_t>(page.size());
    if (!page.empty()) after_ = page.back().utcMs;
    if (static_cast<int>(page.size()) < rowsPerStep_ || after_ >= to_) {
        if (!file_->commit()) {
            status_ = ExportStatus::Failed;
            file_.reset();
            return status_;
        }
        file_.reset();
        status_ = ExportStatus::Done;
    }
    return status_;
}

double CsvRangeExport::progress() const
{
    if (status_ != ExportStatus::Running) return 1.0;
    if (to_ <= from_) return 0.0;
    return std::clamp(static_cast<double>(after_ - from_) / static_cast<double>(to_ - from_), 0.0, 1.0);
}

void CsvRangeExport::cancel()
{
    if (status_ != ExportStatus::Running) return;
    file_->cancelWriting();
    file_.reset();
    status_ = ExportStatus::Cancelled;
}

std::string CsvRangeExport::errorText(int lang) const
{
    if (status_ != ExportStatus::Failed) return {};
    return Fill((storeFailed_ ? kReadFailed : kWriteFailed).Or(lang), {path_});
}

}  // namespace quorel::history
