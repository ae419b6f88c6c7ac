#pragma once
// The small Delta table the published-asset tests read: Parquet written by
// DuckDB, commit files written by hand.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tests/query_engine/fixtures.hpp"

namespace korvu::lakehouse_test {

namespace fs = std::filesystem;

inline std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string commit(std::int64_t version, const std::vector<std::string>& adds, const std::vector<std::string>& removes) {
    Json info = {{"timestamp", 1700000000000 + version}};
    if (version > 0) info["readVersion"] = version - 1;
    std::string out = Json{{"commitInfo", info}}.dump() + "\n";
    for (const auto& a : adds) out += Json{{"add", {{"path", a}, {"dataChange", true}}}}.dump() + "\n";
    for (const auto& r : removes) out += Json{{"remove", {{"path", r}}}}.dump() + "\n";
    return out;
}

// A Delta table of five commits: a, b, c added one by one, a removed, then
// z_bad.parquet (not Parquet at all) added. At the last version b and c hold
// 8 rows between them, so a read of at most 8 rows never opens z_bad.
inline void write_orders_table(const fs::path& table) {
    fs::create_directories(table / "_delta_log");
    const char* files[] = {"a", "b", "c"};
    for (int i = 0; i < 3; ++i)
        test::duck_exec("COPY (SELECT range AS id, '" + std::string(files[i]) + "' AS src FROM range(" +
                        std::to_string(i * 4) + ", " + std::to_string(i * 4 + 4) + ")) TO '" +
                        (table / (std::string(files[i]) + ".parquet")).string() + "' (FORMAT parquet)");
    test::write_text((table / "z_bad.parquet").string(), "not parquet");
    const std::string log = (table / "_delta_log").string() + "/";
    test::write_text(log + "00000000000000000000.json", commit(0, {"a.parquet"}, {}));
    test::write_text(log + "00000000000000000001.json", commit(1, {"b.parquet"}, {}));
    test::write_text(log + "00000000000000000002.json", commit(2, {"c.parquet"}, {}));
    test::write_text(log + "00000000000000000003.json", commit(3, {}, {"a.parquet"}));
    test::write_text(log + "00000000000000000004.json", commit(4, {"z_bad.parquet"}, {}));
}

inline const Json kOrdersSnapshots = Json::parse(R"([
    {"snapshot_id":"0","committed_at_ms":1700000000000,"parent_snapshot_id":null},
    {"snapshot_id":"1","committed_at_ms":1700000000001,"parent_snapshot_id":"0"},
    {"snapshot_id":"2","committed_at_ms":1700000000002,"parent_snapshot_id":"1"},
    {"snapshot_id":"3","committed_at_ms":1700000000003,"parent_snapshot_id":"2"},
    {"snapshot_id":"4","committed_at_ms":1700000000004,"parent_snapshot_id":"3"}])");

}  // namespace korvu::lakehouse_test
