// The rows of an SQL query on a database file, for tests that check what a
// file holds as another reader of it would see it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace quorel::test {

// The rows of `sql` on the file at `path`, each as its columns joined by '|'.
inline std::vector<std::string> Query(const std::string& path, const std::string& sql)
{
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (q != nullptr && sqlite3_step(q) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(q); ++c) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q, c));
            row += (c > 0 ? "|" : "") + std::string(text != nullptr ? text : "NULL");
        }
        out.push_back(row);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
}

}  // namespace quorel::test
