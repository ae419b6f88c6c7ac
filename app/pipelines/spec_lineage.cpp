/*
 * Turns a pipeline spec into column lineage edges. A first pass gathers the edge map, the first
 * source id and the node ids into one SpecScope; a second sends transform nodes to their column
 * map and SQL nodes to the parser, both appending to one output vector. Expression text comes
 * last: SQL nodes queue expressions in a shared renderer and note which output positions wait for
 * them. Those positions are plain indexes, so until the texts are filled in, the vector may only
 * grow at its end.
 */
#include "app/pipelines/spec_lineage.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "query_engine/sql/lexer.hpp"
#include "query_engine/sql/parser.hpp"
#include "query_engine/sql/select_view.hpp"

namespace korvu {
namespace {

constexpr std::string_view kPipePrefix = "pipe_";
constexpr float kColumnMapConfidence = 1.0F;
constexpr float kIdentityConfidence = 0.9F;
constexpr float kProjectionConfidence = 0.7F;
constexpr float kWildcardConfidence = 0.4F;

using Upstream = std::optional<std::string>;

// A missing key and a non-string value both give an empty view. The view points into `object`,
// which must outlive it.
std::string_view text_member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

//! What every node of one spec reads: who feeds whom, the sources, the names.
struct SpecScope {
    std::string_view pipeline_id;
    std::unordered_map<std::string, std::vector<std::string>> parents;  //!< child id -> parent ids, untrimmed
    std::unordered_set<std::string> node_ids;                           //!< as written
    Upstream first_source;

    std::string step(std::string_view node_id) const { return step_dataset_id(pipeline_id, node_id); }

    // Gives null for an empty list as well as for a missing one, so callers may take front()
    // without a check.
    const std::vector<std::string>* parents_of(std::string_view node_id) const {
        auto it = parents.find(std::string(node_id));
        return it == parents.end() || it->second.empty() ? nullptr : &it->second;
    }
};

// Reads the spec leniently: an edge without string ends is skipped, not reported, and a missing
// array leaves its part of the scope empty.
SpecScope read_scope(std::string_view pipeline_id, const Json& spec, const Json& nodes) {
    SpecScope scope;
    scope.pipeline_id = pipeline_id;
    if (auto edges = spec.find("edges"); edges != spec.end() && edges->is_array())
        for (const auto& edge : *edges) {
            if (!edge.is_object()) continue;
            auto from = edge.find("from");
            auto to = edge.find("to");
            if (from == edge.end() || to == edge.end() || !from->is_string() || !to->is_string()) continue;
            // Array order matters, as the first parent becomes the default upstream: edges a to c,
            // then b to c, store {a, b} under c, and a is chosen.
            scope.parents[to->get<std::string>()].push_back(from->get<std::string>());
        }
    if (auto sources = spec.find("source_dataset_ids"); sources != spec.end() && sources->is_array())
        for (const auto& source : *sources)
            if (source.is_string()) {
                scope.first_source = source.get<std::string>();
                break;
            }
    for (const auto& node : nodes)
        if (node.is_object())
            if (auto id = node.find("id"); id != node.end() && id->is_string()) scope.node_ids.insert(id->get<std::string>());
    return scope;
}

// Leaves transform_expr unset. Column maps set it at once, SQL expressions only after the final
// rendering.
SpecColumnLineageEdge make_edge(std::string dataset_id, std::string column, std::string_view transform_kind,
                                Upstream upstream, Upstream upstream_column, float confidence, LineageEdgeSource source) {
    SpecColumnLineageEdge edge;
    edge.dataset_id = std::move(dataset_id);
    edge.column_name = std::move(column);
    edge.edge_kind = "column_lineage";
    edge.transform_kind = std::string(transform_kind);
    edge.upstream_dataset_id = std::move(upstream);
    edge.upstream_column = std::move(upstream_column);
    edge.confidence = confidence;
    edge.source = source;
    return edge;
}

void transform_node_edges(const SpecScope& scope, std::string_view node_id, const Json& node,
                          std::vector<SpecColumnLineageEdge>& out) {
    auto map = node.find("column_map");
    if (map == node.end() || !map->is_array() || map->empty()) return;
    // One upstream serves the whole map: the first parent's step if there is one, else the first
    // source. With neither it stays empty, and the edges are still written.
    Upstream upstream = scope.first_source;
    if (const auto* parents = scope.parents_of(node_id)) upstream = scope.step(parents->front());
    const std::string dataset = scope.step(node_id);
    for (const auto& entry : *map) {
        if (!entry.is_object()) continue;
        const std::string_view src = trim_unicode_ws(text_member(entry, "src"));
        const std::string_view tgt = trim_unicode_ws(text_member(entry, "tgt"));
        // An entry needs both ends after trimming; one blank end drops that entry and the loop
        // goes on with the next.
        if (src.empty() || tgt.empty()) continue;
        auto edge = make_edge(dataset, std::string(tgt), "column_map", upstream, std::string(src), kColumnMapConfidence,
                              LineageEdgeSource::ColumnMap);
        if (const std::string_view expr = trim_unicode_ws(text_member(entry, "expr")); !expr.empty())
            edge.transform_expr = std::string(expr);
        out.push_back(std::move(edge));
    }
}

//! The edges that carry the rendering of one expression.
struct PendingText {
    std::size_t rendering = 0;
    // An index, not a pointer, because later nodes keep appending to the output vector and may
    // move its storage.
    std::size_t first_edge = 0;
    std::size_t edge_count = 0;
};

//! The spec's expressions, rendered together once every node is read.
struct Texts {
    sql::ExpressionRenderer renderer;
    std::vector<PendingText> pending;
};

//! One SQL node's SELECT: its FROM tables and its default upstream.
class SelectScope {
public:
    SelectScope(const SpecScope& spec, std::string_view node_id, const sql::PlainSelect& select)
        : spec_(spec), select_(select) {
        // The default upstream is the first FROM table named like a node of this spec, then the
        // node's first parent, then the spec's first source. With FROM items orders and clean,
        // where only clean is a node, it is the step of clean.
        for (const auto& item : select.from)
            if (item.table && spec.node_ids.contains(item.table->name)) {
                default_ = spec.step(item.table->name);
                return;
            }
        if (const auto* parents = spec.parents_of(node_id)) {
            default_ = spec.step(parents->front());
        } else {
            default_ = spec.first_source;
        }
    }

    const Upstream& default_upstream() const { return default_; }

    //! A node's name stands for its step; a FROM table's name for itself;
    //! table aliases are not followed.
    Upstream resolve(std::string_view qualifier) const {
        // Node ids are tried first, so a name that is both a node and a FROM table means the step.
        // The node need not appear in this FROM list.
        if (spec_.node_ids.contains(std::string(qualifier))) return spec_.step(qualifier);
        for (const auto& item : select_.from)
            if (item.table && item.table->name == qualifier) return std::string(qualifier);
        return std::nullopt;
    }

    // An alias ends up here: in FROM clean c, with clean a node, c matches neither a node nor a
    // table name, so c.id falls back to the default, the step of clean.
    Upstream resolve_or_default(std::string_view qualifier) const {
        auto found = resolve(qualifier);
        return found ? found : default_;
    }

private:
    // Both are borrowed, so the spec scope and the parsed SELECT must outlive this object.
    const SpecScope& spec_;
    const sql::PlainSelect& select_;
    Upstream default_;
};

struct ColumnRef {
    std::optional<std::string> qualifier;
    std::string column;
};

// Depth first, operands in reading order; an explicit stack, as parsed
// expressions may nest as deep as the parser allows.
std::vector<ColumnRef> collect_column_refs(std::string_view sql, const nlohmann::json& expression) {
    std::vector<ColumnRef> refs;
    std::vector<const nlohmann::json*> stack{&expression};
    while (!stack.empty()) {
        const nlohmann::json* node = stack.back();
        stack.pop_back();
        auto view = sql::classify_expression(sql, *node);
        if (view.form == sql::ExprForm::Column) {
            const auto n = view.names.size();
            if (n == 1) refs.push_back({std::nullopt, std::move(view.names[0])});
            else refs.push_back({std::move(view.names[n - 2]), std::move(view.names[n - 1])});
            continue;
        }
        // Pushed in reverse so that the first operand is popped first: operands a and b * c come
        // out as a, b, c. Repeated columns are kept.
        for (auto it = view.operands.rbegin(); it != view.operands.rend(); ++it) stack.push_back(*it);
    }
    return refs;
}

void expression_source_columns(std::string_view sql, const SelectScope& scope, const std::string& dataset,
                               const sql::SelectItem& item, std::vector<SpecColumnLineageEdge>& out, Texts& texts) {
    const auto view = sql::classify_expression(sql, *item.expression);
    if (view.form == sql::ExprForm::Column) {
        const auto n = view.names.size();
        const std::string& column = view.names[n - 1];
        Upstream upstream = n == 1 ? scope.default_upstream() : scope.resolve_or_default(view.names[n - 2]);
        // The alias names the output column while the upstream side keeps the real name: o.id AS
        // order_id gives order_id fed by id. A bare column queues no text.
        out.push_back(make_edge(dataset, item.alias.empty() ? column : item.alias, "identity", std::move(upstream),
                                column, kIdentityConfidence, LineageEdgeSource::SqlParse));
        return;
    }
    const std::string target = item.alias.empty() ? std::string("_expr") : item.alias;
    // The start must be taken before the pushes below, and the count follows from the growth. With
    // 5 edges already in `out`, a + b adds two, giving first_edge 5 and edge_count 2.
    PendingText text{texts.renderer.add(*item.expression), out.size(), 0};
    const auto refs = collect_column_refs(sql, *item.expression);
    if (refs.empty()) {
        // An expression without columns, such as the literal 1, still gets one edge so that its
        // output column is not lost; it names no upstream column.
        out.push_back(make_edge(dataset, target, "sql_projection", scope.default_upstream(), std::nullopt,
                                kProjectionConfidence, LineageEdgeSource::SqlParse));
    } else {
        for (const auto& ref : refs)
            out.push_back(make_edge(dataset, target, "sql_projection",
                                    ref.qualifier ? scope.resolve_or_default(*ref.qualifier) : scope.default_upstream(),
                                    ref.column, kProjectionConfidence, LineageEdgeSource::SqlParse));
    }
    text.edge_count = out.size() - text.first_edge;
    texts.pending.push_back(text);
}

// The text before the first semicolon outside literals, names and comments.
std::string_view first_statement(std::string_view sql) {
    std::size_t at = 0;
    std::optional<std::size_t> end;
    // `at` is the offset of the current span, which holds only because spans arrive in order and
    // cover the text without gaps. The walk goes on after a hit, so `end` is set just once. In
    // SELECT ';'; SELECT 2 the quoted semicolon is passed over and the cut falls at offset 10.
    sql::for_each_sql_span(sql, [&](const sql::Span& span) {
        if (!end && span.kind == sql::SpanKind::Code)
            if (const auto semicolon = span.text.find(';'); semicolon != std::string_view::npos) end = at + semicolon;
        at += span.text.size();
    });
    return end ? sql.substr(0, *end) : sql;
}

void sql_node_edges(const SpecScope& spec, std::string_view node_id, const Json& node,
                    std::vector<SpecColumnLineageEdge>& out, Texts& texts) {
    const std::string_view written = trim_unicode_ws(text_member(node, "sql"));
    if (written.empty()) return;
    // Offsets in the tree count in the rewritten text.
    std::string sql = sql::rewrite_backticks(written);
    auto tree = sql::parse_sql(sql);
    // The serializer refuses the whole text when any statement is not a
    // query; only the first one counts here.
    if (!tree && tree.error().kind == sql::ParseErrorKind::NotQuery && tree.error().statement_count > 1) {
        // `sql` itself is replaced, since offsets in the new tree count in the shorter text. The
        // copy is complete before the assignment, which matters because the view points into
        // `sql`. If the first statement is no query either, the second parse fails and the node
        // gives no edges.
        sql = std::string(first_statement(sql));
        tree = sql::parse_sql(sql);
    }
    if (!tree || tree->statements.empty()) return;
    const auto select = sql::plain_select(sql, tree->statements.front());
    if (!select) return;
    const SelectScope scope(spec, node_id, *select);
    const std::string dataset = spec.step(node_id);
    for (const auto& item : select->items) {
        switch (item.kind) {
            case sql::SelectItemKind::Wildcard:
            case sql::SelectItemKind::QualifiedWildcard:
                // A star is not expanded into columns; one edge from "*" to "*" stands for all of
                // them.
                out.push_back(make_edge(dataset, "*", "sql_wildcard",
                                        item.kind == sql::SelectItemKind::Wildcard
                                            ? scope.default_upstream()
                                            : scope.resolve_or_default(item.qualifier),
                                        std::string("*"), kWildcardConfidence, LineageEdgeSource::SqlParse));
                break;
            case sql::SelectItemKind::Expression:
                expression_source_columns(sql, scope, dataset, item, out, texts);
                break;
        }
    }
}

}  // namespace

std::string step_dataset_id(std::string_view pipeline_id, std::string_view node_id) {
    // Removing the prefix before the format adds it back gives "a" and "pipe_a" the same dataset
    // id, "pipe_a::step::n" for node n.
    if (pipeline_id.starts_with(kPipePrefix)) pipeline_id.remove_prefix(kPipePrefix.size());
    return fmt::format("pipe_{}::step::{}", pipeline_id, node_id);
}

std::vector<SpecColumnLineageEdge> extract_column_lineage_from_spec(std::string_view pipeline_id, const Json& spec) {
    std::vector<SpecColumnLineageEdge> out;
    if (!spec.is_object()) return out;
    auto nodes = spec.find("nodes");
    if (nodes == spec.end() || !nodes->is_array()) return out;
    const SpecScope scope = read_scope(pipeline_id, spec, *nodes);

    Texts texts;
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        const Json& node = (*nodes)[i];
        if (!node.is_object()) continue;
        auto id = node.find("id");
        if (id == node.end() || !id->is_string()) continue;
        const std::string_view node_id = trim_unicode_ws(id->get_ref<const std::string&>());
        if (node_id.empty()) continue;
        auto kind = node.find("kind");
        // A missing or non-string kind counts as "sql". Kinds other than "transform" and "sql"
        // yield no edges.
        const std::string_view kind_text =
            kind != node.end() && kind->is_string() ? std::string_view(kind->get_ref<const std::string&>()) : "sql";
        if (kind_text == "transform") {
            transform_node_edges(scope, node_id, node, out);
        } else if (kind_text == "sql") {
            sql_node_edges(scope, node_id, node, out, texts);
        }
    }

    // Without the deparser the edges stay, without their text.
    if (auto rendered = texts.renderer.render())
        for (const auto& p : texts.pending) {
            const std::string& text = (*rendered)[p.rendering];
            if (text.empty()) continue;
            // Every edge of one expression gets the whole text: for a + b, the edge from a and the
            // edge from b both carry the full sum.
            for (std::size_t e = 0; e < p.edge_count; ++e) out[p.first_edge + e].transform_expr = text;
        }
    return out;
}

}  // namespace korvu
