// Column lineage of a stored spec on DuckDB's real parser: how column maps and
// SELECT projections become edges, which upstream each edge names, and which
// written forms yield nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/pipelines/spec_lineage.hpp"

namespace korvu {
namespace {

// One line per edge: dataset | column | kind | upstream | upstream column | expression | confidence | source.
std::vector<std::string> lines_of(std::string_view pipeline_id, const char* spec) {
    std::vector<std::string> lines;
    // Lines keep the order in which the edges are returned, because the cases compare whole lists.
    for (const auto& e : extract_column_lineage_from_spec(pipeline_id, Json::parse(spec))) {
        // The edge kind is the same for each edge, so it is checked here and left out of the line.
        EXPECT_EQ(e.edge_kind, "column_lineage");
        // An absent optional prints as "-", which is how the cases tell "no upstream" or "no
        // column" from a name. A confidence of 1.0 prints as "1", without a fraction. The last
        // field has only two spellings, so a source other than SqlParse would read as column_map.
        lines.push_back(fmt::format("{} | {} | {} | {} | {} | {} | {} | {}", e.dataset_id, e.column_name, e.transform_kind,
                                    e.upstream_dataset_id.value_or("-"), e.upstream_column.value_or("-"),
                                    e.transform_expr.value_or("-"), e.confidence,
                                    e.source == LineageEdgeSource::SqlParse ? "sql_parse" : "column_map"));
    }
    return lines;
}

// One spec and the lines expected from it. An empty edge list is a real expectation: the spec must
// be accepted without an exception and yield nothing.
struct Case {
    const char* name;
    const char* spec;
    std::vector<std::string> edges;
};

// Uses the fixed pipeline id pipe_p, which is why step names in the expected lines start with
// pipe_p::step::. The comparison covers order and repeats, and a failing case does not stop the
// later ones.
void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(lines_of("pipe_p", c.spec), c.edges) << c.name;
}

// Covers what makes a node count at all. The node id is trimmed before it is used, but edge ends
// are compared as written: node "  clean  " becomes clean, the edge to "clean" gives it the parent
// raw, and the edge to "  clean  " is lost. Were edge ends trimmed too, the node would have two
// parents, x and raw. A missing kind means sql, while the kind "SQL" is not recognised, so only
// node n yields an edge in the last case.
TEST(SpecLineage, NodesIdsAndKinds) {
    run({
        {"no nodes", R"({"edges":[{"from":"a","to":"b"}]})", {}},
        {"nodes as an object", R"({"nodes":{"id":"a","sql":"SELECT a FROM t"}})", {}},
        {"id trimmed; parents looked up trimmed; a padded edge end reaches nothing",
         R"({"nodes":[{"id":"  clean  ","kind":"transform","column_map":[{"src":"a","tgt":"b"}]}],
             "edges":[{"from":"x","to":"  clean  "},{"from":"raw","to":"clean"}]})",
         {"pipe_p::step::clean | b | column_map | pipe_p::step::raw | a | - | 1 | column_map"}},
        {"blank or non-text id", R"({"nodes":[{"id":"  ","sql":"SELECT a FROM t"},{"id":3,"sql":"SELECT a FROM t"}]})", {}},
        {"no kind is sql; SQL in capitals and other kinds yield nothing",
         R"({"nodes":[{"id":"n","sql":"SELECT a FROM t"},{"id":"m","kind":"SQL","sql":"SELECT a FROM t"},
                      {"id":"k","kind":"python","sql":"SELECT a FROM t"}]})",
         {"pipe_p::step::n | a | identity | - | a | - | 0.9 | sql_parse"}},
    });
}

// A column map entry takes its upstream from the node's only parent; without parents it takes the
// first text among source_dataset_ids, and failing that none. With [7,"ds_src","ds_other"] the
// number is passed over and ds_src is used. These edges carry confidence 1, since the mapping is
// stated and not inferred from SQL. An entry lacking a usable src or tgt is dropped alone, without
// an error.
TEST(SpecLineage, ColumnMaps) {
    run({
        {"one entry from the only parent; a blank expr counts as none",
         R"({"nodes":[{"id":"m","kind":"transform","column_map":[{"src":"  id  ","tgt":"customer_id","expr":"  "}]}],
             "edges":[{"from":"raw","to":"m"}]})",
         {"pipe_p::step::m | customer_id | column_map | pipe_p::step::raw | id | - | 1 | column_map"}},
        {"no parents: the first text source; the expression trimmed",
         R"({"nodes":[{"id":"m","kind":"transform","column_map":[{"src":"a","tgt":"b","expr":" upper(a) "}]}],
             "source_dataset_ids":[7,"ds_src","ds_other"]})",
         {"pipe_p::step::m | b | column_map | ds_src | a | upper(a) | 1 | column_map"}},
        {"no parents and no text source",
         R"({"nodes":[{"id":"m","kind":"transform","column_map":[{"src":"a","tgt":"b"}]}],"source_dataset_ids":[1]})",
         {"pipe_p::step::m | b | column_map | - | a | - | 1 | column_map"}},
        {"entries without src or tgt are skipped; an empty map yields nothing",
         R"({"nodes":[{"id":"m","kind":"transform","column_map":[{"src":"","tgt":"b"},{"tgt":"b"},{"src":"a","tgt":5},7]},
                      {"id":"e","kind":"transform","column_map":[]}]})",
         {}},
    });
}

// Confidence follows the form of the projection: 0.9 for a plain column, 0.7 for an expression and
// 0.4 for a wildcard. An expression gives one edge for each column reference, so a + a gives two
// equal edges, and one edge without a column when it has no reference. An expression without an
// alias is named _expr.
TEST(SpecLineage, SelectProjections) {
    // The upstream comes from the qualifier when that names a node or a FROM table, with the
    // node's step replacing the bare table name. Otherwise the default applies: t.* stays with t
    // although the node has the parent up, while x is only an alias of u and so falls back to up.
    // An unqualified column of a table that is no node gets no upstream from the FROM clause.
    // Expression texts are DuckDB's own rendering, such as count_star() for COUNT(*), so a change
    // in that rendering changes these lines.
    run({
        {"aliases are not resolved; COUNT(*) has no column; a joined table is not the default",
         R"({"nodes":[{"id":"n","sql":"SELECT o.amount * 2 AS doubled, COUNT(*), c.name FROM orders o JOIN customers c ON o.id = c.oid"}],
             "source_dataset_ids":["src"]})",
         {"pipe_p::step::n | doubled | sql_projection | src | amount | (o.amount * 2) | 0.7 | sql_parse",
          "pipe_p::step::n | _expr | sql_projection | src | - | count_star() | 0.7 | sql_parse",
          "pipe_p::step::n | name | identity | src | name | - | 0.9 | sql_parse"}},
        {"a qualifier naming a FROM table stands for the table",
         R"({"nodes":[{"id":"n","sql":"SELECT t.x FROM t"}]})",
         {"pipe_p::step::n | x | identity | t | x | - | 0.9 | sql_parse"}},
        {"a qualifier naming a node stands for its step",
         R"({"nodes":[{"id":"t","kind":"noop"},{"id":"n","sql":"SELECT t.x FROM t"}]})",
         {"pipe_p::step::n | x | identity | pipe_p::step::t | x | - | 0.9 | sql_parse"}},
        {"a repeated reference gives repeated edges",
         R"({"nodes":[{"id":"n","sql":"SELECT a + a AS s FROM t"}]})",
         {"pipe_p::step::n | s | sql_projection | - | a | (a + a) | 0.7 | sql_parse",
          "pipe_p::step::n | s | sql_projection | - | a | (a + a) | 0.7 | sql_parse"}},
        {"a wildcard from a node",
         R"({"nodes":[{"id":"staged","kind":"noop"},{"id":"n","sql":"SELECT * FROM staged"}]})",
         {"pipe_p::step::n | * | sql_wildcard | pipe_p::step::staged | * | - | 0.4 | sql_parse"}},
        {"a qualified wildcard resolves its qualifier, else takes the parent",
         R"({"nodes":[{"id":"n","sql":"SELECT t.*, x.* FROM t, u x"}],"edges":[{"from":"up","to":"n"}]})",
         {"pipe_p::step::n | * | sql_wildcard | t | * | - | 0.4 | sql_parse",
          "pipe_p::step::n | * | sql_wildcard | pipe_p::step::up | * | - | 0.4 | sql_parse"}},
        {"a constant has no column and keeps the default upstream",
         R"({"nodes":[{"id":"n","sql":"SELECT 1 AS one FROM t"}],"edges":[{"from":"up","to":"n"}]})",
         {"pipe_p::step::n | one | sql_projection | pipe_p::step::up | - | 1 | 0.7 | sql_parse"}},
    });
}

// Forms DuckDB folds into others are told apart by what was written.
TEST(SpecLineage, WrittenFormsDuckDbFolds) {
    // The rendered text alone cannot decide whether to descend: main.lower(g) was written as a
    // call and yields g, while EXTRACT renders as main.date_part('year', d) and yields no column.
    // A simple CASE renders its operand inside the comparison, (k = w), yet k must come out as the
    // operand, ahead of w. A searched CASE lists x, y, a, b although the text interleaves them as
    // x, a, y, b, and its added ELSE NULL gives no edge. For a comma list the node t is found as
    // the second item; under CROSS JOIN it is not, so the upstream stays empty.
    run({
        {"comma items are separate FROM items: the second one names the node",
         R"({"nodes":[{"id":"t","kind":"noop"},{"id":"n","sql":"SELECT a FROM u, t"}]})",
         {"pipe_p::step::n | a | identity | pipe_p::step::t | a | - | 0.9 | sql_parse"}},
        {"an explicit CROSS JOIN is one item",
         R"({"nodes":[{"id":"t","kind":"noop"},{"id":"n","sql":"SELECT a FROM u CROSS JOIN t"}]})",
         {"pipe_p::step::n | a | identity | - | a | - | 0.9 | sql_parse"}},
        {"a simple CASE reads its operand once, then WHENs, THENs, ELSE",
         R"({"nodes":[{"id":"n","sql":"SELECT CASE k WHEN w THEN a ELSE b END AS c FROM t"}]})",
         {"pipe_p::step::n | c | sql_projection | - | k | CASE  WHEN ((k = w)) THEN (a) ELSE b END | 0.7 | sql_parse",
          "pipe_p::step::n | c | sql_projection | - | w | CASE  WHEN ((k = w)) THEN (a) ELSE b END | 0.7 | sql_parse",
          "pipe_p::step::n | c | sql_projection | - | a | CASE  WHEN ((k = w)) THEN (a) ELSE b END | 0.7 | sql_parse",
          "pipe_p::step::n | c | sql_projection | - | b | CASE  WHEN ((k = w)) THEN (a) ELSE b END | 0.7 | sql_parse"}},
        {"a searched CASE: conditions, then results",
         R"({"nodes":[{"id":"n","sql":"SELECT CASE WHEN x > 0 THEN a WHEN y THEN b END AS c FROM t"}]})",
         {"pipe_p::step::n | c | sql_projection | - | x | CASE  WHEN ((x > 0)) THEN (a) WHEN (y) THEN (b) ELSE NULL END | 0.7 | sql_parse",
          "pipe_p::step::n | c | sql_projection | - | y | CASE  WHEN ((x > 0)) THEN (a) WHEN (y) THEN (b) ELSE NULL END | 0.7 | sql_parse",
          "pipe_p::step::n | c | sql_projection | - | a | CASE  WHEN ((x > 0)) THEN (a) WHEN (y) THEN (b) ELSE NULL END | 0.7 | sql_parse",
          "pipe_p::step::n | c | sql_projection | - | b | CASE  WHEN ((x > 0)) THEN (a) WHEN (y) THEN (b) ELSE NULL END | 0.7 | sql_parse"}},
        {"LIKE, ILIKE, SIMILAR TO, EXTRACT, AT TIME ZONE, IN, BETWEEN, IS DISTINCT FROM are not descended into",
         R"({"nodes":[{"id":"n","sql":"SELECT a LIKE b AS l, a NOT ILIKE b AS i, a SIMILAR TO b AS s, EXTRACT(year FROM d) AS e, ts AT TIME ZONE z AS z, a IN (b) AS n, a BETWEEN b AND c AS w, a IS DISTINCT FROM b AS d, a IS TRUE AS t, [a] AS r FROM t"}]})",
         {"pipe_p::step::n | l | sql_projection | - | - | (a ~~ b) | 0.7 | sql_parse",
          "pipe_p::step::n | i | sql_projection | - | - | (a !~~* b) | 0.7 | sql_parse",
          "pipe_p::step::n | s | sql_projection | - | - | regexp_full_match(a, b) | 0.7 | sql_parse",
          "pipe_p::step::n | e | sql_projection | - | - | main.date_part('year', d) | 0.7 | sql_parse",
          "pipe_p::step::n | z | sql_projection | - | - | main.timezone(z, ts) | 0.7 | sql_parse",
          "pipe_p::step::n | n | sql_projection | - | - | (a IN (b)) | 0.7 | sql_parse",
          "pipe_p::step::n | w | sql_projection | - | - | (a BETWEEN b AND c) | 0.7 | sql_parse",
          "pipe_p::step::n | d | sql_projection | - | - | (a IS DISTINCT FROM b) | 0.7 | sql_parse",
          "pipe_p::step::n | t | sql_projection | - | - | (CAST(a AS BOOLEAN) IS NOT DISTINCT FROM true) | 0.7 | sql_parse",
          "pipe_p::step::n | r | sql_projection | - | - | main.list_value(a) | 0.7 | sql_parse"}},
        {"operators, NOT, IS NULL, casts and calls by name are walked in order; FILTER and OVER are not",
         R"({"nodes":[{"id":"n","sql":"SELECT a AND b OR NOT c AS x, d IS NOT NULL AS y, CAST(e AS INT) + f::INT AS z, main.lower(g) AS v, sum(h) FILTER (WHERE q) AS s, max(i) OVER (PARTITION BY j) AS m, coalesce(k, l) AS o FROM t"}]})",
         {"pipe_p::step::n | x | sql_projection | - | a | ((a AND b) OR (NOT c)) | 0.7 | sql_parse",
          "pipe_p::step::n | x | sql_projection | - | b | ((a AND b) OR (NOT c)) | 0.7 | sql_parse",
          "pipe_p::step::n | x | sql_projection | - | c | ((a AND b) OR (NOT c)) | 0.7 | sql_parse",
          "pipe_p::step::n | y | sql_projection | - | d | (d IS NOT NULL) | 0.7 | sql_parse",
          "pipe_p::step::n | z | sql_projection | - | e | (CAST(e AS INTEGER) + CAST(f AS INTEGER)) | 0.7 | sql_parse",
          "pipe_p::step::n | z | sql_projection | - | f | (CAST(e AS INTEGER) + CAST(f AS INTEGER)) | 0.7 | sql_parse",
          "pipe_p::step::n | v | sql_projection | - | g | main.lower(g) | 0.7 | sql_parse",
          "pipe_p::step::n | s | sql_projection | - | h | sum(h) FILTER (WHERE q) | 0.7 | sql_parse",
          "pipe_p::step::n | m | sql_projection | - | i | max(i) OVER (PARTITION BY j) | 0.7 | sql_parse",
          "pipe_p::step::n | o | sql_projection | - | k | COALESCE(k, l) | 0.7 | sql_parse",
          "pipe_p::step::n | o | sql_projection | - | l | COALESCE(k, l) | 0.7 | sql_parse"}},
        {"backtick names and QUALIFY parse",
         R"({"nodes":[{"id":"n","sql":"SELECT `order id`, `t`.`x` FROM t QUALIFY row_number() OVER () = 1"}]})",
         {"pipe_p::step::n | order id | identity | - | order id | - | 0.9 | sql_parse",
          "pipe_p::step::n | x | identity | t | x | - | 0.9 | sql_parse"}},
    });
}

// All expressions of a spec are rendered together and cut apart again; a
// text that looks like the cut must not shift the others.
TEST(SpecLineage, ExpressionTextsStayWithTheirItems) {
    // The two nodes hold four expressions. A cut at the quoted literal would make five pieces of
    // them, and node m would then show part of the concat text or the wrong one of its own.
    // Because a + 1 occurs in both nodes, the text alone cannot say which item it belongs to
    // either; the position has to. The closing count(*) is the item where a shift by one shows up.
    run({
        {"the same expression in two nodes, and a literal that reads like the cut",
         R"({"nodes":[{"id":"n","sql":"SELECT a + 1 AS x, concat(a, 'korvu:expression-boundary:5c1e', b) AS y FROM t"},
                      {"id":"m","sql":"SELECT a + 1 AS x, count(*) AS z FROM t"}]})",
         {"pipe_p::step::n | x | sql_projection | - | a | (a + 1) | 0.7 | sql_parse",
          "pipe_p::step::n | y | sql_projection | - | a | concat(a, 'korvu:expression-boundary:5c1e', b) | 0.7 | sql_parse",
          "pipe_p::step::n | y | sql_projection | - | b | concat(a, 'korvu:expression-boundary:5c1e', b) | 0.7 | sql_parse",
          "pipe_p::step::m | x | sql_projection | - | a | (a + 1) | 0.7 | sql_parse",
          "pipe_p::step::m | z | sql_projection | - | - | count_star() | 0.7 | sql_parse"}},
    });
}

// Some of these are valid queries for DuckDB, such as VALUES, the FROM-first form and the
// parenthesised SELECT, but lineage is read only from a plain SELECT standing as the first
// statement. A node that fails to qualify is skipped silently and the walk goes on with the next
// one: after "SELECT FROM WHERE" in node bad, node n still gives its edge.
TEST(SpecLineage, StatementsThatYieldNothing) {
    // Specs whose SQL has a closing parenthesis right before the quote use the j delimiter, since
    // a plain raw string would end there. The ';' literal checks that statements are not split
    // inside quoted text: the first statement of n must still give both a and s. In the same case
    // node m starts with an INSERT, so the SELECT behind it counts for nothing.
    run({
        {"set operation", R"({"nodes":[{"id":"n","sql":"SELECT 1 UNION SELECT 2"}]})", {}},
        {"insert", R"({"nodes":[{"id":"n","sql":"INSERT INTO t SELECT a FROM s"}]})", {}},
        {"bad SQL", R"({"nodes":[{"id":"n","sql":"SELEC a FROM"}]})", {}},
        {"bare VALUES", R"j({"nodes":[{"id":"n","sql":"VALUES (1), (2)"}]})j", {}},
        {"parenthesised body", R"j({"nodes":[{"id":"n","sql":"(SELECT a FROM t)"}]})j", {}},
        {"FROM-first", R"({"nodes":[{"id":"n","sql":"FROM t"}]})", {}},
        {"blank or non-text SQL", R"({"nodes":[{"id":"n","sql":"   "},{"id":"m","sql":5},{"id":"k"}]})", {}},
        {"only the first statement counts, and a bad node does not stop the walk",
         R"({"nodes":[{"id":"bad","sql":"SELECT FROM WHERE"},{"id":"n","sql":"SELECT a FROM t; SELECT b FROM u"}]})",
         {"pipe_p::step::n | a | identity | - | a | - | 0.9 | sql_parse"}},
        {"a later statement that is not a query does not hide the first",
         R"j({"nodes":[{"id":"n","sql":"SELECT a, ';' AS s FROM t; INSERT INTO u VALUES (1)"},
                      {"id":"m","sql":"INSERT INTO u VALUES (1); SELECT a FROM t"}]})j",
         {"pipe_p::step::n | a | identity | - | a | - | 0.9 | sql_parse",
          "pipe_p::step::n | s | sql_projection | - | - | ';' | 0.7 | sql_parse"}},
    });
}

// A step identifier is pipe_, then the pipeline id less one leading pipe_, then ::step:: and the
// node id.
TEST(SpecLineage, StepIdentifiersDropOnePipePrefix) {
    const char* spec = R"({"nodes":[{"id":"n","sql":"SELECT a FROM t"}]})";
    // Both spellings lead to the same identifier, so lineage found under either form of the id
    // joins up. A caller cannot tell from the result which form was passed in.
    for (const char* id : {"pipe_x", "x"})
        EXPECT_EQ(extract_column_lineage_from_spec(id, Json::parse(spec)).at(0).dataset_id, "pipe_x::step::n") << id;
    // The prefix is matched by case, so PIPE_ stays part of the id and pipe_ is put in front of
    // it.
    EXPECT_EQ(extract_column_lineage_from_spec("PIPE_x", Json::parse(spec)).at(0).dataset_id, "pipe_PIPE_x::step::n");
    // Only one prefix goes: pipe_pipe_x is cut to pipe_x and gets pipe_ back. Dropping both would
    // give pipe_x::step::n, the identifier of a different pipeline.
    EXPECT_EQ(step_dataset_id("pipe_pipe_x", "n"), "pipe_pipe_x::step::n");
}

}  // namespace
}  // namespace korvu
