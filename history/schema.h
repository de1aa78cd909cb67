// The tables of the history database, their conversion from an older
// version, and the views for people who query the file themselves.
#pragma once

#include "history/store.h"

#include <string>

struct sqlite3;

namespace quorel::history {

// The summary table of `tier` (nullptr for Tier::Raw).
const char* SummaryTable(Tier tier);

// Whether `tier`'s summary rows hold the climate values. The per-second rows
// do not: climate is read about once a second, so its own table is as fine.
bool SummaryHasClimate(Tier tier);

// Column names of a summary row for `value`: "neg_n", "neg_min_x100", ...
std::string SummaryColumn(int value, const char* what);

// Aggregates over rows of `source` for one bucket, as a summary row holds
// them after its key: the count, the first and last reading's time (in ms
// since 1970) and, for each value, count, min, max and sum in steps and for
// the channels the highest state. `channels` and `climate` choose the
// values; the source must hold them.
std::string TimeAggregates(Tier source);
// With `named`, each aggregate is named v<value>_n, _min, _max, _sum, _state
// so that NamedValues() can pick them from a subquery `table`.
std::string ValueAggregates(Tier source, bool channels, bool climate, bool named = false);
// The named aggregates of subquery `table`; counts and sums of a missing
// row are 0.
std::string NamedValues(const std::string& table, bool channels, bool climate);

// Creates the tables and views of the current version in an empty database.
// Returns an SQLite result code.
int CreateSchema(sqlite3* db);

// Brings a database of `version` (older than kSchemaVersion) to the current
// one, inside the caller's transaction. Returns an SQLite result code.
int MigrateSchema(sqlite3* db, int version);

}  // namespace quorel::history
