// The stations of the site console as a table model: one row per station,
// stations in alarm first, then by name. Every cell is text (state in words,
// not colour alone), so a screen reader reads the whole table.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "console/site.h"

namespace quorel::console {

class StationModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Status, Link, Negative, Positive, Discharge, Warning, Alarms, Heard, ColumnCount };

    StationModel(const SiteConsole& site, int lang, QObject* parent = nullptr);

    // Takes the console's state at `now` (monotonic for the ages): rows
    // change in place, a new order moves them (the current cell stays on its
    // station). Cheap when nothing changed within the same second.
    void refresh(const HostTime& now);
    void retranslate(int lang);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The station shown in `row` (tests, the plan).
    std::string stationAt(int row) const;
    QString cell(int row, int column) const;
    // When the rows were last rebuilt from the console (monotonic ns).
    std::int64_t shownAtNs() const { return shownAtNs_; }

private:
    struct Row {
        std::string name;
        std::array<QString, ColumnCount> cells;
        bool alarm = false;
        bool stale = false;
        std::uint64_t revision = 0;  // the station's, when the row was made
    };
    Row rowOf(const Station& s, const HostTime& now) const;
    // "HH:mm:ss" of `utcMs` in local time.
    std::string clockText(std::int64_t utcMs) const;
    // Up to this many changed cells are signalled one by one (a view
    // repaints each alone); beyond, one signal covers their rows.
    static constexpr std::size_t kCellSignals = 64;

    const SiteConsole& site_;
    int language_;
    std::vector<Row> rows_;
    std::uint64_t shownRevision_ = 0;
    std::int64_t shownSecond_ = -1;
    std::int64_t shownAtNs_ = 0;
    mutable std::int64_t offsetMinute_ = INT64_MIN;
    mutable int offsetS_ = 0;
};

}  // namespace quorel::console
