#pragma once
// One locked-down DuckDB database, shared by every embedded engine.
//
// The database opens with extension auto-install, auto-load and community
// extensions off. Registration SQL (built by us, names quoted) runs on the
// session's own connection before the first user statement; the first user
// statement locks the session: file access narrows to the folders and files
// registered so far, external access goes off and the configuration is locked.
// These settings are the database's, so they hold for every connection, and user
// SQL cannot widen any of them again.
//
// User statements run side by side, each on a connection of its own taken from a
// small pool of idle ones; the registered views live in the database's catalog,
// so every connection sees them. A statement that writes files is refused.
#include <duckdb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "query_engine/duckdb/convert.hpp"
#include "query_engine/duckdb/source_watch.hpp"
#include "query_engine/engine.hpp"

namespace korvu::duck {

//! "name" with inner double quotes doubled.
std::string quote_ident(std::string_view name);
//! 'text' with inner single quotes doubled.
std::string quote_literal(std::string_view text);

class Session {
public:
    static Result<std::shared_ptr<Session>> open();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    //! Runs SQL that we built ourselves (registration). Exactly one statement;
    //! refused once the session is locked.
    Result<void> exec_internal(std::string_view sql);
    //! Files under `dir` (and the single file `path`) stay readable after locking.
    void allow_directory(std::string dir);
    void allow_path(std::string path);
    //! Names the file view `view` reads; a listing binds such a view again
    //! once its file changed or went, instead of trusting the catalog.
    void note_view_source(std::string view, std::string path);
    //! Applies the lock-down now; later calls do nothing.
    Result<void> lock();
    bool locked() const { return locked_.load(); }

    //! Runs one user statement (locking first) and converts its whole answer. A
    //! cancel of `token` stops this statement only: one not yet started never
    //! starts, one that runs is interrupted, and either way the answer is
    //! kInterruptedMessage.
    Result<QueryResult> run(std::string_view sql, const ConvertOptions& options = {}, CancelToken* token = nullptr);
    //! As run(), answering only the rows that fit `caps`, written straight into
    //! the answer text; the statement is stopped as soon as a cap is met.
    Result<CappedResultText> run_capped(std::string_view sql, const ResultCaps& caps, const ConvertOptions& options,
                                        CancelToken* token);
    //! As run(), counting the answer chunk by chunk instead of converting it.
    Result<StatementTally> run_counted(std::string_view sql, CancelToken* token);
    //! One connection held for a unit of work: its statements run one after
    //! another inside one transaction, see each other's writes, and stay
    //! hidden from every other connection until commit(). Ended without a
    //! commit, everything it did is rolled back.
    class Unit {
    public:
        ~Unit();
        Unit(const Unit&) = delete;
        Unit& operator=(const Unit&) = delete;
        //! As Session::run / run_capped, on this unit's connection. Statements
        //! that begin or end a transaction are refused: the unit owns it.
        Result<QueryResult> run(std::string_view sql, const ConvertOptions& options = {}, CancelToken* token = nullptr);
        Result<CappedResultText> run_capped(std::string_view sql, const ResultCaps& caps, const ConvertOptions& options,
                                            CancelToken* token);
        Result<StatementTally> run_counted(std::string_view sql, CancelToken* token);
        //! Makes the unit's writes visible; afterwards the unit runs nothing more.
        Result<void> commit();
        //! Undoes the unit's writes; afterwards the unit runs nothing more.
        void rollback();

    private:
        friend class Session;
        Unit(std::shared_ptr<Session> session, duckdb_connection conn) : session_(std::move(session)), conn_(conn) {}
        std::shared_ptr<Session> session_;
        duckdb_connection conn_;
        std::mutex mu_;  //!< one statement at a time on the connection
        bool open_ = true;
    };
    //! A unit on a connection of its own, its transaction begun.
    static Result<std::unique_ptr<Unit>> begin_unit(const std::shared_ptr<Session>& session);

    //! Prepares (binds) one user statement without running it: column names and
    //! types of its answer, or DuckDB's error.
    Result<std::vector<ColumnInfo>> describe(std::string_view sql);
    //! What list_schema does with a table it cannot read.
    enum class UnreadableTable { fail, skip_with_warning };
    //! Tables and views of the default schema with their columns (`data_type`
    //! in the descriptive Arrow form, `raw_data_type` in DuckDB's own words),
    //! read from the catalog in one query; a view whose noted file changed or
    //! went since registration is bound again. `token` as for run().
    Result<SchemaInfo> list_schema(CancelToken* token = nullptr, UnreadableTable unreadable = UnreadableTable::fail);
    //! The same tables and views without their columns.
    Result<SchemaInfo> list_table_names(CancelToken* token = nullptr);

    //! The registration connection, for building tables (appenders); use it
    //! with mutex() held.
    duckdb_connection connection() { return conn_; }
    std::mutex& mutex() { return mu_; }

    struct FileStamp {
        std::uint64_t inode = 0;
        std::int64_t size = -1;
        std::int64_t mtime_ns = 0;
        bool operator==(const FileStamp&) const = default;
    };

private:
    Session() = default;
    class TokenScope;
    class Lease;
    //! Extracts and prepares the single statement of `sql` on `conn`; user
    //! statements that reach outside the session's data are refused.
    static Result<duckdb_prepared_statement> prepare_one(duckdb_connection conn, std::string_view sql, bool user);
    //! An idle connection of the pool, or a new one.
    Result<duckdb_connection> acquire();
    void release(duckdb_connection conn);
    //! Views whose noted file is not the one registered any more.
    std::unordered_set<std::string> changed_sources();
    //! Runs a user statement on a leased connection and hands its (streaming)
    //! result to `consume`.
    template <class F>
    Result<void> run_user(std::string_view sql, CancelToken* token, F&& consume);
    //! run_user's statement on `conn`; `in_unit` refuses transaction statements.
    //! `type` is set once the statement is prepared, before `consume` runs.
    template <class F>
    Result<void> run_on(duckdb_connection conn, std::string_view sql, CancelToken* token, bool in_unit,
                        duckdb_statement_type& type, F&& consume);
    //! Marks what the catalog read last may be out of date: called after any
    //! statement that may have changed the catalog has ended.
    void catalog_changed() { catalog_generation_.fetch_add(1, std::memory_order_acq_rel); }
    struct CatalogSnapshot;
    //! The catalog's tables and columns as read at the current generation,
    //! read again only when a statement may have changed them since.
    Result<std::shared_ptr<const CatalogSnapshot>> catalog_snapshot(duckdb_connection conn, TokenScope& scope);

    duckdb_database db_ = nullptr;
    duckdb_connection conn_ = nullptr;  //!< registration and lock-down only
    std::mutex mu_;                     //!< guards conn_ and the allowed lists
    std::mutex pool_mu_;
    std::vector<duckdb_connection> idle_;
    std::atomic<bool> locked_{false};
    std::vector<std::string> allowed_dirs_;
    std::vector<std::string> allowed_paths_;
    struct ViewSource {
        std::string path;
        FileStamp stamp;  //!< when registered; a file missing then never matches
    };
    std::unordered_map<std::string, ViewSource> view_sources_;
    std::unordered_map<std::string, std::vector<std::string>> views_of_path_;  //!< views ever noted per file
    std::vector<std::string> unstamped_views_;  //!< views whose file was missing when noted
    SourceWatch watch_;  //!< which noted files may have changed
    //! Counts the statements that may have changed the catalog: a listing
    //! asked before every question reads the catalog again only after one.
    std::atomic<std::uint64_t> catalog_generation_{0};
    std::mutex catalog_mu_;
    std::shared_ptr<const CatalogSnapshot> catalog_;  //!< guarded by catalog_mu_
    //! The engine's own spill folder (private, made for this session and
    //! removed with it). Once file access is shut, the engine still reads its
    //! spill folder: left at its default, that was ".tmp" under whatever
    //! folder the process runs in, with whatever links were put there.
    std::string spill_dir_;
};

}  // namespace korvu::duck
