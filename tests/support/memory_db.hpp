#pragma once
// A private in-memory SQLite database with foreign keys on, for tests that
// work on a raw connection: plain statements to arrange rows, and the rows of a
// query as text to compare what the code wrote.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace korvu::testsupport {

class MemoryDb {
public:
    MemoryDb() {
        sqlite3_open(":memory:", &db_);
        exec("PRAGMA foreign_keys = ON");
    }
    ~MemoryDb() { sqlite3_close(db_); }
    MemoryDb(const MemoryDb&) = delete;
    MemoryDb& operator=(const MemoryDb&) = delete;

    sqlite3* get() const { return db_; }

    void exec(const std::string& sql) const {
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        std::string message = err ? err : "";
        sqlite3_free(err);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
    }
    //! Every row of a query, each row's values joined by "|" (NULL as "NULL").
    std::vector<std::string> rows(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                if (i) row += "|";
                const auto* t = sqlite3_column_text(s, i);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
        return out;
    }
    //! The first row of a query, or "<no row>".
    std::string one(const std::string& sql) const {
        auto r = rows(sql);
        return r.empty() ? "<no row>" : r.front();
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace korvu::testsupport
