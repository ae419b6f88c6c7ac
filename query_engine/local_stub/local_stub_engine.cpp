/*
 * Answers each query with canned rows picked by a substring search in the lower-cased SQL. The
 * text is never parsed, so malformed SQL gets rows too. The schema lists just the fixture table,
 * not the benchmark one.
 */
#include "query_engine/local_stub/local_stub_engine.hpp"

#include "common/text.hpp"

namespace korvu {

Result<QueryResult> LocalStubEngine::execute_query(std::string_view sql) {
    const std::string lower = unicode_lower(sql);
    QueryResult out;
    // The fixture names are tested first, so a text holding both eval_fixture and
    // korvudb_bench_10k gets the two fixture rows.
    if (lower.find("eval_fixture") != std::string::npos || lower.find("golden_orders") != std::string::npos) {
        out.columns = {"region", "amt"};
        out.rows.push_back({Json("US"), Json(10.0)});
        out.rows.push_back({Json("EU"), Json(20.5)});
    } else if (lower.find("korvudb_bench_10k") != std::string::npos) {
        out.columns = {"i", "v"};
        out.rows.reserve(10'000);
        for (std::int64_t n = 0; n < 10'000; ++n) out.rows.push_back({Json(n), Json("x")});
    } else {
        out.columns = {"stub"};
        out.rows.push_back({Json("ok")});
    }
    out.row_count = out.rows.size();
    return out;
}

Result<SchemaInfo> LocalStubEngine::fetch_schema() {
    SchemaInfo schema;
    schema.tables.push_back(TableInfo{"eval_fixture", {ColumnInfo{"region", "Utf8", true, {}, {}},
                                                       ColumnInfo{"amt", "Float64", true, {}, {}}}});
    schema.engine_kind = std::string(kLocalStubKind);
    return schema;
}

}  // namespace korvu
