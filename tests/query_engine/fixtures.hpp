#pragma once
// Small data files written by the tests themselves.
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace korvu::test {

//! A private temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_text(const std::string& path, const std::string& text);
//! Runs SQL on a throwaway, unrestricted DuckDB (to write Parquet/CSV fixtures).
void duck_exec(const std::string& sql);
//! An Avro file of records {id: long, name: string, score: ["null","double"]}.
void write_avro(const std::string& path, const std::vector<std::tuple<long, std::string, double>>& rows);
//! An Avro container file of `records` (JSON objects written with the schema's types).
std::string avro_bytes(const std::string& schema_json, const std::vector<Json>& records);
//! A zip archive of (entry name, content) pairs.
void write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);
//! A minimal xlsx workbook; each sheet is given as sheetData XML.
void write_xlsx(const std::string& path, const std::vector<std::string>& sheet_data,
                const std::vector<std::string>& shared_strings);

}  // namespace korvu::test
