#pragma once
// The local-files engine: each data file of one folder is a table of a private,
// locked-down DuckDB session that can read those files and nothing else.
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {

class LocalFilesEngine : public QueryEngine, public std::enable_shared_from_this<LocalFilesEngine> {
public:
    //! Never touches the disk; the session opens here.
    static Result<std::shared_ptr<LocalFilesEngine>> create(std::string root);

    //! Registers every supported file of the folder, one level deep, in listing
    //! order; a file that fails is skipped with a warning line. An entry whose
    //! real path (links resolved) lies outside the folder's real path is skipped
    //! with a warning line and never read. Fails only when the folder cannot be
    //! listed; a root that is a file cannot.
    Result<std::vector<std::string>> load_tables();
    //! Registers one file of the folder under its stem and answers the table
    //! name; a path that leads outside the folder is refused.
    Result<std::string> load_file(const std::string& path);
    //! What the last load_tables skipped for the user to know about: entries that
    //! lead outside the folder, and data files that could not be registered (not
    //! files of other types). One text each, without the warning symbol.
    const std::vector<std::string>& warnings() const { return warnings_; }

    Result<QueryResult> execute_query(std::string_view sql) override;
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kLocalFilesKind; }
    //! Every call is a statement of the embedded database, which an interrupt stops.
    bool stops_promptly_on_cancel() const override { return true; }
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override;
    Result<SchemaInfo> fetch_table_names_cancellable(CancelToken& token) override;
    Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) override;
    Result<StatementTally> execute_counted(std::string_view sql, CancelToken& token) override;
    Result<std::shared_ptr<EngineTransaction>> begin_transaction() override;

    const std::string& root() const { return root_; }
    //! Where the progress and warning lines go (standard output unless changed).
    void set_output(std::ostream& out) { out_ = &out; }

private:
    LocalFilesEngine(std::string root, std::shared_ptr<duck::Session> session)
        : root_(std::move(root)), session_(std::move(session)) {}
    //! `real` is `path` with its links resolved, already known to be inside the folder.
    Result<std::string> load_resolved(const std::string& path, const std::string& real);
    Result<std::string> convert_workbook(const std::string& path);

    std::string root_;
    std::shared_ptr<duck::Session> session_;
    std::mutex temp_mu_;
    std::vector<qe::TempFile> temp_files_;
    std::vector<std::string> warnings_;
    std::ostream* out_;
};

namespace qe {
//! Registers `path` as view `name` with the read options of `ext`
//! (csv, tsv, json, jsonl, parquet); the path must end with "." + ext exactly.
Result<void> register_file_view(duck::Session& session, const std::string& name, const std::string& path,
                                 const std::string& ext);
//! True when `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);
}  // namespace qe

}  // namespace korvu
