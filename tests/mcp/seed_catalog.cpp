// Seeds a knowledge base for the MCP client suite: three catalog datasets,
// column sketches of two of them, one under the workspace "default" and one
// under the empty workspace identifier, and a PII tag of one column. usage: korvu_mcp_seed <knowledge.db>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/catalog.hpp"
#include "app/memory/documents/column_sketches.hpp"

using namespace korvu;

namespace {

bool sketch_column(const KnowledgeBase& kb, const std::string& workspace, const std::string& dataset,
                   const std::string& column, std::initializer_list<std::optional<std::string_view>> values) {
    auto s = records::new_column_sketch(column, "VARCHAR");
    auto f = records::new_column_freq_sketch(column, "VARCHAR", 16);
    for (auto v : values) {
        s.observe(v);
        f.observe(v);
    }
    return upsert_column_sketches(kb, {ColumnSketchRow{workspace, dataset, column, "VARCHAR", "hll", s}}) &&
           upsert_column_freqs(kb, {ColumnFreqRow{workspace, dataset, column, "VARCHAR", f}});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korvu_mcp_seed <knowledge.db>\n", stderr);
        return 2;
    }
    auto kb = KnowledgeBase::open(argv[1]);
    if (!kb) {
        std::fprintf(stderr, "open: %s\n", kb.error().message().c_str());
        return 1;
    }
    auto conn = (*kb)->connection();
    auto seeded = (*conn)->execute_batch(
        "INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri, tags_json, owner, updated_at, "
        "engine_table_binding) VALUES "
        "('ds_users', 'users', 'gold', 's3://lake/users', '[\"tier:platinum\"]', 'fin', '2030-01-03 00:00:00', 'users'),"
        "('ds_orders', 'Orders', 'silver', 's3://lake/orders', '[]', NULL, '2030-01-02 00:00:00', NULL),"
        "('ds_events', 'events', 'bronze', 's3://lake/events', '[]', NULL, '2030-01-01 00:00:00', NULL)");
    if (!seeded) {
        std::fprintf(stderr, "seed: %s\n", seeded.error().message().c_str());
        return 1;
    }
    // The PII scan tagged the users' e-mail column.
    auto tagged = (*conn)->execute_batch(
        "INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class, signals, confidence) "
        "VALUES ('pii_users_email', 'local', 'users', 'email', 'email', 'name', 0.9)");
    if (!tagged) {
        std::fprintf(stderr, "seed: %s\n", tagged.error().message().c_str());
        return 1;
    }
    const bool ok = sketch_column(**kb, "default", "ds_users", "region", {"eu", "eu", "us", std::nullopt}) &&
                    sketch_column(**kb, "", "ds_orders", "status", {"open", "shipped"});
    return ok ? 0 : 1;
}
