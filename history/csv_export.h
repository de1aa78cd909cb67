// Exports as CSV: UTF-8, comma separated, a header line in the operator's
// language, CRLF line ends (RFC 4180), dot decimal separator, ISO 8601 UTC
// times, empty cells where there was no reading.
//
// Files are written through QSaveFile: a cancelled or failed export leaves
// no partial file, and an older file of the same name stays as it was.
#pragma once

#include "history/store.h"
#include "readings/readings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSaveFile;

namespace quorel::history {

// 2023-11-14T22:13:20.000Z
std::string CsvTime(std::int64_t utcMs);
// Shortest text that reads back as the same double; "" for NaN/inf.
std::string CsvNumber(double value);
// A text cell: control characters become spaces, invalid UTF-8 is replaced,
// at most Store::kMaxText bytes, quoted when it holds a comma, quote or
// line end.
std::string CsvText(const std::string& text);

// The ten columns of the readings (what the evaluator and the simulator's
// library read and write).
std::string ReadingsCsvHeader(int lang);
std::string ReadingsCsvLine(const Sample& sample);
std::string EventLogCsv(const std::vector<EventRecord>& records, int lang);
std::string AlarmLogCsv(const std::vector<AlarmLogEntry>& entries, int lang);

enum class ExportStatus { Running, Done, Failed, Cancelled };

// An export done a slice at a time, so the program keeps polling between
// slices.
class SteppedExport {
public:
    virtual ~SteppedExport() = default;
    // Writes one slice; Running while more remains.
    virtual ExportStatus step() = 0;
    virtual double progress() const = 0;  // 0..1
    // Stops and discards the file.
    virtual void cancel() = 0;
    virtual ExportStatus status() const = 0;
    // Why it failed, in `lang`; empty unless Failed.
    virtual std::string errorText(int lang) const = 0;
};

// Writes finished text to `path` in one go.
class TextExport : public SteppedExport {
public:
    TextExport(std::string path, std::string content);
    ~TextExport() override;
    ExportStatus step() override;
    double progress() const override { return status_ == ExportStatus::Running ? 0.0 : 1.0; }
    void cancel() override;
    ExportStatus status() const override { return status_; }
    std::string errorText(int lang) const override;

private:
    std::string path_, content_;
    ExportStatus status_ = ExportStatus::Running;
};

// The readings of one instrument over [fromMs, toMs], from the finest table
// that still holds `fromMs` (raw readings for the recent week, then
// per-minute, then per-hour means with their worst states), with an
// eleventh column: the flashes the detector found since the row before
// (the first row: at its own time), 0 for none.
class CsvRangeExport : public SteppedExport {
public:
    CsvRangeExport(Store& store, std::string identity, std::int64_t fromMs, std::int64_t toMs, std::string path,
                   int lang, int rowsPerStep = 5000);
    ~CsvRangeExport() override;
    ExportStatus step() override;
    double progress() const override;
    void cancel() override;
    ExportStatus status() const override { return status_; }
    std::string errorText(int lang) const override;
    std::int64_t rowsWritten() const { return rows_; }

private:
    bool write(const std::string& text);
    void failWith(bool storeFailed);

    Store& store_;
    std::string identity_;
    std::int64_t from_, to_, after_;
    std::string path_;
    int language_;
    int rowsPerStep_;
    Tier tier_;
    std::unique_ptr<QSaveFile> file_;
    ExportStatus status_ = ExportStatus::Running;
    bool storeFailed_ = false;
    std::int64_t rows_ = 0;
};

}  // namespace quorel::history
