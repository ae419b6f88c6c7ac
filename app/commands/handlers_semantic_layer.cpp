// Semantic layer commands: one record of a schema signature's layer written,
// listed or removed at a time. Every value is stored as given; nothing checks
// that the tables, keys or entity a record names exist.
#include "app/commands/handlers.hpp"
#include "app/commands/handlers_semantic.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/memory/payload_guard.hpp"
#include "app/memory/semantic/layer.hpp"
#include "app/memory/sqlite/row_json.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

namespace {

using OptText = std::optional<std::string>;

// Shared by the upsert handlers, which pass it the row returned by the store call rather than the
// one they filled from the arguments. The answer therefore shows what the store reports.
template <class Row>
Json row_json(const Row& row) {
    return rows_json::object(row, false);
}

// Arguments are read before the knowledge base is requested, so a missing argument is reported
// first even when no knowledge base is available. The other upserts here keep the same order.
Result<Json> upsert_entity(Context& ctx, const Args& args) {
    SemanticEntityRow row;
    row.entity_id = KORVU_TRY(args.required<std::string>("entityId"));
    row.schema_signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    row.name = KORVU_TRY(args.required<std::string>("name"));
    row.table_binding = KORVU_TRY(args.required<std::string>("tableBinding"));
    row.grain = KORVU_TRY(args.optional<std::string>("grain"));
    row.description = KORVU_TRY(args.optional<std::string>("description"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // The size is checked before the write, so an oversized description leaves the store
    // untouched. An absent description has nothing to measure and skips the check.
    if (row.description) KORVU_TRY_VOID(check_kb_payload_size("semantic_entity.description", row.description->size()));
    return row_json(KORVU_TRY(upsert_semantic_entity(*kb, row)));
}

Result<Json> upsert_metric(Context& ctx, const Args& args) {
    SemanticMetricRow row;
    row.metric_id = KORVU_TRY(args.required<std::string>("metricId"));
    row.schema_signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    row.name = KORVU_TRY(args.required<std::string>("name"));
    row.expression_sql = KORVU_TRY(args.required<std::string>("expressionSql"));
    row.grain = KORVU_TRY(args.optional<std::string>("grain"));
    row.dialect = KORVU_TRY(args.optional<std::string>("dialect"));
    row.entity_id = KORVU_TRY(args.optional<std::string>("entityId"));
    row.description = KORVU_TRY(args.optional<std::string>("description"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    // The expression is a required argument, so this check needs no presence test. It measures
    // bytes, not characters, and a refusal here comes before the row is written.
    KORVU_TRY_VOID(check_kb_payload_size("semantic_metric.expression_sql", row.expression_sql.size()));
    return row_json(KORVU_TRY(upsert_semantic_metric(*kb, row)));
}

// The two sides are passed on as sent, without putting them in a fixed order. A join from orders
// to customers and its reverse therefore reach the store with different left and right values.
Result<Json> upsert_join(Context& ctx, const Args& args) {
    SemanticJoinRow row;
    row.join_id = KORVU_TRY(args.required<std::string>("joinId"));
    row.schema_signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    row.left_table = KORVU_TRY(args.required<std::string>("leftTable"));
    row.left_key = KORVU_TRY(args.required<std::string>("leftKey"));
    row.right_table = KORVU_TRY(args.required<std::string>("rightTable"));
    row.right_key = KORVU_TRY(args.required<std::string>("rightKey"));
    // Only an absent cardinality takes the default; an empty one is kept.
    row.cardinality = KORVU_TRY(args.optional<std::string>("cardinality")).value_or("many_to_one");
    row.description = KORVU_TRY(args.optional<std::string>("description"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return row_json(KORVU_TRY(upsert_semantic_join(*kb, row)));
}

Result<Json> upsert_synonym(Context& ctx, const Args& args) {
    SemanticSynonymRow row;
    row.synonym_id = KORVU_TRY(args.required<std::string>("synonymId"));
    row.schema_signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    row.term = KORVU_TRY(args.required<std::string>("term"));
    row.canonical = KORVU_TRY(args.required<std::string>("canonical"));
    // A missing scope stays empty in the row instead of taking a default, so the store can tell it
    // from a scope given as text.
    row.scope = KORVU_TRY(args.optional<std::string>("scope"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return row_json(KORVU_TRY(upsert_semantic_synonym(*kb, row)));
}

Result<Json> upsert_policy_binding(Context& ctx, const Args& args) {
    SemanticPolicyBindingRow row;
    row.binding_id = KORVU_TRY(args.required<std::string>("bindingId"));
    row.schema_signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    row.table_name = KORVU_TRY(args.required<std::string>("tableName"));
    row.column_name = KORVU_TRY(args.required<std::string>("columnName"));
    row.policy_tag = KORVU_TRY(args.required<std::string>("policyTag"));
    // A binding sent without a treatment is stored as "mask". As with a join's cardinality, the
    // default covers only absence: an empty string that was sent is kept.
    row.treatment = KORVU_TRY(args.optional<std::string>("treatment")).value_or("mask");
    row.note = KORVU_TRY(args.optional<std::string>("note"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    return row_json(KORVU_TRY(upsert_semantic_policy_binding(*kb, row)));
}

// One load supplies all the record lists, so a caller needs a single request for the whole layer
// of a signature. The argument is named in camel case while the members of the answer use snake
// case; clients depend on both spellings.
Result<Json> list_layer(Context& ctx, const Args& args) {
    auto signature = KORVU_TRY(args.required<std::string>("schemaSignature"));
    auto kb = KORVU_TRY(require_kb(*ctx.app));
    auto layer = KORVU_TRY(load_semantic_layer(*kb, signature));
    Json out = Json::object();
    // Taken from the loaded layer, not echoed from the argument.
    out["schema_signature"] = layer.schema_signature;
    out["entities"] = rows_json::array(layer.entities, false);
    out["metrics"] = rows_json::array(layer.metrics, false);
    out["joins"] = rows_json::array(layer.joins, false);
    out["synonyms"] = rows_json::array(layer.synonyms, false);
    out["policy_bindings"] = rows_json::array(layer.policy_bindings, false);
    return out;
}

// Builds the body of a delete command, so the record kinds share one implementation. The lambda
// outlives this call and therefore captures by value, but `key` is only a pointer: the text behind
// it must live as long as the command table, as the string literals passed below do.
CommandBody deleter(SemanticRecordKind kind, const char* key) {
    return [kind, key](Context& ctx, const Args& args) -> Result<Json> {
        auto id = KORVU_TRY(args.required<std::string>(key));
        auto kb = KORVU_TRY(require_kb(*ctx.app));
        // The store call receives the kind together with the id, and its result is answered as it
        // is.
        return Json(KORVU_TRY(delete_semantic_record(*kb, kind, id)));
    };
}

}  // namespace

void register_semantic_layer_commands(CommandTable& table) {
    table.add_async("upsert_semantic_entity", upsert_entity);
    table.add_async("upsert_semantic_metric", upsert_metric);
    table.add_async("upsert_semantic_join", upsert_join);
    table.add_async("upsert_semantic_synonym", upsert_synonym);
    table.add_async("upsert_semantic_policy_binding", upsert_policy_binding);
    table.add_async("list_semantic_layer", list_layer);
    // Each kind must be paired with the argument name its clients send. With a wrong kind, the id
    // would be applied to another type of record; with a wrong name, the command would fail for
    // want of its argument.
    table.add_async("delete_semantic_entity", deleter(SemanticRecordKind::Entity, "entityId"));
    table.add_async("delete_semantic_metric", deleter(SemanticRecordKind::Metric, "metricId"));
    table.add_async("delete_semantic_join", deleter(SemanticRecordKind::Join, "joinId"));
    table.add_async("delete_semantic_synonym", deleter(SemanticRecordKind::Synonym, "synonymId"));
    table.add_async("delete_semantic_policy_binding", deleter(SemanticRecordKind::PolicyBinding, "bindingId"));
}

// The one entry through which the semantic families reach the table. A new family needs its
// declaration in the shared header and a call here, otherwise its commands are not registered by
// this path.
void register_semantic_commands(CommandTable& table) {
    register_semantic_layer_commands(table);
    register_data_contract_commands(table);
    register_semantic_contract_commands(table);
    register_semantic_workspace_commands(table);
    register_spec_validation_commands(table);
}

}  // namespace korvu
