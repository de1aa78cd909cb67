#include "console/ui/station_model.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QStringList>

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "base/alarm_kind_names.h"
#include "console/texts.h"

namespace quorel::console {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

StationModel::StationModel(const SiteConsole& site, int lang, QObject* parent)
    : QAbstractTableModel(parent), site_(site), language_(lang)
{
}

StationModel::Row StationModel::rowOf(const Station& s, const HostTime& now) const
{
    Row row;
    row.name = s.name;
    row.alarm = s.inAlarm();
    row.stale = s.stale;
    row.revision = s.revision;
    auto& c = row.cells;
    c[Name] = Q(s.name);
    if (s.location && !s.location->label.empty()) c[Name] += QStringLiteral(" (") + Q(s.location->label) + ')';
    c[Status] = Q(text::StatusText(s.status, language_));
    c[Link] = s.link ? Q(text::LinkText(*s.link, language_)) : Q(text::unknown.Or(language_));
    if (s.link == InstrumentLink::LinkLost && !s.linkMessage.empty()) c[Link] += QStringLiteral(": ") + Q(s.linkMessage);

    const std::string age = s.last ? text::AgeText(now.monotonicNs - s.lastReadingNs, language_) : std::string();
    auto value = [&](const RemoteChannel& ch, double sign, const char* unit, int decimals) -> QString {
        if (!s.last) return Q(text::unknown.Or(language_));
        std::string shown = text::noReading.Or(language_);
        if (ch.value) {
            char buffer[48];
            const double v = *ch.value * sign;
            std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, v == 0 ? 0.0 : v, unit);
            shown = buffer;
        }
        // Old values are never shown as current.
        return Q(Fill(s.stale ? text::staleValue.Or(language_) : text::valueAge.Or(language_), {shown, age}));
    };
    if (s.last) {
        // Outside the program the negative field carries its sign.
        c[Negative] = value(s.last->negativeField, -1, " kV/m", 2);
        c[Positive] = value(s.last->positiveField, 1, " kV/m", 2);
        c[Discharge] = value(s.last->discharge, 1, "", 1);
    } else {
        c[Negative] = c[Positive] = c[Discharge] = Q(text::unknown.Or(language_));
    }
    c[Warning] = Q(text::StationWarningText(s, language_));
    QStringList alarms;
    for (const RemoteAlarm& a : s.alarms) {
        // A kind this program does not know is shown by its key.
        const LocalText* name = AlarmKindName(a.key);
        const std::string shown = name != nullptr ? name->Or(language_) : a.key;
        const LocalText* cause = a.reason == "stuck"      ? &text::reasonStuck
                                 : a.reason == "silent"   ? &text::reasonSilent
                                 : a.reason == "linkLost" ? &text::reasonLinkLost
                                                          : nullptr;
        alarms << Q(cause != nullptr ? Fill(cause->Or(language_), {shown}) : shown);
    }
    for (const SiteAlarmEvent& e : site_.activeAlarms())
        if (e.kind == SiteAlarmKind::Station && e.station == s.name)
            alarms << Q(e.linkLost ? text::stationAlarmLink.Or(language_) : text::stationAlarmOffline.Or(language_));
    // People rely on the pushes: a chain that no longer delivers shows with the alarms.
    if (s.deliveryFailing()) alarms << Q(text::deliveryFailing.Or(language_));
    c[Alarms] = alarms.isEmpty() ? Q(text::noAlarm.Or(language_)) : alarms.join(QStringLiteral(", "));
    c[Heard] = s.lastHeardNs == 0 && s.status == StationStatus::NeverHeard
                   ? Q(text::statusNever.Or(language_))
                   : Q(Fill(text::valueAge.Or(language_),
                            {clockText(s.lastHeardUtcMs),
                             text::AgeText(now.monotonicNs - s.lastHeardNs, language_)}));
    return row;
}

std::string StationModel::clockText(std::int64_t utcMs) const
{
    // The zone's offset is looked up once a minute, not for every row: the
    // lookup asks the system for the zone each time.
    const std::int64_t minute = utcMs / 60'000 - (utcMs % 60'000 < 0 ? 1 : 0);
    if (minute != offsetMinute_) {
        offsetMinute_ = minute;
        offsetS_ = QDateTime::fromMSecsSinceEpoch(minute * 60'000).toLocalTime().offsetFromUtc();
    }
    const std::int64_t local = minute * 60 + (utcMs - minute * 60'000) / 1000 + offsetS_;  // seconds
    const std::int64_t second = (local % 86'400 + 86'400) % 86'400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                  static_cast<int>(second % 60));
    return text;
}

void StationModel::refresh(const HostTime& now)
{
    const std::int64_t second = now.monotonicNs / 1'000'000'000;
    if (site_.revision() == shownRevision_ && second == shownSecond_) return;
    shownRevision_ = site_.revision();
    shownAtNs_ = now.monotonicNs;

    const auto ordered = site_.ordered();
    const bool newSecond = second != shownSecond_;
    shownSecond_ = second;
    bool sameOrder = ordered.size() == rows_.size();
    for (std::size_t i = 0; i < ordered.size() && sameOrder; ++i) sameOrder = ordered[i]->name == rows_[i].name;
    if (sameOrder) {
        // Only the rows whose station changed, and every row once a second
        // (the ages); then only the cells whose text or colour changed, so
        // the view repaints those alone.
        std::vector<QModelIndex> changed;
        int first = -1, last = -1;
        for (std::size_t i = 0; i < ordered.size(); ++i) {
            if (!newSecond && rows_[i].revision == ordered[i]->revision) continue;
            Row fresh = rowOf(*ordered[i], now);
            Row& old = rows_[i];
            const bool recoloured = fresh.alarm != old.alarm || fresh.stale != old.stale;
            for (int c = 0; c < ColumnCount; ++c) {
                if (!recoloured && fresh.cells[static_cast<std::size_t>(c)] == old.cells[static_cast<std::size_t>(c)])
                    continue;
                if (changed.size() <= kCellSignals) changed.push_back(index(static_cast<int>(i), c));
                if (first < 0) first = static_cast<int>(i);
                last = static_cast<int>(i);
            }
            old = std::move(fresh);
        }
        if (changed.size() > kCellSignals)
            emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
        else
            for (const QModelIndex& cell : changed) emit dataChanged(cell, cell);
        return;
    }
    std::vector<Row> rows;
    rows.reserve(ordered.size());
    for (const Station* s : ordered) rows.push_back(rowOf(*s, now));
    if (rows.size() != rows_.size()) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    // A new order: the current cell and the selection follow their station.
    emit layoutAboutToBeChanged();
    std::unordered_map<std::string, int> newRow;
    for (std::size_t i = 0; i < rows.size(); ++i) newRow[rows[i].name] = static_cast<int>(i);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& old : before) {
        auto it = newRow.find(rows_[static_cast<std::size_t>(old.row())].name);
        after << (it == newRow.end() ? QModelIndex() : createIndex(it->second, old.column()));
    }
    rows_ = std::move(rows);
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void StationModel::retranslate(int lang)
{
    language_ = lang;
    shownSecond_ = -1;
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

int StationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StationModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant StationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= ColumnCount) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
        return row.cells[static_cast<std::size_t>(index.column())];
    case Qt::BackgroundRole:
        if (row.alarm) return QBrush(QColor(255, 215, 215));
        return {};
    case Qt::ForegroundRole:
        if (row.stale && (index.column() >= Negative && index.column() <= Discharge)) return QBrush(QColor(110, 110, 110));
        if (row.alarm) return QBrush(QColor(Qt::black));
        return {};
    default:
        return {};
    }
}

QVariant StationModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)) return {};
    static const LocalText* headers[ColumnCount] = {&text::columnStation,  &text::columnStatus,   &text::columnLink,
                                                    &text::columnNegative, &text::columnPositive, &text::columnDischarge,
                                                    &text::columnWarning,  &text::columnAlarms,
                                                    &text::columnHeard};
    if (section < 0 || section >= ColumnCount) return {};
    return Q(headers[section]->Or(language_));
}

std::string StationModel::stationAt(int row) const
{
    return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].name : std::string();
}

QString StationModel::cell(int row, int column) const
{
    return data(index(row, column), Qt::DisplayRole).toString();
}

}  // namespace quorel::console
