#include "app/memory/knowledge_base.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "app/memory/schema/core_schema.hpp"
#include "app/memory/schema/modules.hpp"
#include "app/platform/paths.hpp"

namespace korvu {

namespace {

using ModuleSchema = Result<void> (*)(sqlite3*);

// The module schemas run after the core schema, in this order.
constexpr ModuleSchema kModuleSchemas[] = {
    schema::ensure_semantic_layer_schema,   schema::ensure_reasoning_trace_schema,
    schema::ensure_nl_sql_eval_tables,      schema::ensure_nl_drafts_schema,
    schema::ensure_index_manifest_schema,   schema::ensure_index_store_schema,
    schema::ensure_evidence_cache_schema,   schema::ensure_column_sketches_schema,
    schema::ensure_question_runs_schema,    schema::ensure_insight_specs_schema,
    schema::ensure_lakehouse_catalog_configs_schema,
};

}  // namespace

Result<std::shared_ptr<KnowledgeBase>> KnowledgeBase::open(const std::filesystem::path& path) {
    // The file holds every workspace's data: its folder and the file are the
    // user's alone (SQLite gives its journals the file's mode).
    if (path.has_parent_path()) KORVU_TRY_VOID(create_private_directories(path.parent_path()));
    KORVU_TRY_VOID(ensure_private_file(path));
    sqlite::PoolOptions options;
    options.watched_tables = {std::string(kLogicalViewsTable)};
    auto pool = KORVU_TRY(sqlite::Pool::open(path, std::move(options)));
    auto kb = std::make_shared<KnowledgeBase>(pool);
    {
        auto conn = KORVU_TRY(pool->acquire());
        // A file without a single table is new: building its whole schema in
        // one transaction costs one sync instead of two hundred, and a failure
        // leaves the file empty for the next start to build again; it also skips
        // the upgrades of older files and takes the final shapes at once. An
        // existing file goes statement by statement, so each upgrade stands on
        // its own.
        const bool fresh = KORVU_TRY(conn->query_one<std::int64_t>("SELECT COUNT(*) FROM sqlite_master")) == 0;
        const auto state = fresh ? schema::FileState::empty : schema::FileState::existing;
        auto build = [state](sqlite::Connection& c) -> Result<void> {
            KORVU_TRY_VOID(schema::ensure_core_schema(c, state));
            for (auto ensure : kModuleSchemas) KORVU_TRY_VOID(ensure(c.raw()));
            return {};
        };
        if (fresh) KORVU_TRY_VOID(conn->transaction(build));
        else KORVU_TRY_VOID(build(*conn));
    }
    std::uint64_t migrated = 0;
    {
        auto conn = KORVU_TRY(pool->acquire());
        migrated = schema::migrate_legacy_data_contracts(conn->raw());
    }
    if (migrated > 0) {
        std::fputs(fmt::format("[contracts/legacy_migration] migrated {} legacy data_contracts rows\n", migrated).c_str(),
                   stderr);
        std::fflush(stderr);
    }
    return kb;
}

}  // namespace korvu
