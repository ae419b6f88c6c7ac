#pragma once
// The local-files engine: each data file of one folder (or one given file) is a
// table of a private, locked-down DuckDB session.
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"
#include "query_engine/temp_file.hpp"

namespace korvu {

class LocalFilesEngine : public QueryEngine {
public:
    //! Never touches the disk; the session opens here.
    static Result<std::shared_ptr<LocalFilesEngine>> create(std::string root);

    //! Registers every supported file of the folder, one level deep, in listing
    //! order; a file that fails is skipped with a warning line. Fails only when the
    //! folder cannot be listed. A root that is a single file loads that file alone.
    Result<std::vector<std::string>> load_tables();
    //! Registers one file under its stem and answers the table name.
    Result<std::string> load_file(const std::string& path);

    Result<QueryResult> execute_query(std::string_view sql) override;
    Result<SchemaInfo> fetch_schema() override;
    std::optional<std::string_view> engine_kind_name() const override { return kLocalFilesKind; }
    Result<QueryResult> execute_query_cancellable(std::string_view sql, CancelToken& token) override;
    Result<SchemaInfo> fetch_schema_cancellable(CancelToken& token) override;
    Result<CappedResultText> execute_capped(std::string_view sql, const ResultCaps& caps, CancelToken& token) override;

    const std::string& root() const { return root_; }
    //! Where the progress and warning lines go (standard output unless changed).
    void set_output(std::ostream& out) { out_ = &out; }

private:
    LocalFilesEngine(std::string root, std::shared_ptr<duck::Session> session)
        : root_(std::move(root)), session_(std::move(session)) {}
    Result<std::string> convert_workbook(const std::string& path);

    std::string root_;
    std::shared_ptr<duck::Session> session_;
    std::mutex temp_mu_;
    std::vector<qe::TempFile> temp_files_;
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
