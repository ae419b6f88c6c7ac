/*
 * Checks how a question and a schema become an evidence pack, from tokens to the finished summary
 * text. Candidates are first scored from pins, words, similarity and the catalog; inferred keys
 * then add neighbours, edges and lineage paths; at the end a node budget cuts the list and the
 * text is written. Most cases build a small schema as JSON, run the whole builder and compare
 * reasons and edges as JSON text, so the order of both matters. The last case repeats this on a
 * schema of about two thousand tables to show that common column names do not create joins.
 */
#include "app/evidence/evidence.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace korvu {
namespace {

using OJson = nlohmann::ordered_json;
using Tables = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Each column gets the type INTEGER, as these tests depend on names. The ordered JSON type keeps
// members in the order written, so attributes copied from the schema can be compared as exact
// text.
std::string schema(const Tables& tables) {
    OJson list = OJson::array();
    for (const auto& [name, columns] : tables) {
        OJson cols = OJson::array();
        for (const auto& c : columns) cols.push_back({{"name", c}, {"data_type", "INTEGER"}});
        list.push_back({{"name", name}, {"columns", cols}});
    }
    return OJson{{"engine_kind", "duckdb"}, {"tables", list}}.dump();
}

// Matches the id with its case, which lets a test tell Customers from a lower-case bridge. The
// pointer leads into pack.nodes, so it must be looked up again once the pack is assigned a new
// result. A node that is missing gives null.
const ScoredNode* find_node(const EvidencePack& pack, GraphNodeKind kind, const std::string& id) {
    for (const ScoredNode& n : pack.nodes)
        if (n.node.node.kind == kind && n.node.node.id == id) return &n;
    return nullptr;
}

// Keeps the order in which the reasons were recorded, so a comparison also checks which stage
// added its reason first.
std::vector<std::string> reason_texts(const ScoredNode& node) {
    std::vector<std::string> out;
    for (const auto& r : node.reasons) out.push_back(to_json_text(encode_retrieval_reason(r)));
    return out;
}

// Keeps edge order and repeats, so a doubled or reordered edge shows up as a difference.
std::vector<std::string> edge_texts(const EvidencePack& pack) {
    std::vector<std::string> out;
    for (const auto& e : pack.edges) out.push_back(to_json_text(records::encode(e)));
    return out;
}

TEST(EvidenceTokens, SplitAtNonAlphanumericAndLowerAsciiOnly) {
    struct Case {
        std::string question;
        std::vector<std::string> tokens;
    };
    // Tokens of one character are dropped, so "a b c" gives none, while "½x" has two and stays.
    // Repeats stay too, and they count in the divisor of the lexical score. Ü keeps its case
    // because just ASCII is lowered. The byte 0xff is not valid UTF-8 and acts as a separator: x
    // falls away as a single character and ab remains. That literal is in two pieces because a hex
    // escape would otherwise swallow the letters ab.
    const std::vector<Case> cases = {
        {"order_items by region", {"order", "items", "by", "region"}},
        {"a b c", {}},
        {"", {}},
        {"Ümsatz PRO Région ½x", {"Ümsatz", "pro", "région", "½x"}},
        {"x\xff" "ab", {"ab"}},
        {"total ORDER order", {"total", "order", "order"}},
    };
    for (const Case& c : cases) EXPECT_EQ(question_tokens(c.question), c.tokens) << c.question;
}

TEST(EvidenceJoins, PathTextsAndKeptFilter) {
    // Each step names the two tables and the column on either side. The arrow text writes a shared
    // middle table once, so two steps give three names.
    LineagePath path = {{"orders", "customers", "customer_id", "id"}, {"customers", "regions", "region_id", "id"}};
    EXPECT_EQ(join_lineage_path(path), "orders \u2192 customers \u2192 regions");
    EXPECT_EQ(join_with_semicolons(path), "orders.customer_id = customers.id; customers.region_id = regions.id");
    EXPECT_EQ(join_lineage_path({}), "");

    // Keys are matched without regard to ASCII case and otherwise as they stand. Äpfel therefore
    // misses äpfel, a leading space is not trimmed, and a schema prefix is not stripped. The empty
    // key passes just because the set holds an empty name; against an empty set it fails.
    const std::set<std::string> kept = {"orders", "äpfel", ""};
    struct Case {
        std::string key;
        bool kept;
    };
    for (const Case& c : std::vector<Case>{{"orders", true}, {"Orders", true}, {"ORDERS", true}, {"Äpfel", false},
                                           {"äpfel", true}, {" orders", false}, {"sales.orders", false}, {"", true}})
        EXPECT_EQ(is_kept_table_entry(kept, c.key), c.kept) << c.key;
    EXPECT_FALSE(is_kept_table_entry({}, ""));
}

TEST(EvidenceStageOne, LexicalFallbackAndPinnedScores) {
    EvidenceRequest request{.question = "total order items",
                            .schema_json = schema({{"order_items", {"id"}}, {"customers", {"id", "items_bought"}}})};
    // The pin is in another case than the schema's customers and still has to match.
    request.pinned_tables = {"CUSTOMERS"};
    EvidencePack pack = build_schema_evidence(request);
    ASSERT_EQ(pack.nodes.size(), 2u);
    EXPECT_EQ(pack.nodes[0].node.label, "customers");  // pinned first
    // Pinning replaces the word match: items is also a word of items_bought, yet no lexical reason
    // is recorded.
    EXPECT_EQ(reason_texts(pack.nodes[0]), std::vector<std::string>{R"({"kind":"pinned"})"});
    EXPECT_EQ(pack.nodes[0].score, 1.0f);
    // Two of the question's three tokens, order and items, are words of the table name, which
    // gives 2/3.
    EXPECT_FLOAT_EQ(pack.nodes[1].score, 2.0f / 3.0f);
    EXPECT_EQ(to_json_text(pack.nodes[1].node.attributes), R"({"columns":[{"name":"id","data_type":"INTEGER"}]})");

    request.pinned_tables.clear();
    pack = build_schema_evidence(request);
    // A question word that is one of a table's column words counts half.
    const ScoredNode* customers = find_node(pack, GraphNodeKind::Table, "customers");
    ASSERT_NE(customers, nullptr);
    // Without the pin, items matches just a word of the column items_bought: 0.5 of three tokens
    // is 0.1667.
    EXPECT_EQ(reason_texts(*customers), std::vector<std::string>{R"({"kind":"lexical_match","score":0.16666667})"});
    EXPECT_FLOAT_EQ(customers->score, 0.5f / 3.0f);
    // Kept by the pruner's partial match alone ("item" in "items"): the fallback score.
    request.question = "total order item";
    pack = build_schema_evidence(request);
    customers = find_node(pack, GraphNodeKind::Table, "customers");
    ASSERT_NE(customers, nullptr);
    EXPECT_EQ(reason_texts(*customers), std::vector<std::string>{R"({"kind":"fallback"})"});
    EXPECT_FLOAT_EQ(customers->score, 0.1f);
    EXPECT_EQ(pack.query, "total order item");
}

TEST(EvidenceStageOne, SimilarityReaddAndBoostThresholds) {
    // 25 tables without a matching term: the pruner keeps the first 24 and drops "zz_last".
    Tables tables;
    // Distinct column names, so no key is inferred between the tables.
    for (int i = 0; i < 24; ++i) tables.push_back({"t" + std::to_string(10 + i), {"v" + std::to_string(i)}});
    tables.push_back({"ZZ_LAST", {"w"}});
    EvidenceRequest request{.question = "nothing", .schema_json = schema(tables)};
    // Both values lie just under their limits: 0.65 brings a dropped table back, and 0.5 adds a
    // reason to one already kept. The keys are lower case although the schema writes ZZ_LAST.
    request.table_similarity = {{"zz_last", 0.649f}, {"t10", 0.499f}};
    EvidencePack pack = build_schema_evidence(request);
    EXPECT_EQ(find_node(pack, GraphNodeKind::Table, "ZZ_LAST"), nullptr);
    EXPECT_EQ(pack.dropped_tables, std::vector<std::string>{"ZZ_LAST"});
    EXPECT_EQ(reason_texts(*find_node(pack, GraphNodeKind::Table, "t10")).size(), 1u);
    const std::string pruner_text = pack.pruned_schema_json;

    // The same two tables exactly at the limits, which shows that both bounds are inclusive.
    request.table_similarity = {{"zz_last", 0.65f}, {"t10", 0.5f}};
    pack = build_schema_evidence(request);
    const ScoredNode* readded = find_node(pack, GraphNodeKind::Table, "ZZ_LAST");
    ASSERT_NE(readded, nullptr);
    EXPECT_EQ(reason_texts(*readded), std::vector<std::string>{R"({"kind":"embedding_match","score":0.65})"});
    EXPECT_FLOAT_EQ(readded->score, 0.65f);
    EXPECT_TRUE(pack.dropped_tables.empty());
    // A table brought back must also appear in the pruned schema text, or the nodes and that text
    // would disagree about what was kept.
    EXPECT_NE(pack.pruned_schema_json, pruner_text);
    EXPECT_NE(pack.pruned_schema_json.find(R"({"name":"ZZ_LAST","columns":[{"name":"w","data_type":"INTEGER"}]}]})"),
              std::string::npos);
    const ScoredNode* boosted = find_node(pack, GraphNodeKind::Table, "t10");
    EXPECT_EQ(reason_texts(*boosted),
              (std::vector<std::string>{R"({"kind":"fallback"})", R"({"kind":"embedding_match","score":0.5})"}));
    // The score is the best of the reasons, not their sum: fallback gives 0.1 and similarity 0.5,
    // so the result is 0.5.
    EXPECT_FLOAT_EQ(boosted->score, 0.5f);

    EvidenceRequest pinned_request{.question = "x", .schema_json = schema({{"orders", {"id"}}})};
    pinned_request.pinned_tables = {"orders"};
    pinned_request.table_similarity = {{"orders", 0.9f}};
    pack = build_schema_evidence(pinned_request);
    ASSERT_EQ(pack.nodes.size(), 1u);
    EXPECT_EQ(reason_texts(pack.nodes[0]),
              (std::vector<std::string>{R"({"kind":"pinned"})", R"({"kind":"embedding_match","score":0.9})"}));
    // The maximum rule holds for a pin too: similarity 0.9 is recorded as a reason but leaves the
    // score at 1.0.
    EXPECT_EQ(pack.nodes[0].score, 1.0f);
}

TEST(EvidenceStageOne, ReaddedTableKeepsEveryMemberAsWritten) {
    // The pruner writes names and types only; a table added back for its
    // similarity comes whole, with members no other stop reads, a number
    // just before its close and a key written twice (the last one counts).
    OJson list = OJson::array();
    // These 24 tables fill the pruner's limit, so the one appended below is dropped and can return
    // just through its similarity.
    for (int i = 0; i < 24; ++i)
        list.push_back({{"name", "t" + std::to_string(10 + i)}, {"columns", {{{"name", "v" + std::to_string(i)}}}}});
    const std::string readded =
        R"j({"name":"Straße \"Z\"","description":"Kept \u00e0 part","columns":[{"name":"w","data_type":"decimal",)j"
        R"j("raw_data_type":"NUMERIC(12,2)","nullable":false,"stats":{"min":0,"max":1.5e6}}],"pk":["w"],"rows":12})j";
    std::string text = OJson{{"engine_kind", "duckdb"}, {"tables", list}}.dump();
    // The text ends with the brackets that close the table list and the root, so two characters
    // from the end is the place for one more list element. The new object starts with its own name
    // and description and then takes over the members of readded without its opening brace, which
    // is how both keys come to be written twice.
    text.insert(text.size() - 2, std::string(",") + R"({"name":"first","description":"overwritten",)" + readded.substr(1));
    const OJson expected = OJson::parse(readded);

    // The schema can be given as text or as a shared object made from it, and both routes must
    // give the same pack.
    for (bool shared : {false, true}) {
        EvidenceRequest request{.question = "nothing"};
        if (shared) request.schema = share_schema(text);
        else request.schema_json = text;
        // The key differs from the table name just in ASCII case; ß is the same in both.
        request.table_similarity = {{"straße \"z\"", 0.9f}};
        EvidencePack pack = build_schema_evidence(request);
        const ScoredNode* node = find_node(pack, GraphNodeKind::Table, "Straße \"Z\"");
        ASSERT_NE(node, nullptr) << shared;
        EXPECT_EQ(node->node.attributes.at("columns"), expected.at("columns")) << shared;
        const OJson pruned = OJson::parse(pack.pruned_schema_json);
        ASSERT_EQ(pruned.at("tables").size(), 25u) << shared;
        // Ordered JSON objects compare member by member in sequence, so this checks the order of
        // the members as well as their values.
        EXPECT_EQ(pruned.at("tables").back(), expected) << shared;
    }
}

TEST(EvidenceStageOne, SchemaNestedPastTheLimitCountsAsNone) {
    // The root, "tables" and the table object hold `extra`, whose arrays bring
    // the nesting to `containers` in all. Brackets, quotes and backslashes in
    // strings are text, not nesting.
    auto nested = [](int containers, std::string_view text) {
        // The root, the table list and the table object take three levels. For 128 containers that
        // leaves 125 arrays, and for 129 it leaves 126, one past the limit.
        const int arrays = containers - 3;
        return R"({"tables":[{"name":"orders","note":)" + std::string(text) + R"(,"extra":)" +
               std::string(arrays, '[') + std::string(arrays, ']') + R"(,"columns":[{"name":"id"}]}]})";
    };
    struct Case {
        int containers;
        std::string_view text;
        bool read;
    };
    // Each string would upset a count that looked inside it. Counting the openers would push 128
    // over the limit, and counting eight closers would pull 129 under it. In the fourth text the
    // quote after five backslashes is escaped and the one after four ends the string, so runs of
    // backslashes have to be taken in pairs.
    const std::vector<Case> cases = {
        {128, R"("plain")", true},
        {129, R"("plain")", false},
        {128, R"("[[[{{ \" [[ \\")", true},
        {126, R"("\\\\\" ]]]] \\\\")", true},
        {129, R"("[[[{{ \" [[ \\")", false},
        {129, R"("]]]]]]]]")", false},
    };
    for (const Case& c : cases) {
        EvidencePack pack = build_schema_evidence({.question = "orders", .schema_json = nested(c.containers, c.text)});
        // A schema past the limit gives no table nodes, even though the question names its table.
        // It also reports no dropped tables, because nothing was pruned.
        EXPECT_EQ(find_node(pack, GraphNodeKind::Table, "orders") != nullptr, c.read) << c.containers << c.text;
        EXPECT_EQ(pack.dropped_tables.empty(), true);
    }
}

TEST(EvidenceStageOne, CatalogAndPipelineCandidates) {
    EvidenceRequest request{.question = "orders", .schema_json = schema({{"orders", {"id"}}, {"facts", {"id"}}})};
    request.pinned_tables = {"facts"};
    // An empty binding counts as no binding, so the first entry falls back to its name.
    request.catalog_entries = {
        {"ds_orders", "orders", "gold", "s3://b/orders", std::string("")},   // linked through its name
        {"ds_bound", "Weekly", "silver", "s3://b/w", std::string("FACTS")},   // kept through its binding, no exact table
        {"ds_unrelated", "misc", "raw", "s3://b/m", std::nullopt},
        {"ds_orders", "orders_v2", "gold", "s3://b/o2", std::string("orders")},  // same id: replaces, adds its own edge
    };
    request.pipelines = {{"p1", "load orders", std::string("ds_orders")},
                         {"p2", "no output", std::nullopt},
                         {"p3", "other", std::string("ds_unrelated")}};
    EvidencePack pack = build_schema_evidence(request);

    const ScoredNode* dataset = find_node(pack, GraphNodeKind::CatalogDataset, "ds_orders");
    ASSERT_NE(dataset, nullptr);
    // The later entry with the same id supplies the label and attributes, and there is still one
    // node for that id.
    EXPECT_EQ(dataset->node.label, "orders_v2");
    EXPECT_EQ(to_json_text(dataset->node.attributes),
              R"({"layer":"gold","sink_uri":"s3://b/o2","engine_table_binding":"orders"})");
    // A dataset scores by what the question says of its name or of its table.
    EXPECT_FLOAT_EQ(dataset->score, 1.0f);
    EXPECT_EQ(reason_texts(*dataset),
              (std::vector<std::string>{R"({"kind":"catalog_registered"})", R"({"kind":"lexical_match","score":1.0})"}));
    const ScoredNode* bound = find_node(pack, GraphNodeKind::CatalogDataset, "ds_bound");
    ASSERT_NE(bound, nullptr);
    // The word orders says nothing about Weekly or facts, and a registered dataset has a base of
    // 0.6. The dataset takes the 1.0 of its pinned table instead.
    EXPECT_FLOAT_EQ(bound->score, find_node(pack, GraphNodeKind::Table, "facts")->score);
    EXPECT_EQ(find_node(pack, GraphNodeKind::CatalogDataset, "ds_unrelated"), nullptr);
    const ScoredNode* pipeline = find_node(pack, GraphNodeKind::Pipeline, "p1");
    ASSERT_NE(pipeline, nullptr);
    // A pipeline comes in through the dataset it writes: one hop from ds_orders gives 0.7. p2
    // names no output and p3 writes a dataset that was not kept, so neither has a way in.
    EXPECT_EQ(reason_texts(*pipeline), std::vector<std::string>{R"({"kind":"lineage_hop","from":"ds_orders","hops":1})"});
    EXPECT_FLOAT_EQ(pipeline->score, 0.7f);
    EXPECT_EQ(find_node(pack, GraphNodeKind::Pipeline, "p2"), nullptr);
    EXPECT_EQ(find_node(pack, GraphNodeKind::Pipeline, "p3"), nullptr);

    const std::string produces_orders =
        R"({"kind":"pipeline_produces","from":{"kind":"catalog_dataset","id":"ds_orders"},"to":{"kind":"table","id":"orders"},"weight":1.0,"payload":{}})";
    // The edge from ds_orders to orders appears twice, once for each entry with that id. ds_bound
    // has no edge: its binding FACTS passes the kept check without regard to case but is not the
    // exact table name.
    EXPECT_EQ(edge_texts(pack),
              (std::vector<std::string>{
                  produces_orders, produces_orders,
                  R"({"kind":"pipeline_produces","from":{"kind":"pipeline","id":"p1"},"to":{"kind":"catalog_dataset","id":"ds_orders"},"weight":1.0,"payload":{}})"}));
}

// orders -> customers -> regions through inferred keys.
const Tables kChain = {{"orders", {"id", "customer_id", "amount"}},
                       {"customers", {"id", "region_id"}},
                       {"regions", {"id", "region_name"}}};

TEST(EvidenceExpansion, NeighboursEdgesAndLineagePath) {
    EvidenceRequest request{.question = "orders amount", .schema_json = schema(kChain)};
    // The question reaches orders and the pin reaches regions. customers matches neither, so it
    // can come in just as the table between them.
    request.pinned_tables = {"regions"};
    EvidencePack pack = build_schema_evidence(request);

    const ScoredNode* customers = find_node(pack, GraphNodeKind::Table, "customers");
    ASSERT_NE(customers, nullptr);
    EXPECT_EQ(reason_texts(*customers),
              std::vector<std::string>{R"({"kind":"inferred_fk_neighbor","via_column":"customer_id"})"});
    EXPECT_FLOAT_EQ(customers->score, 0.5f);
    // A neighbour added through a key carries no column list, unlike the tables scored in the
    // first stage.
    EXPECT_EQ(to_json_text(customers->node.attributes), "{}");
    // The path search adds a second reason to a table that is already a candidate; it does not
    // create another node for it.
    EXPECT_EQ(reason_texts(*find_node(pack, GraphNodeKind::Table, "regions")),
              (std::vector<std::string>{R"({"kind":"pinned"})", R"({"kind":"lineage_hop","from":"orders","hops":2})"}));
    // The same two joins appear twice. The inferred keys come first, at 0.75 with a reason text,
    // followed by the steps of the path from orders to regions, at 0.7 with the path's length in
    // hops.
    EXPECT_EQ(edge_texts(pack),
              (std::vector<std::string>{
                  R"({"kind":"soft_fk","from":{"kind":"table","id":"orders"},"to":{"kind":"table","id":"customers"},"weight":0.75,"payload":{"from_column":"customer_id","to_column":"id","reason":"column `customer_id` matches `<customer>_id` pattern"}})",
                  R"({"kind":"soft_fk","from":{"kind":"table","id":"customers"},"to":{"kind":"table","id":"regions"},"weight":0.75,"payload":{"from_column":"region_id","to_column":"id","reason":"column `region_id` matches `<region>_id` pattern"}})",
                  R"({"kind":"soft_fk","from":{"kind":"table","id":"orders"},"to":{"kind":"table","id":"customers"},"weight":0.7,"payload":{"from_column":"customer_id","to_column":"id","lineage_path_hops":2}})",
                  R"({"kind":"soft_fk","from":{"kind":"table","id":"customers"},"to":{"kind":"table","id":"regions"},"weight":0.7,"payload":{"from_column":"region_id","to_column":"id","lineage_path_hops":2}})"}));
    EXPECT_NE(pack.schema_summary.find("\nLineage paths (multi-hop FK chains; use the listed join keys):\n"
                                       "- orders \u2192 customers \u2192 regions (orders.customer_id = customers.id; "
                                       "customers.region_id = regions.id)\n"),
              std::string::npos)
        << pack.schema_summary;

    // A budget that cuts the middle of the path drops every edge through it,
    // but the path is still listed while both of its ends are kept.
    request.max_nodes = 2;
    pack = build_schema_evidence(request);
    ASSERT_EQ(pack.nodes.size(), 2u);
    EXPECT_EQ(pack.nodes[1].node.label, "orders");
    EXPECT_TRUE(pack.edges.empty());
    EXPECT_NE(pack.schema_summary.find("- orders \u2192 customers \u2192 regions"), std::string::npos);

    // Cutting the end drops the line.
    request.pinned_tables.clear();
    // Zero does not ask for an empty pack: both ends of the path are still kept, as the summary
    // line shows. The question now names regions, which replaces the pin.
    request.max_nodes = 0;
    request.question = "orders amount regions";
    pack = build_schema_evidence(request);
    EXPECT_NE(pack.schema_summary.find("Lineage paths"), std::string::npos);
    request.max_nodes = 1;
    pack = build_schema_evidence(request);
    EXPECT_EQ(pack.schema_summary.find("Lineage paths"), std::string::npos) << pack.schema_summary;
}

TEST(EvidenceExpansion, MixedCaseTablesGetALowerCaseBridge) {
    Tables tables = {{"Orders", {"id", "customer_id", "amount"}},
                     {"Customers", {"id", "region_id"}},
                     {"Regions", {"id", "region_name"}}};
    EvidenceRequest request{.question = "orders amount", .schema_json = schema(tables)};
    request.pinned_tables = {"Regions"};
    EvidencePack pack = build_schema_evidence(request);

    ASSERT_NE(find_node(pack, GraphNodeKind::Table, "Customers"), nullptr);
    // The path walk works on lower-case names, so its middle step customers does not match the
    // node Customers. A separate bridge node is made for it, and its attribute lists the two ends
    // in the schema's spelling.
    const ScoredNode* bridge = find_node(pack, GraphNodeKind::Table, "customers");
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(to_json_text(bridge->node.attributes), R"({"lineage_bridge_for":["Orders","Regions"]})");
    EXPECT_EQ(reason_texts(*bridge), std::vector<std::string>{R"({"kind":"lineage_hop","from":"Orders","hops":1})"});
    // The bridge is one hop from Orders, which gives 0.7 to the power of 1. Regions, at the far
    // end, records two hops.
    EXPECT_FLOAT_EQ(bridge->score, 0.7f);
    EXPECT_EQ(reason_texts(*find_node(pack, GraphNodeKind::Table, "Regions")).back(),
              R"({"kind":"lineage_hop","from":"Orders","hops":2})");
    // The path edges run between table:orders and table:regions, which are not
    // candidates (the schema writes Orders and Regions), so none survives.
    for (const std::string& e : edge_texts(pack)) EXPECT_EQ(e.find("lineage_path_hops"), std::string::npos) << e;
}

TEST(EvidenceExpansion, LongChainBridgesScoreByPosition) {
    // a - b - c - d - e, joined by keys; a, c and e are stage-1 candidates
    // (pinned), and b, d, f are pulled in by the keys.
    Tables tables = {{"aa", {"id"}}, {"bb", {"id", "aa_id"}}, {"cc", {"id", "bb_id"}},
                     {"dd", {"id", "cc_id"}}, {"ee", {"id", "dd_id"}}, {"ff", {"id", "ee_id"}}};
    EvidenceRequest request{.question = "zzz", .schema_json = schema(tables)};
    // Keys point from the later table to the earlier one, as bb.aa_id points to aa. Paths may
    // follow a key in either direction, which is why aa can be the start of one.
    request.pinned_tables = {"aa", "ee"};
    // Keys are inferred only one join around the question's tables, so cc,
    // two joins from both aa and ee, is in no key: no path crosses it.
    EvidencePack pack = build_schema_evidence(request);
    EXPECT_EQ(pack.schema_summary.find("cc"), std::string::npos) << pack.schema_summary;
    EXPECT_NE(pack.schema_summary.find("- dd \u2192 ee \u2192 ff ("), std::string::npos) << pack.schema_summary;

    // With cc a question table too, every table is one join from one of
    // them: the four-step path aa..ee needs no bridge.
    request.pinned_tables = {"aa", "cc", "ee"};
    pack = build_schema_evidence(request);
    EXPECT_NE(pack.schema_summary.find("- aa \u2192 bb \u2192 cc \u2192 dd \u2192 ee ("), std::string::npos)
        << pack.schema_summary;
    // Five joins apart (aa to ff) is never a path; four (bb to ff) is.
    EXPECT_EQ(pack.schema_summary.find("- aa \u2192 bb \u2192 cc \u2192 dd \u2192 ee \u2192 ff"), std::string::npos);
    EXPECT_NE(pack.schema_summary.find("- bb \u2192 cc \u2192 dd \u2192 ee \u2192 ff ("), std::string::npos);

    // Lineage steps use the graph's walk too.
    LineageAdjacency adjacency = build_lineage_adjacency(infer_foreign_keys(*request.schema_json));
    auto path = lineage_neighbors_of_table(adjacency, "AA", "dd", 4);
    ASSERT_TRUE(path);
    // Each condition is written in the direction of travel, so aa.id stands on the left although
    // the key column belongs to bb. The start is found although it is given as AA.
    EXPECT_EQ(join_with_semicolons(*path), "aa.id = bb.aa_id; bb.id = cc.bb_id; cc.id = dd.cc_id");
    EXPECT_FALSE(lineage_neighbors_of_table(adjacency, "aa", "ff", 4));
    EXPECT_FALSE(lineage_neighbors_of_table(adjacency, "aa", "nowhere", 4));
    // A table reaches itself by an empty path. That differs from no path at all, which is what an
    // unknown table or one beyond the step limit gives.
    EXPECT_EQ(lineage_neighbors_of_table(adjacency, "aa", "aa", 4)->size(), 0u);
}

TEST(EvidenceSelection, BudgetKeepsTheBestAndPinnedFirst) {
    Tables tables;
    EvidenceRequest request{.question = "nothing"};
    for (int i = 0; i < 50; ++i) {
        std::string name = "t" + std::to_string(100 + i);
        tables.push_back({name, {"x"}});
        // Similarity runs from 0.65 for t100 to about 0.944 for t149. Each value is at or above
        // the limit for bringing a table back, so all 50 become candidates, well past the pruner's
        // 24.
        request.table_similarity[name] = 0.65f + 0.006f * static_cast<float>(i);
    }
    request.schema_json = schema(tables);
    EvidencePack pack = build_schema_evidence(request);
    // With no budget set, 48 nodes are kept. The two weakest, t100 and t101, go, which leaves t102
    // last.
    ASSERT_EQ(pack.nodes.size(), 48u);
    EXPECT_EQ(pack.nodes.front().node.label, "t149");
    EXPECT_EQ(pack.nodes.back().node.label, "t102");
    for (std::size_t i = 1; i < pack.nodes.size(); ++i) EXPECT_GT(pack.nodes[i - 1].score, pack.nodes[i].score);

    request.max_nodes = 60;
    EXPECT_EQ(build_schema_evidence(request).nodes.size(), 50u);

    // A pinned table outranks an unpinned one of the same score, whatever their order.
    EvidenceRequest tie{.question = "alpha beta", .schema_json = schema({{"alpha_beta", {"x"}}, {"beta", {"x"}}})};
    // Both tables score 1.0: alpha_beta matches both tokens, and beta is pinned. alpha_beta comes
    // first in the schema, so just the pin can put beta ahead.
    tie.pinned_tables = {"BETA"};
    pack = build_schema_evidence(tie);
    EXPECT_EQ(pack.nodes.front().node.label, "beta");
}

TEST(EvidenceText, StatisticsTopValuesAndEscapes) {
    EvidenceRequest request{.question = "orders status",
                            .schema_json = schema({{"orders", {"status"}}, {"customers", {"name"}}})};
    // 25 nulls in 200 rows is 0.125, exactly halfway between 12% and 13%. The expected text shows
    // 13%, so halves round up.
    records::ColumnSketchSummary status{.column = "status", .ndv_estimate = 4, .null_count = 25, .total_count = 200,
                                        .null_freq = 0.125};
    // Orders matches the kept table without regard to case, and the summary repeats the key as
    // given here. elsewhere matches no kept table and is removed from the pack as well as from the
    // text.
    request.column_sketches = {{"Orders", {status}}, {"elsewhere", {status}}};
    auto freq = [](std::string column, std::vector<records::TopValue> top, double skew) {
        return records::ColumnFreqSummary{.column = std::move(column), .top_values = std::move(top), .skew_ratio = skew};
    };
    // Just the first three top values are printed, so refund is missing. The skew mark starts at
    // 0.5: flag has it and note, with 0.49, does not. empty has no top values and gets no line.
    // Quotes and backslashes inside a value are escaped.
    request.column_freqs = {
        {"orders",
         {freq("status", {{"paid", 160}, {"open", 30}, {"void", 8}, {"refund", 2}}, 0.8),
          freq("note", {{"say \"hi\" \\o/", 3}}, 0.49), freq("flag", {{"y", 5}}, 0.5), freq("empty", {}, 0)}}};
    EvidencePack pack = build_schema_evidence(request);
    EXPECT_EQ(pack.schema_summary,
              "Schema grounding retained 1 table(s): orders. Pruned 1 additional table(s) to keep the prompt focused.\n"
              "\nColumn statistics (sample-derived; ndv = approx distinct, null = NULL fraction):\n"
              "- Orders.status: ndv\u22484, null\u224813% (sample=200)\n"
              "\nTop values (sample-derived; skew = top-1 / non-null):\n"
              "- orders.status: top=[\"paid\":160, \"open\":30, \"void\":8], skew\u224880% [SKEWED]\n"
              "- orders.note: top=[\"say \\\"hi\\\" \\\\o/\":3], skew\u224849%\n"
              "- orders.flag: top=[\"y\":5], skew\u224850% [SKEWED]\n");
    EXPECT_EQ(pack.column_sketches.size(), 1u);
    EXPECT_TRUE(pack.column_sketches.contains("Orders"));

    // Frequency summaries without top values add one line feed and no header.
    request.column_sketches.clear();
    request.column_freqs = {{"orders", {freq("empty", {}, 0)}}};
    pack = build_schema_evidence(request);
    EXPECT_EQ(pack.schema_summary,
              "Schema grounding retained 1 table(s): orders. Pruned 1 additional table(s) to keep the prompt focused.\n");

    // No schema: no pruning, no tables, catalog entries only by a lexical match.
    EvidenceRequest bare{.question = "orders"};
    // Without a schema a dataset has no table to link to. ds1 stays because its name is a word of
    // the question, and ds2 has nothing in its favour.
    bare.catalog_entries = {{"ds1", "orders", "gold", "", std::nullopt}, {"ds2", "misc", "gold", "", std::nullopt}};
    pack = build_schema_evidence(bare);
    EXPECT_EQ(pack.nodes.size(), 1u);
    EXPECT_EQ(pack.schema_summary, "");
    EXPECT_EQ(pack.pruned_schema_json, "");
    EXPECT_TRUE(pack.edges.empty());
}

}  // namespace
}  // namespace korvu

namespace korvu {
namespace {

// A warehouse of 2,000 tables that all hold the same six column names, and a
// few tables the question is about. A shared name held by every table once
// paired each table with every other (millions of keys, gigabytes); the pack
// must still hold the joins among the question's tables and their neighbours.
TEST(EvidenceWarehouse, SharedNamesAcrossThousandsOfTablesKeepTheRealKeys) {
    const std::vector<std::string> shared = {"id", "status", "created_at", "amount", "currency", "region"};
    Tables tables;
    // Each of these tables has one column of its own besides the shared six, and neither its name
    // nor its columns match the question.
    for (int t = 0; t < 2000; ++t) {
        std::vector<std::string> columns = shared;
        columns.push_back("fact" + std::to_string(t) + "_value");
        tables.push_back({"fact" + std::to_string(t), columns});
    }
    // Skips the first shared name, id, because each caller lists id itself and would otherwise
    // have the column twice.
    auto with_shared = [&](std::vector<std::string> own) {
        own.insert(own.end(), shared.begin() + 1, shared.end());
        return own;
    };
    tables.push_back({"customers", with_shared({"id", "email", "segment"})});
    tables.push_back({"orders", with_shared({"id", "customer_id", "warehouse_id", "email"})});
    tables.push_back({"shipments", with_shared({"id", "order_id", "carrier"})});
    // Neither in the question nor sharing a rare name: only the `<stem>_id`
    // rule brings it in.
    tables.push_back({"warehouses", with_shared({"id", "city"})});

    EvidenceRequest request{.question = "orders per customers", .schema_json = schema(tables)};
    EvidencePack pack = build_schema_evidence(request);

    const ScoredNode* warehouses = find_node(pack, GraphNodeKind::Table, "warehouses");
    ASSERT_NE(warehouses, nullptr);
    // orders.warehouse_id makes warehouses a neighbour. The path from customers through orders
    // then reaches it in two hops, which adds the second reason.
    EXPECT_EQ(reason_texts(*warehouses),
              (std::vector<std::string>{R"({"kind":"inferred_fk_neighbor","via_column":"warehouse_id"})",
                                        R"({"kind":"lineage_hop","from":"customers","hops":2})"}));

    struct Key {
        std::string from, from_column, to, to_column;
        float weight;
    };
    const std::vector<Key> expected = {
        {"orders", "customer_id", "customers", "id", 0.75f},
        {"orders", "warehouse_id", "warehouses", "id", 0.75f},
        {"shipments", "order_id", "orders", "id", 0.75f},
    };  // `email` in both tables is an attribute they share, not a key
    std::vector<std::string> got, want;
    for (const GraphEdge& e : pack.edges) {
        // Just inferred keys have a reason in their payload. Path edges are also soft_fk but carry
        // a hop count instead, so this leaves them out.
        if (e.kind != GraphEdgeKind::SoftFk || !e.payload.contains("reason")) continue;
        got.push_back(fmt::format("{}.{}->{}.{}@{}", e.from.id, e.payload["from_column"].get<std::string>(), e.to.id,
                                  e.payload["to_column"].get<std::string>(), e.weight));
    }
    for (const Key& k : expected)
        want.push_back(fmt::format("{}.{}->{}.{}@{}", k.from, k.from_column, k.to, k.to_column, k.weight));
    // Compared as lists, so an additional key, a repeated one or a different order fails too.
    EXPECT_EQ(got, want);
    // The fact tables share six column names with the question's tables, and none of them may
    // enter the pack on that ground.
    for (const ScoredNode& n : pack.nodes) EXPECT_FALSE(n.node.label.starts_with("fact")) << n.node.label;
}

}  // namespace
}  // namespace korvu
