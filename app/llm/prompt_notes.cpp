/*
 * Builds the schema-dependent parts of a prompt: engine hints, a compact schema rendering, a mode
 * paragraph and a template query. For one question the path is goal_question, which strips the
 * page's own paragraphs, then prompt_prune_request, which adds hints from the semantic layer, then
 * the schema pruner, and last prompt_schema_text, which renders what is left. The string overloads
 * of engine_prompt_notes and fallback_ml_sql only read the schema and hand over to the typed ones.
 * Nothing is kept between calls, and a schema that cannot be read is passed on as the text it was.
 */
#include "app/llm/prompt_notes.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/memory/semantic/layer.hpp"
#include "app/records/schema_value.hpp"
#include "app/response_validation/schema_facts.hpp"
#include "app/schema_pruning/schema_pruning.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

// Doubles each quote inside the name, so the name cannot end the SQL identifier early: a"b becomes
// "a""b".
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

// The first time-like column of the table named exactly `table`, trimmed.
std::optional<std::string> time_column(const SchemaValue& schema, std::string_view table) {
    // Only the first table with exactly this name is searched; a later duplicate is not tried when
    // the first has no fitting column. The pointer refers into `schema`, which stays unchanged
    // here.
    const SchemaTableValue* found = nullptr;
    for (const SchemaTableValue& t : schema.tables)
        if (t.name && *t.name == table) {
            found = &t;
            break;
        }
    if (!found) return std::nullopt;
    for (const SchemaColumnValue& column : found->columns) {
        if (!column.name) continue;
        const std::string_view trimmed = trim_unicode_ws(*column.name);
        if (trimmed.empty()) continue;
        // A column without a type is judged by its name alone.
        const std::string lower_type = column.data_type ? unicode_lower(*column.data_type) : "";
        const std::string lower_name = unicode_lower(trimmed);
        // Substring tests on lower-cased text, where either the type or the name is enough:
        // "TIMESTAMP WITH TIME ZONE" passes by type, an integer column "fiscal_year" by name. The
        // first match in column order wins, with no ranking between a real timestamp and a year
        // number.
        if (contains(lower_type, "date") || contains(lower_type, "time") || contains(lower_type, "timestamp") ||
            contains(lower_name, "date") || contains(lower_name, "time") || contains(lower_name, "month") ||
            contains(lower_name, "week") || contains(lower_name, "year"))
            return std::string(trimmed);
    }
    return std::nullopt;
}

}  // namespace

std::string engine_prompt_notes(std::string_view schema_json) {
    return engine_prompt_notes(read_schema_value(std::string(schema_json)));
}

std::string engine_prompt_notes(const SchemaValue& schema) {
    if (!schema.engine_kind.is_string()) return {};
    const std::string_view kind = schema.engine_kind_text();
    // These comparisons are exact and case-sensitive; a kind spelled "MongoDB" would get the
    // generic note at the end instead.
    if (kind == "mongodb")
        return "\n### Active engine: MongoDB ###\nUse ONLY Mongo-style SELECT understood by Korvudb: `SELECT * FROM "
               "collection_name [WHERE field = literal] [LIMIT n]` OR `SELECT a, b FROM coll WHERE status = 'active' "
               "LIMIT 50`. Collection names must match `tables[].name` in the schema. No JOINs.\n";
    if (kind == "bigquery") return "\n### Active engine: BigQuery ###\nUse BigQuery SQL for the listed tables.\n";
    if (kind == "postgresql" || kind == "redshift")
        return "\n### Active engine: PostgreSQL-compatible ###\nUse dialect-appropriate SQL for the listed tables.\n";
    if (kind == "rest_json")
        return fmt::format(
            "\n### Active engine: REST JSON snapshot ({0}) ###\nData came from a single HTTP GET at connect time; it "
            "does not refresh until the user reconnects. Use {0} / ANSI SQL on the registered table name. Nested JSON "
            "objects were flattened to string columns.\n",
            kEmbeddedSqlProduct);
    if (kind == "local_stub")
        return "\n### Active engine: local_stub (deterministic fixtures) ###\nUse simple SQL against `eval_fixture` "
               "for golden tests.\n";
    // The stored kind is replaced by the product name, so the model is never told to write for an
    // engine called "datafusion_local".
    if (kind == "local_datafusion" || kind == "datafusion_local" || kind == "datafusion_lakehouse")
        return fmt::format("\n### Active engine: {0} ###\nSQL should be valid {0} / ANSI SQL for the registered tables.\n",
                           kEmbeddedSqlProduct);
    // A kind without a note of its own is still named, as it is stored.
    return fmt::format("\n### Active engine: {} ###\nMatch query text to this backend.\n", kind);
}

// The choice rests on engine_kind_runs_on_duckdb, while engine_prompt_notes compares literals. A
// new embedded kind must be known to both, or the notes and the schema in one prompt would name
// different engines.
std::string prompt_engine_name(std::string_view engine_kind) {
    if (engine_kind_runs_on_duckdb(engine_kind)) return std::string(kEmbeddedSqlProduct);
    return std::string(engine_kind);
}

namespace {

// `document` is an object.
std::string shown_schema(Json document) {
    // `document` is this function's own copy and is edited in place. The new name is a complete
    // string before it overwrites the value it was read from.
    if (auto kind = document.find("engine_kind"); kind != document.end() && kind->is_string())
        *kind = prompt_engine_name(kind->get_ref<const std::string&>());
    auto tables = document.find("tables");
    // Without a table list the document is still returned with its engine renamed.
    if (tables == document.end() || !tables->is_array()) return to_json_text(document);
    for (Json& table : *tables) {
        if (!table.is_object()) continue;
        auto columns = table.find("columns");
        if (columns == table.end() || !columns->is_array()) continue;
        for (Json& column : *columns) {
            if (!column.is_object()) continue;
            // The raw type has to be copied before it is erased below. A column with data_type
            // "string" and raw_data_type "VARCHAR(20)" ends with data_type "VARCHAR(20)" only;
            // with an empty or non-string raw type, "string" stays.
            if (auto raw = column.find("raw_data_type");
                raw != column.end() && raw->is_string() && !raw->get_ref<const std::string&>().empty())
                column["data_type"] = Json(*raw);  // a copy: the assignment may move the members
            column.erase("raw_data_type");
            column.erase("normalized_type");
        }
    }
    return to_json_text(document);
}

}  // namespace

std::string prompt_schema_text(std::string_view schema_json) {
    auto document = parse_outside_json(schema_json);
    // Valid JSON that is an array or a bare value also goes out as it came, because shown_schema
    // needs an object.
    if (!document || !document->is_object()) return std::string(schema_json);
    return shown_schema(std::move(*document));
}

std::string prompt_schema_text(const SchemaValue& schema) {
    // The whole schema goes to the model here, so its tree is built for this
    // one prompt rather than kept beside every read of the schema.
    if (!schema.readable) return schema.text;
    // Parsing reports failure by a discarded value rather than an exception; the `readable` test
    // above is what keeps shown_schema's precondition.
    return shown_schema(Json::parse(schema.text.begin(), schema.text.end(), nullptr, false));
}

std::string goal_question(std::string_view goal) {
    static constexpr std::string_view kDirectives[] = {"Planner mode directive:", "Agent catalog grounding:",
                                                       "Phase 4 outcome tools"};
    static constexpr std::string_view kTargetTag = "[CATALOG_TARGET_ID:";
    std::string out;
    std::size_t at = 0;
    // The bound includes the size because a goal ending in an empty line leaves `at` exactly
    // there: for "Q\n\n" it goes 0, 3, 5. At 3 the paragraph is empty and ignored; at 5 the loop
    // ends before substr could throw.
    while (at <= goal.size()) {
        std::size_t end = goal.find("\n\n", at);
        if (end == std::string_view::npos) end = goal.size();
        std::string_view paragraph = goal.substr(at, end - at);
        const std::string_view trimmed = trim_unicode_ws(paragraph);
        // Only the start of a paragraph counts, so a question that mentions one of these phrases
        // later in its text is kept.
        const bool directive = std::any_of(std::begin(kDirectives), std::end(kDirectives),
                                           [&](std::string_view d) { return trimmed.starts_with(d); });
        if (!directive && !trimmed.empty()) {
            // The tag is removed only while nothing has been kept: "[CATALOG_TARGET_ID: a] Show
            // sales" gives "Show sales". A paragraph that is just the tag adds nothing, so the
            // next one still counts as first. Without a closing bracket the paragraph stays whole.
            if (out.empty() && trimmed.starts_with(kTargetTag)) {
                if (std::size_t close = trimmed.find(']'); close != std::string_view::npos)
                    paragraph = trim_unicode_ws(trimmed.substr(close + 1));
            }
            if (!out.empty()) out += "\n\n";
            // Apart from the tag case, the paragraph is added with its own surrounding blanks;
            // `trimmed` serves only the tests.
            out += paragraph;
        }
        at = end + 2;
    }
    return out.empty() ? std::string(goal) : out;
}

SchemaPruneRequest prompt_prune_request(const SchemaValue& schema, std::string_view goal, const KnowledgeBase* kb) {
    SchemaPruneRequest request;
    request.goal = goal_question(goal);
    if (!kb) return request;
    // The layer is looked up by the schema's signature, so hints saved under a different signature
    // are not applied.
    auto layer = load_semantic_layer(*kb, schema.signature());
    if (!layer) return request;
    // Terms differing only in case share one key, and the later one replaces the earlier.
    for (const auto& s : layer->synonyms) request.synonyms[unicode_lower(s.term)] = s.canonical;
    // Both ends of a join are pinned along with their keys, for example "orders.customer_id" and
    // "customers.id"; with one end cut away the model could not write the join.
    for (const auto& j : layer->joins) {
        request.pinned_tables.insert(j.left_table);
        request.pinned_tables.insert(j.right_table);
        request.pinned_columns.insert(fmt::format("{}.{}", j.left_table, j.left_key));
        request.pinned_columns.insert(fmt::format("{}.{}", j.right_table, j.right_key));
    }
    for (const auto& e : layer->entities) request.pinned_tables.insert(e.table_binding);
    return request;
}

std::string pruned_prompt_schema(const SchemaValue& schema, std::string_view goal, const KnowledgeBase* kb) {
    // Text that is no schema has nothing to cut; the model reads what was sent.
    if (!schema.readable) return schema.text;
    // Cutting comes first and rendering second, so the pruner works on the stored type keys that
    // rendering removes.
    return prompt_schema_text(prune_schema_value_for_goal(schema, prompt_prune_request(schema, goal, kb)).schema_json);
}

std::string mode_contract_text(AnalysisMode mode, bool temporal_intent) {
    switch (mode) {
        case AnalysisMode::Default: return {};
        case AnalysisMode::BasicSql:
            return "\nMode contract: BASIC SQL mode. Prefer simple readable SQL and avoid unnecessary advanced "
                   "constructs.\n";
        case AnalysisMode::AdvancedSql:
            return "\nMode contract: ADVANCED SQL mode. Use at least one advanced analytics construct (CTE, window "
                   "function, rank, or subquery) where appropriate.\n";
        case AnalysisMode::MlAnalytics:
            if (temporal_intent)
                return "\nMode contract: ML ANALYTICS mode with temporal intent. SQL must include feature engineering "
                       "using window logic (for example LAG/LEAD or rolling windows) and return a model-ready time "
                       "series shape.\n";
            return "\nMode contract: ML ANALYTICS mode. SQL must include advanced analytical structure suitable for "
                   "downstream ML/statistical workflows.\n";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new mode is not handled.
    return {};
}

std::optional<std::string> fallback_ml_sql(std::string_view schema_json, AnalysisMode mode, bool temporal_intent) {
    return fallback_ml_sql(read_schema_value(std::string(schema_json)), mode, temporal_intent);
}

std::optional<std::string> fallback_ml_sql(const SchemaValue& schema, AnalysisMode mode, bool temporal_intent) {
    std::string table;
    // Tables with a missing or blank name are passed over; the first usable name is taken trimmed.
    for (const SchemaTableValue& t : schema.tables) {
        if (!t.name) continue;
        const std::string_view trimmed = trim_unicode_ws(*t.name);
        if (trimmed.empty()) continue;
        table = std::string(trimmed);
        break;
    }
    if (table.empty()) return std::nullopt;
    // Quoting keeps names with blanks or capitals usable: Order Items becomes "Order Items".
    const std::string quoted = quote_identifier(table);
    if (mode == AnalysisMode::Default || mode == AnalysisMode::BasicSql)
        return fmt::format("SELECT * FROM {} LIMIT 200", quoted);
    if (mode == AnalysisMode::MlAnalytics && temporal_intent) {
        // Looked up by the trimmed name: a stored name with blanks around it
        // finds no table here and falls back to the row-number template.
        if (auto column = time_column(schema, table))
            return fmt::format(
                "WITH base AS (\n  SELECT *, LAG(1) OVER (ORDER BY {}) AS _lag_1\n  FROM {}\n)\nSELECT * FROM base "
                "LIMIT 200",
                quote_identifier(*column), quoted);
    }
    // Serves AdvancedSql, MlAnalytics without temporal intent, and temporal intent where no
    // time-like column was found.
    return fmt::format(
        "WITH base AS (\n  SELECT *, ROW_NUMBER() OVER (ORDER BY 1) AS _row_num\n  FROM {}\n)\nSELECT * FROM base "
        "LIMIT 200",
        quoted);
}

}  // namespace korvu
