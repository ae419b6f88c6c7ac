#pragma once
// The one interface through which the rest of the system reaches any data engine,
// and the four records every engine answers with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/util/json.hpp"
#include "app/util/result.hpp"

namespace korvu {

struct QueryResult {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;  //!< one JSON value per column, in column order
    std::uint64_t row_count = 0;
};

struct ColumnInfo {
    std::string name;
    std::string data_type;  //!< the engine's own type name (embedded engines: Arrow descriptive form)
    bool nullable = true;
    std::optional<std::string> raw_data_type;    //!< engines leave it absent; callers fill it
    std::optional<std::string> normalized_type;  //!< engines leave it absent; callers fill it
};

struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;
};

struct SchemaInfo {
    std::vector<TableInfo> tables;
    std::optional<std::string> engine_kind;
};

//! Kind names compared across the system.
inline constexpr std::string_view kLocalFilesKind = "local_datafusion";
inline constexpr std::string_view kCloudStorageKind = "datafusion_lakehouse";
inline constexpr std::string_view kRestJsonKind = "rest_json";

//! Every engine is safe to use from several threads at once. The calls block; the
//! application runs them on its worker pool and stops a running one with cancel().
class QueryEngine {
public:
    virtual ~QueryEngine() = default;
    //! Runs one SQL text as written; failures carry the engine's own message unchanged.
    virtual Result<QueryResult> execute_query(std::string_view sql) = 0;
    virtual Result<SchemaInfo> fetch_schema() = 0;
    //! A fixed kind name that lives as long as the program; never waits.
    virtual std::optional<std::string_view> engine_kind_name() const = 0;
    //! Interrupts the queries running right now; later queries are not affected.
    virtual void cancel() {}
};

}  // namespace korvu
