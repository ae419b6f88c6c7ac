#include "app/memory/schema/modules.hpp"

#include <string>
#include <utility>

namespace korvu::schema::detail {

Result<void> run_statements(sqlite3* db, std::span<const char* const> statements) {
    for (const char* sql : statements) {
        char* message = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            // The message handed back by sqlite3_exec is the one of this
            // statement; errmsg of the handle covers the rare case without one.
            std::string text = message ? message : (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
            sqlite3_free(message);
            return fail(std::move(text));
        }
    }
    return {};
}

}  // namespace korvu::schema::detail
