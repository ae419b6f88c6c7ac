#pragma once
// The one interface through which the rest of the system reaches any data engine,
// and the four records every engine answers with.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

struct QueryResult {
    std::vector<std::string> columns;
    std::vector<std::vector<Json>> rows;  //!< one JSON value per column, in column order
    std::uint64_t row_count = 0;
};

//! What running one statement did, without its rows.
struct StatementTally {
    std::vector<std::string> columns;
    std::uint64_t row_count = 0;                //!< rows of its answer
    std::optional<std::uint64_t> rows_written;  //!< rows a writing statement inserted, changed or removed
};

struct ColumnInfo {
    std::string name;
    std::string data_type;  //!< the engine's own type name (embedded engines: Arrow descriptive form)
    bool nullable = true;
    std::optional<std::string> raw_data_type;    //!< the engine's own words where it has them (DuckDB: VARCHAR); else callers copy data_type
    std::optional<std::string> normalized_type;  //!< engines leave it absent; callers fill it
};

struct TableInfo {
    std::string name;
    std::vector<ColumnInfo> columns;
};

struct SchemaInfo {
    std::vector<TableInfo> tables;
    std::optional<std::string> engine_kind;
    //! Tables the listing left out because they could not be read, one text
    //! each naming the table. Not part of the schema's JSON form (nor of its
    //! signature); the schema command adds them to its answer.
    std::vector<std::string> warnings{};
};

//! Kind names compared across the system.
inline constexpr std::string_view kLocalFilesKind = "local_datafusion";
inline constexpr std::string_view kCloudStorageKind = "datafusion_lakehouse";
inline constexpr std::string_view kRestJsonKind = "rest_json";

//! The error text of an engine call stopped by its cancel token.
inline constexpr std::string_view kInterruptedMessage = "INTERRUPT Error: Interrupted!";
//! The failure of a call stopped by its cancel token.
inline std::unexpected<Error> interrupted_failure() { return fail(std::string(kInterruptedMessage)); }

//! Stops one engine call and no other. The caller makes the token and hands it
//! to the call; cancel() may come from any thread, before, during or after the
//! call. Calls of one engine may wait for each other, so stopping "whatever runs
//! now" would hit a stranger's query: the token reaches only the call it was
//! given to, and a call whose token is already marked does not start at all.
class CancelToken {
public:
    //! Marks the token and stops its call if that call is running right now.
    void cancel() {
        std::lock_guard l(mu_);
        cancelled_ = true;
        if (interrupt_) interrupt_();
    }
    bool cancelled() const {
        std::lock_guard l(mu_);
        return cancelled_;
    }
    //! Engine side: `interrupt` stops the work the call does from now until
    //! detach(). Refused (nothing kept) when the token is already marked.
    bool attach(std::function<void()> interrupt) {
        std::lock_guard l(mu_);
        if (cancelled_) return false;
        interrupt_ = std::move(interrupt);
        return true;
    }
    //! After this, a cancel no longer reaches the engine's work.
    void detach() {
        std::lock_guard l(mu_);
        interrupt_ = nullptr;
    }

private:
    mutable std::mutex mu_;
    bool cancelled_ = false;
    std::function<void()> interrupt_;
};

//! The limits a capped call stops at: at most `row_cap` rows, kept in order
//! while the total of their compact JSON texts stays within `byte_cap`.
struct ResultCaps {
    std::uint64_t row_cap = 10'000;
    std::uint64_t byte_cap = 5'242'880;
};

//! A capped answer, written once as the compact JSON text of
//! {"columns":[...],"rows":[[...]],"row_count":n,"truncated":b,"truncation_reason":t|null}.
struct CappedResultText {
    std::string json;
    std::uint64_t row_count = 0;  //!< rows kept
    bool truncated = false;
    std::optional<std::string> truncation_reason;
};

//! Writes an engine's whole QueryResult under `caps` (the path of engines
//! that cannot stop early).
CappedResultText cap_query_result(const QueryResult& result, const ResultCaps& caps);

class EngineTransaction;

//! Every engine is safe to use from several threads at once. The calls block; the
//! application runs them on its worker pool and stops one with its cancel token.
class QueryEngine {
public:
    virtual ~QueryEngine() = default;
    //! Runs one SQL text as written; failures carry the engine's own message unchanged.
    virtual Result<QueryResult> execute_query(std::string_view sql) = 0;
    virtual Result<SchemaInfo> fetch_schema() = 0;
    //! A fixed kind name that lives as long as the program; never waits.
    virtual std::optional<std::string_view> engine_kind_name() const = 0;
    //! True when a cancel ends any call of this engine within moments (an
    //! embedded engine that looks at its interrupt flag as it works), so that a
    //! caller may run the call on its own thread and cancel it at its deadline.
    //! False for engines whose call may wait on a peer that ignores a cancel:
    //! their calls run on a thread the caller can stop waiting for.
    virtual bool stops_promptly_on_cancel() const { return false; }

    //! As execute_query; a cancel of `token` ends this call with kInterruptedMessage.
    //! Engines that cannot stop a running query only refuse to start one whose
    //! token is already marked.
    virtual Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) {
        if (token.cancelled()) return interrupted_failure();
        return execute_query(sql);
    }
    virtual Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) {
        if (token.cancelled()) return interrupted_failure();
        return fetch_schema();
    }
    //! The tables fetch_schema_cancellable would list, their columns possibly
    //! left out: for callers that need names only, on engines where reading
    //! every table's columns costs far more than the names.
    virtual Result<SchemaInfo> fetch_table_names_cancellable(CancelToken& token) { return fetch_schema_cancellable(token); }
    //! SQL the system runs without a person writing it, after the caller's
    //! read-only check: engines that can hold a statement to reading (a READ
    //! ONLY transaction) do so; the others run it as execute_query_cancellable.
    virtual Result<QueryResult> execute_system_query(std::string_view sql, CancelToken& token) {
        return execute_query_cancellable(sql, token);
    }
    //! As execute_query_cancellable, answering only what fits `caps`. Engines
    //! that can stop a query stop fetching once a cap is met and write the
    //! kept rows straight into the answer text.
    virtual Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) {
        auto result = execute_query_cancellable(sql, token);
        if (!result) return std::unexpected(result.error());
        return cap_query_result(*result, caps);
    }
    //! As execute_capped, for SQL the system runs without a person writing it
    //! (after the caller's read-only check), held to reading the way
    //! execute_system_query is; the other engines run it as execute_capped.
    virtual Result<CappedResultText> execute_system_capped(std::string_view sql, const ResultCaps& caps,
                                                           CancelToken& token) {
        return execute_capped(sql, caps, token);
    }
    //! Runs one SQL text as execute_query_cancellable does, answering what it
    //! did instead of its rows. Engines that can stream count the answer as it
    //! comes and never hold it.
    virtual Result<StatementTally> execute_counted(std::string_view sql, CancelToken& token) {
        auto result = execute_query_cancellable(sql, token);
        if (!result) return std::unexpected(result.error());
        return StatementTally{std::move(result->columns), result->row_count, std::nullopt};
    }
    //! A transaction on this engine (see EngineTransaction); none on engines
    //! that cannot hold one across calls.
    virtual Result<std::shared_ptr<EngineTransaction>> begin_transaction() {
        return std::shared_ptr<EngineTransaction>();
    }
};

//! Calls made through this engine run in one transaction of the engine they
//! came from: they see each other's writes, no other call sees them until
//! commit(), and a transaction dropped without a commit is rolled back.
class EngineTransaction : public QueryEngine {
public:
    virtual Result<void> commit() = 0;
    Result<std::shared_ptr<EngineTransaction>> begin_transaction() override {
        return fail("Invalid Input Error: a transaction is already open");
    }
};

}  // namespace korvu
