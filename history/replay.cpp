#include "history/replay.h"

#include <sys/stat.h>

#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>

#include "base/csv.h"
#include "base/strings.h"
#include "base/utc_time.h"
#include "history/csv_export.h"
#include "history/sqlite_statement.h"

namespace quorel::history {

namespace {

const LocalText kNoFile = {"Datei nicht gefunden", "no such file", "fichier introuvable"};
const LocalText kNotDatabase = {"keine Verlaufsdatenbank von Quorel", "not a history database of Quorel",
                                "pas une base d'historique de Quorel"};
const LocalText kNewer = {"von einer neueren Version geschrieben (Schema %1); nicht gelesen",
                          "written by a newer version (schema %1); not read",
                          "écrite par une version plus récente (schéma %1) ; non lue"};
const LocalText kVersion1 = {"ältere Verlaufsdatenbank (Schema 1): einmal mit Quorel öffnen, um sie umzuwandeln",
                             "an older history database (schema 1): open it once with Quorel to convert it",
                             "base d'historique ancienne (schéma 1) : l'ouvrir une fois avec Quorel pour la convertir"};
const LocalText kReadFailed = {"Lesen fehlgeschlagen", "reading failed", "échec de la lecture"};
const LocalText kHeader = {"Kopfzeile ist nicht die des CSV-Exports der Trendanzeige",
                           "the header is not that of the trend's CSV export",
                           "l'en-tête n'est pas celui de l'export CSV de la tendance"};
const LocalText kCells = {"zu wenige Felder", "too few cells", "trop peu de champs"};
const LocalText kTime = {"keine UTC-Zeit", "not a UTC time", "pas une heure UTC"};
const LocalText kNumber = {"keine Zahl", "not a number", "pas un nombre"};
const LocalText kOrder = {"älter als die Zeile davor", "older than the line before", "plus ancienne que la ligne précédente"};
const LocalText kTruncated = {"letzte Zeile ohne Zeilenende (abgeschnitten?)", "the last line has no line end (cut off?)",
                              "dernière ligne sans fin de ligne (tronquée ?)"};
const LocalText kTooLong = {"Zeile zu lang", "line too long", "ligne trop longue"};

constexpr std::size_t MAX_CSV_LINE = 4096;
constexpr int KNOWN_COLUMNS = 10;

// A file name as an SQLite URI path (RFC 3986: everything but the
// unreserved characters and '/' percent-encoded).
std::string UriPath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool Exists(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<double> Steps(const Statement& s, int column, int scale)
{
    if (s.null(column)) return std::nullopt;
    return static_cast<double>(s.i64(column)) / scale;
}

// ---- the database ----

struct SessionRow {
    std::int64_t startMs = 0, lastMs = 0;
    std::optional<std::int64_t> endMs;
    int end = 0;
    std::string port;
};

class DatabaseSource final : public ReplaySource {
public:
    DatabaseSource(sqlite3* db, std::string path, std::int64_t id, std::string identity)
        : db_(db), path_(std::move(path)), id_(id),
          page_(db, "SELECT t_ms, neg_x100, neg_state, pos_x100, pos_state, dis_x10, dis_state FROM sample"
                    " WHERE instrument = ?1 AND t_ms > ?2 ORDER BY t_ms LIMIT ?3")
    {
        identity_ = std::move(identity);
        Statement sessions(db, "SELECT start_ms, last_ms, end_ms, end_reason, port FROM session WHERE instrument = ?1"
                               " ORDER BY start_ms, id");
        sessions.bind(1, id_);
        while (sessions.step() == SQLITE_ROW)
            sessions_.push_back({sessions.i64(0), sessions.i64(1), sessions.optI64(2), static_cast<int>(sessions.i64(3)),
                                 sessions.text(4)});
        if (sessions.rc() != SQLITE_DONE) fail();
        Statement span(db, "SELECT min(t_ms), max(t_ms) FROM sample WHERE instrument = ?1");
        span.bind(1, id_);
        if (span.step() == SQLITE_ROW && !span.null(0)) {
            first_ = span.i64(0);
            last_ = span.i64(1);
        }
        if (!page_.ok()) fail();
    }

    bool step(ReadingsSink& sink, int maxReadings) override
    {
        if (done_ || error_) return false;
        page_.reset();
        page_.bind(1, id_);
        page_.bind(2, after_);
        page_.bind(3, static_cast<std::int64_t>(std::max(1, maxReadings)));
        int rows = 0;
        Reading r;
        while (page_.step() == SQLITE_ROW) {
            ++rows;
            const std::int64_t t = page_.i64(0);
            startSessionsUpTo(sink, t);
            r.time = ReplayTime(t);
            // The instrument reports the negative field's size; stored signed.
            const auto negative = Steps(page_, 1, 100);
            r.negativeField = {negative ? std::optional<double>(std::fabs(*negative)) : std::nullopt, page_.optInt(2)};
            r.positiveField = {Steps(page_, 3, 100), page_.optInt(4)};
            r.discharge = {Steps(page_, 5, 10), page_.optInt(6)};
            deliverReading(sink, r);
            after_ = t;
        }
        if (page_.rc() != SQLITE_DONE) {
            fail();
            return false;
        }
        if (rows < std::max(1, maxReadings)) {
            // Sessions after the last reading, then the last one's end.
            startSessionsUpTo(sink, std::numeric_limits<std::int64_t>::max());
            endCurrent(sink, false);
            done_ = true;
        }
        return !done_;
    }

    double progress() const override
    {
        if (done_) return 1.0;
        if (last_ <= first_ || after_ < first_) return 0.0;
        return static_cast<double>(after_ - first_) / static_cast<double>(last_ - first_);
    }

private:
    void fail() { error_ = ReplayError{path_, 0, &kReadFailed, sqlite3_errmsg(db_)}; }

    void startSessionsUpTo(ReadingsSink& sink, std::int64_t t)
    {
        while (next_ < sessions_.size() && sessions_[next_].startMs <= t) {
            endCurrent(sink, true);
            const SessionRow& s = sessions_[next_];
            lastUtcMs_ = std::max(lastUtcMs_, s.startMs);
            sink.onConnected(Identity{ReplayTime(lastUtcMs_), identity_, s.port});
            current_ = next_++;
            endCovered();
        }
    }

    // `followed`: another session starts after it (an open one then ended
    // with the program).
    void endCurrent(ReadingsSink& sink, bool followed)
    {
        if (!current_) return;
        const SessionRow& s = sessions_[*current_];
        current_.reset();
        endCovered();
        lastUtcMs_ = std::max(lastUtcMs_, s.endMs.value_or(s.lastMs));
        const HostTime at = ReplayTime(lastUtcMs_);
        switch (s.end) {
        case 2: sink.onLinkLost(LinkLoss{at, {}, {}}); break;
        case 1:
        case 3: sink.onClosed(at); break;
        default:
            // Still recording (or ended without a word): what is on at the
            // end of the readings ends there.
            if (followed) sink.onClosed(at);
            break;
        }
    }

    sqlite3* db_;
    std::string path_;
    std::int64_t id_;
    Statement page_;
    std::vector<SessionRow> sessions_;
    std::size_t next_ = 0;
    std::optional<std::size_t> current_;
    std::int64_t after_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t first_ = 0, last_ = 0;
    bool done_ = false;
};

// ---- CSV ----

std::optional<std::vector<std::string>> HeaderCells(int lang)
{
    std::string header = ReadingsCsvHeader(lang);
    while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) header.pop_back();
    return CsvCells(header);
}

std::optional<double> Number(const std::string& cell, bool* ok)
{
    const std::string_view t = Trim(cell);
    if (t.empty()) return std::nullopt;
    double v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v) || std::fabs(v) > 1e6) *ok = false;
    return v;
}

std::optional<int> State(const std::string& cell, bool* ok)
{
    const std::string_view t = Trim(cell);
    if (t.empty()) return std::nullopt;
    int v = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size()) *ok = false;
    return v;
}

class CsvSource final : public ReplaySource {
public:
    CsvSource(std::FILE* file, std::string path, std::int64_t size) : file_(file), path_(std::move(path)), size_(size)
    {
        identity_ = CsvInstrumentName(path_);
    }
    ~CsvSource() override { std::fclose(file_); }

    // Reads and checks the header line.
    bool readHeader()
    {
        std::string line;
        bool eol = false;
        if (!nextLine(&line, &eol)) {
            if (!error_) refuse(&kHeader, {});
            return false;
        }
        if (line.substr(0, 3) == "\xEF\xBB\xBF") line.erase(0, 3);
        const auto cells = CsvCells(Trim(line));
        if (cells && cells->size() >= KNOWN_COLUMNS) {
            for (int lang = 0; lang < LANGUAGE_COUNT; ++lang) {
                const auto expected = HeaderCells(lang);
                bool same = expected && expected->size() == KNOWN_COLUMNS;
                for (int i = 0; same && i < KNOWN_COLUMNS; ++i) same = Trim((*cells)[i]) == (*expected)[i];
                if (same) return true;
            }
        }
        refuse(&kHeader, line);
        return false;
    }

    bool step(ReadingsSink& sink, int maxReadings) override
    {
        if (done_ || error_) return false;
        std::string line;
        for (int n = 0; n < std::max(1, maxReadings);) {
            bool eol = false;
            if (!nextLine(&line, &eol)) {
                if (error_) return false;
                if (readings_ > 0) sink.onClosed(ReplayTime(lastUtcMs_));
                endCovered();
                done_ = true;
                return false;
            }
            const std::string_view text = Trim(line);
            if (text.empty()) continue;
            if (!eol) return refuse(&kTruncated, line);
            const auto cells = CsvCells(text, 256);
            if (!cells || cells->size() < KNOWN_COLUMNS) return refuse(&kCells, line);
            const auto t = ParseIsoUtc(Trim((*cells)[0]));
            if (!t) return refuse(&kTime, (*cells)[0]);
            if (readings_ > 0 && *t < lastUtcMs_) return refuse(&kOrder, (*cells)[0]);
            bool ok = true;
            Reading r;
            r.time = ReplayTime(*t);
            const auto negative = Number((*cells)[1], &ok);
            r.negativeField = {negative ? std::optional<double>(std::fabs(*negative)) : std::nullopt,
                               State((*cells)[2], &ok)};
            r.positiveField = {Number((*cells)[3], &ok), State((*cells)[4], &ok)};
            r.discharge = {Number((*cells)[5], &ok), State((*cells)[6], &ok)};
            if (!ok) return refuse(&kNumber, line);
            if (readings_ == 0 || *t - lastUtcMs_ > CSV_SESSION_GAP_MS) {
                if (readings_ > 0) sink.onClosed(ReplayTime(lastUtcMs_));
                endCovered();
                sink.onConnected(Identity{r.time, identity_, path_});
            }
            deliverReading(sink, r);
            ++n;
        }
        return true;
    }

    double progress() const override
    {
        if (done_) return 1.0;
        return size_ > 0 ? std::min(1.0, static_cast<double>(offset_) / static_cast<double>(size_)) : 0.0;
    }

private:
    bool refuse(const LocalText* what, std::string_view detail)
    {
        error_ = ReplayError{path_, number_, what, std::string(detail.substr(0, 80))};
        return false;
    }

    // The next line without its line end; false at the end of the file.
    bool nextLine(std::string* line, bool* eol)
    {
        line->clear();
        for (;;) {
            if (pos_ == len_) {
                len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
                pos_ = 0;
                if (len_ == 0) {
                    if (std::ferror(file_)) {
                        refuse(&kReadFailed, {});
                        return false;
                    }
                    if (line->empty()) return false;
                    ++number_;
                    *eol = false;
                    return true;
                }
            }
            const char* start = buffer_ + pos_;
            const auto* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
            const std::size_t take = nl != nullptr ? static_cast<std::size_t>(nl - start) : len_ - pos_;
            if (line->size() + take > MAX_CSV_LINE) {
                ++number_;
                refuse(&kTooLong, {});
                return false;
            }
            line->append(start, take);
            pos_ += take + (nl != nullptr ? 1 : 0);
            offset_ += static_cast<std::int64_t>(take + (nl != nullptr ? 1 : 0));
            if (nl != nullptr) {
                ++number_;
                *eol = true;
                return true;
            }
        }
    }

    std::FILE* file_;
    std::string path_;
    std::int64_t size_;
    std::int64_t offset_ = 0;
    std::size_t number_ = 0;
    char buffer_[65536];
    std::size_t pos_ = 0, len_ = 0;
    bool done_ = false;
};

}  // namespace

std::string ReplayError::text(int lang) const
{
    std::string out = file;
    if (line > 0) out += ":" + std::to_string(line);
    out += ": ";
    const std::string pattern = what != nullptr ? what->Or(lang) : "";
    if (pattern.find("%1") != std::string::npos) return out + Fill(pattern, {Shown(detail)});
    if (!detail.empty()) out += pattern + " (" + Shown(detail) + ")";
    else out += pattern;
    return out;
}

void ReplaySource::deliverReading(ReadingsSink& sink, const Reading& reading)
{
    const std::int64_t t = reading.time.utcMs;
    if (!inSpan_ || covered_.empty()) {
        covered_.emplace_back(t, t);
        inSpan_ = true;
    } else {
        covered_.back().second = std::max(covered_.back().second, t);
    }
    lastUtcMs_ = std::max(lastUtcMs_, t);
    ++readings_;
    sink.onReading(reading);
}

std::unique_ptr<DatabaseReplay> DatabaseReplay::open(const std::string& path, ReplayError* error)
{
    *error = ReplayError{path, 0, nullptr, {}};
    if (!Exists(path)) {
        error->what = &kNoFile;
        return nullptr;
    }
    std::unique_ptr<DatabaseReplay> replay(new DatabaseReplay);
    replay->path_ = path;
    // With a write-ahead log a writer may be at work: read through it. Without
    // one nobody writes, and an immutable file needs no -wal or -shm.
    const bool wal = Exists(path + "-wal");
    const std::string uri = "file:" + UriPath(path) + (wal ? "?mode=ro" : "?mode=ro&immutable=1");
    if (sqlite3_open_v2(uri.c_str(), &replay->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        error->what = &kNotDatabase;
        error->detail = replay->db_ != nullptr ? sqlite3_errmsg(replay->db_) : "";
        return nullptr;
    }
    sqlite3_busy_timeout(replay->db_, 5000);
    Statement version(replay->db_, "PRAGMA user_version");
    if (version.step() != SQLITE_ROW) {
        error->what = &kNotDatabase;
        return nullptr;
    }
    const std::int64_t v = version.i64(0);
    if (v > kSchemaVersion) {
        error->what = &kNewer;
        error->detail = std::to_string(v);
        return nullptr;
    }
    if (v == 1) {
        error->what = &kVersion1;
        return nullptr;
    }
    Statement list(replay->db_, "SELECT identity FROM instrument ORDER BY id");
    // Version 2 has the readings as version 3 does (3 adds the flashes).
    if (v < 2 || !list.ok()) {
        error->what = &kNotDatabase;
        return nullptr;
    }
    while (list.step() == SQLITE_ROW) replay->instruments_.push_back(list.text(0));
    if (list.rc() != SQLITE_DONE) {
        error->what = &kReadFailed;
        error->detail = sqlite3_errmsg(replay->db_);
        return nullptr;
    }
    error->what = nullptr;
    return replay;
}

DatabaseReplay::~DatabaseReplay() { sqlite3_close_v2(db_); }

std::unique_ptr<ReplaySource> DatabaseReplay::replay(const std::string& identity)
{
    Statement id(db_, "SELECT id FROM instrument WHERE identity = ?1");
    id.bind(1, identity);
    const std::int64_t key = id.step() == SQLITE_ROW ? id.i64(0) : -1;
    return std::make_unique<DatabaseSource>(db_, path_, key, identity);
}

std::string CsvInstrumentName(const std::string& path)
{
    std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".csv") name.resize(name.size() - 4);
    return name;
}

std::unique_ptr<ReplaySource> OpenCsvReplay(const std::string& path, ReplayError* error)
{
    *error = ReplayError{path, 0, nullptr, {}};
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        error->what = &kNoFile;
        return nullptr;
    }
    std::FILE* file = S_ISREG(st.st_mode) ? std::fopen(path.c_str(), "rb") : nullptr;
    if (file == nullptr) {
        error->what = &kReadFailed;
        return nullptr;
    }
    return OpenCsvReplay(file, path, static_cast<std::int64_t>(st.st_size), error);
}

std::unique_ptr<ReplaySource> OpenCsvReplay(std::FILE* file, const std::string& path, std::int64_t size,
                                            ReplayError* error)
{
    *error = ReplayError{path, 0, nullptr, {}};
    auto source = std::make_unique<CsvSource>(file, path, size);
    if (!source->readHeader()) {
        *error = *source->error();
        return nullptr;
    }
    return source;
}

}  // namespace quorel::history
