/*
 * Previews local Parquet data with one SELECT in a newly opened DuckDB session, which is granted
 * the requested path and then locked before the statement is bound and run.
 */
#include "query_engine/parquet_peek.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/error_messages.hpp"
#include "query_engine/duckdb/session.hpp"

namespace korvu {

Result<QueryResult> peek_parquet_file(const std::string& path, std::uint64_t limit) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail("path does not exist: " + path);
    // A limit of 0 becomes 1 and 250000 becomes 100000, so neither extreme is an error.
    std::uint64_t n = std::clamp<std::uint64_t>(limit, 1, 100000);
    auto session = KORVU_TRY(duck::Session::open());
    // Shared by the suffix check and the binding step, so both failures name the path in the same
    // form.
    auto read_failed = [&](std::string cause) { return fail(msg::parquet_read(path, Error(std::move(cause)))); };
    std::string location;
    if (S_ISDIR(st.st_mode)) {
        session->allow_directory(path);
        location = (path.ends_with('/') ? path : path + "/") + "*.parquet";
    } else {
        // The comparison is case-sensitive: "a.PARQUET" is refused.
        if (!path.ends_with(".parquet"))
            return read_failed(fmt::format("Invalid Input Error: file path '{}' does not end with '.parquet'", path));
        session->allow_path(path);
        location = path;
    }
    KORVU_TRY_VOID(session->lock());
    std::string sql = fmt::format("SELECT * FROM read_parquet({}) LIMIT {}", duck::quote_literal(location), n);
    // Binding reads the footers: a failure there is the read's, a later one the collection's.
    if (auto bound = session->describe(sql); !bound) return read_failed(bound.error().message());
    auto result = session->run(sql);
    if (!result) return fail(std::move(result).error().context("collect failed"));
    return result;
}

}  // namespace korvu
