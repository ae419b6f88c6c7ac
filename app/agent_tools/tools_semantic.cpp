// Phrases resolved to schema names and corpus hits, and metrics looked up in
// the semantic layer of this exact schema text.
#include <cmath>

#include "app/agent_tools/tool_frame.hpp"
#include "app/agentic/rag_corpus.hpp"
#include "app/llm/tool_text.hpp"
#include "app/memory/semantic/signature.hpp"
#include "common/digest.hpp"
#include "common/text.hpp"

namespace korvu::tools {
namespace {

// Table, column and corpus matches all take this shape, so a caller can read one list without
// knowing where an entry came from.
Json match(const char* kind, std::string name, double score) {
    Json m = Json::object();
    m["kind"] = kind;
    m["name"] = std::move(name);
    m["score"] = score;
    return m;
}

// A value that is not an object, has no name, or has a name that is not a string gives an empty
// string instead of throwing on outside JSON.
std::string name_of(const Json& v) {
    if (!v.is_object()) return {};
    auto n = v.find("name");
    return n != v.end() && n->is_string() ? n->get<std::string>() : std::string();
}

}  // namespace

//! Tables and columns whose lower-cased name occurs in the lower-cased phrase.
Json match_schema_entities(std::string_view schema_json, std::string_view phrase) {
    Json out = Json::array();
    // Text that does not parse comes back discarded, which is not an object either, so the next
    // test turns bad input into an empty match list and not an error.
    Json schema = parse_outside_json_or_discarded(schema_json);
    if (!schema.is_object()) return out;
    auto tables = schema.find("tables");
    if (tables == schema.end() || !tables->is_array()) return out;
    // The phrase is lower-cased once here; each name is lower-cased as it is compared, so "Orders"
    // in the schema is found in "ORDERS by region".
    const std::string p = unicode_lower(phrase);
    for (const auto& t : *tables) {
        const std::string table = name_of(t);
        if (p.find(unicode_lower(table)) != std::string::npos) out.push_back(match("table", table, 0.9));
        if (!t.is_object()) continue;
        // Columns are tested whether or not their table matched, so a phrase that names only a
        // column still finds it.
        if (auto cols = t.find("columns"); cols != t.end() && cols->is_array())
            for (const auto& c : *cols) {
                // The bare column name is compared but the qualified one is reported: "sales by
                // region" matches column region of table orders as "orders.region", scored 0.75
                // against 0.9 for a table.
                const std::string column = name_of(c);
                if (p.find(unicode_lower(column)) != std::string::npos)
                    out.push_back(match("column", table + "." + column, 0.75));
            }
    }
    return out;
}

namespace {

// Joins two lookups in one list: names found directly in the schema, then corpus hits for the same
// phrase. The list keeps that order and is not sorted by score.
Result<ToolOutput> entity_resolve(const ToolCall& call) {
    auto phrase = KORVU_TRY(tool_arg_required_error(call.input, call.tool_name, "phrase"));
    // A schema given in the tool input wins over the one the call carries, and the same choice
    // feeds the reseeding and the name match.
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    // Reseeding comes before the search so that the hits can include the tables of this schema.
    if (auto r = reindex_rag_source(*call.kb, schema); !r) return fail(error_to_string(r.error().message()));
    Json matches = match_schema_entities(schema, phrase);
    auto hits = rag_corpus_search(*call.kb, phrase, 6);
    if (!hits) return fail(error_to_string(hits.error().message()));
    for (const auto& h : *hits) {
        double score = 1.0 / (1.0 + std::fabs(h.score));
        if (!std::isfinite(score)) score = 1.0;
        matches.push_back(match("rag", h.source_ref, score));
    }
    // The count is taken before the next statement moves the list away; reading the size among
    // those arguments would depend on their evaluation order.
    const auto count = static_cast<std::int64_t>(matches.size());
    return tool_output(Json{{"matches", std::move(matches)}}, call.tool_name, Json{{"match_count", count}}, 0.6,
                       "Lexical schema match + RAG hits");
}

// The key is the digest of the schema text together with the id, so a metric stored for the same
// schema with other spacing is not found.
std::optional<SemanticMetricRow> lookup_metric(const ToolCall& call, const std::string& schema, const std::string& id) {
    auto found = find_semantic_metric(*call.kb, sha256_hex(schema), id);
    return found ? *found : std::nullopt;  // a failed lookup counts as not found
}

// Answers in one of two shapes. A registered metric gives its SQL expression and no value;
// otherwise the answer is a number derived from the schema, with lower confidence (0.5 against
// 0.85). The source field tells them apart.
Result<ToolOutput> metric_compute(const ToolCall& call) {
    const std::string id = text_arg(call.input, "metric_id").value_or("rowcount_proxy");
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    if (auto m = lookup_metric(call, schema, id)) {
        Json out = Json::object();
        out["metric_id"] = m->metric_id;
        out["metric_name"] = m->name;
        out["expression_sql"] = m->expression_sql;
        // Absent grain and dialect are written as null, so both keys exist in each registered
        // answer.
        out["grain"] = m->grain ? Json(*m->grain) : Json(nullptr);
        out["dialect"] = m->dialect ? Json(*m->dialect) : Json(nullptr);
        out["source"] = "semantic_layer";
        Json summary = Json::object();
        summary["metric_id"] = m->metric_id;
        summary["source"] = "semantic_layer";
        return tool_output(out, call.tool_name, std::move(summary), 0.85, "Resolved metric from semantic_metric table");
    }
    // The fallback does not touch the engine: a schema counted at 12 columns gives the value 12.0,
    // labelled with the unit proxy_rows.
    const double value = static_cast<double>(schema_column_count(schema));
    Json out = Json::object();
    out["metric_id"] = id;
    out["value"] = value;
    out["unit"] = "proxy_rows";
    out["source"] = "schema_shape_proxy";
    Json summary = Json::object();
    summary["metric_id"] = id;
    summary["value"] = value;
    summary["source"] = "proxy";
    return tool_output(out, call.tool_name, std::move(summary), 0.5,
                       "No matching semantic_metric; falling back to column-cardinality proxy");
}

// An invalid id is still a successful tool answer, with valid set to false and a reason. An
// unregistered "revenue" gives valid true, registered false and confidence 0.6; a missing id gives
// valid false.
Result<ToolOutput> metric_validate(const ToolCall& call) {
    const std::string id = text_arg(call.input, "metric_id").value_or("");
    const std::string schema = text_arg(call.input, "schema_json").value_or(call.schema_json);
    const bool registered = lookup_metric(call, schema, id).has_value();
    const bool blank = trim_unicode_ws(id).empty();
    const bool valid = registered || !blank;
    // Registration is tested first, so the blank test decides the reason only for an id that was
    // not found.
    const char* reason = registered ? "metric found in semantic_metric"
                         : blank    ? "metric_id required"
                                    : "metric_id non-empty but not yet registered; consider semantic_metric upsert";
    Json out = Json::object();
    out["valid"] = valid;
    out["registered"] = registered;
    out["reason"] = reason;
    Json summary = Json::object();
    summary["valid"] = valid;
    summary["registered"] = registered;
    return tool_output(out, call.tool_name, std::move(summary), registered ? 0.9 : 0.6, "Gate against semantic_metric registry");
}

}  // namespace

// These strings are the names the tools are registered under, so changing one also changes the
// name a step must use to reach the tool.
void add_semantic_tools(std::function<void(std::string, ToolArm)> add) {
    add("entity.resolve", entity_resolve);
    add("metric.compute", metric_compute);
    add("metric.validate", metric_validate);
}

}  // namespace korvu::tools
