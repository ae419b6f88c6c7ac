// Rules suggested from a column profile: the thresholds of each kind, the
// identifiers of the rows they are kept in, and the rule-store documents an
// accepted suggestion becomes.
#include <gtest/gtest.h>

#include "app/governance/dq_suggest.hpp"
#include "app/pipelines/dq_rules.hpp"

namespace korvu {
namespace {

using records::ColumnProfile;
using records::TableProfile;

// The dotted, capitalised name shows up in the expected scopes, rationales and suggested names
// below, so changing it breaks those texts.
TableProfile table_of(std::optional<std::uint64_t> rows, std::vector<ColumnProfile> columns) {
    TableProfile t;
    t.name = "Sales.Orders";
    t.row_count_estimate = rows;
    t.columns = std::move(columns);
    return t;
}

// Statistics stay unset here, so a test gets only the kinds whose statistics it fills in itself.
ColumnProfile column(std::string name, std::string type = "VARCHAR") {
    ColumnProfile c;
    c.name = std::move(name);
    c.data_type = std::move(type);
    return c;
}

std::vector<std::string> kinds_of(const std::vector<DqRuleSuggestionDraft>& drafts) {
    std::vector<std::string> out;
    for (const auto& d : drafts) out.push_back(d.expectation);
    return out;
}

TEST(DqSuggest, UniqueThreshold) {
    struct Case {
        std::uint64_t distinct;
        std::optional<std::uint64_t> rows;
        std::optional<double> confidence;  // none: no unique suggestion
    };
    // The ratio of distinct values to rows decides. 99/100 = 0.99 is just enough and gives 0.8,
    // 989/1000 = 0.989 is not, and a ratio of 1 gives about 0.95. An estimate of 0 distinct
    // values, a row count of 0 or no row count gives no suggestion.
    const Case cases[] = {
        {99, 100, 0.8},
        {989, 1000, std::nullopt},
        {100, 100, 0.9500000000000002},
        {150, 100, 0.9500000000000002},  // an estimate above the row count caps at 1
        {0, 100, std::nullopt},
        {5, 0, std::nullopt},
        {5, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto col = column("id", "BIGINT");
        col.distinct_estimate = c.distinct;
        auto drafts = suggest_dq_rules("ds", table_of(c.rows, {col}));
        SCOPED_TRACE(testing::Message() << c.distinct << "/" << (c.rows ? std::to_string(*c.rows) : "none"));
        if (!c.confidence) {
            EXPECT_TRUE(drafts.empty());
            continue;
        }
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].expectation, "unique");
        // EXPECT_DOUBLE_EQ accepts a difference of up to 4 ULPs, so the last digits of the
        // confidence need not match exactly.
        EXPECT_DOUBLE_EQ(drafts[0].confidence, *c.confidence);
    }
}

TEST(DqSuggest, ClosedDomainNeedsTwentyOrFewerValuesAllSeen) {
    struct Case {
        std::uint64_t distinct;
        std::size_t top_values;
        std::string type;
        bool suggested;
    };
    const Case cases[] = {
        {20, 20, "VARCHAR", true},
        {21, 21, "VARCHAR", false},
        {3, 2, "VARCHAR", false},   // fewer top values than the estimate
        {3, 3, "INTEGER", false},   // numeric types get no closed domain
        {3, 3, "INTERVAL", false},  // nor does a type that merely contains "int"
        {3, 4, "TEXT", true},
    };
    for (const auto& c : cases) {
        auto col = column("status", c.type);
        col.distinct_estimate = c.distinct;
        // The leading space is deliberate: the first value is compared below as " v0", which would
        // fail if values were trimmed on the way into the rule.
        for (std::size_t i = 0; i < c.top_values; ++i) col.top_values.push_back({" v" + std::to_string(i), {}});
        // With 1000 rows the distinct ratio stays at 0.021 or less, far under the unique
        // threshold, so no unique draft can take the place of drafts[0].
        auto drafts = suggest_dq_rules("ds", table_of(1000, {col}));
        SCOPED_TRACE(testing::Message() << c.distinct << " " << c.top_values << " " << c.type);
        auto kinds = kinds_of(drafts);
        EXPECT_EQ(std::ranges::count(kinds, "accepted_values"), c.suggested ? 1 : 0);
        if (c.suggested) {
            const Json rule = Json::parse(drafts[0].rule_json);
            // The list holds the top values actually seen, not as many as the estimate: 3 distinct
            // with 4 top values gives 4 entries.
            EXPECT_EQ(rule["expectations"][0]["values"].size(), c.top_values);
            EXPECT_EQ(rule["expectations"][0]["values"][0], " v0");  // kept untrimmed
        }
    }
}

TEST(DqSuggest, ShapesOfTopValues) {
    struct Case {
        std::vector<std::string> values;
        std::optional<std::string> shape;
    };
    // Every top value must have the same shape, so one email next to one UUID gives nothing.
    // Spaces around an email are ignored and UUID digits may be in either case. The last three
    // cases fail on an empty local part, a domain that starts with a dot and one that ends with a
    // dot.
    const Case cases[] = {
        {{"a@b.co", " x.y@mail.example.org "}, "email"},
        {{"123e4567-e89b-12d3-a456-426614174000", "123E4567-E89B-12D3-A456-426614174000"}, "uuid"},
        {{"a@b.co", "123e4567-e89b-12d3-a456-426614174000"}, std::nullopt},
        {{"@b.co"}, std::nullopt},
        {{"a@.bco"}, std::nullopt},
        {{"a@b.co."}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto col = column("contact");
        for (const auto& v : c.values) col.top_values.push_back({v, {}});
        auto drafts = suggest_dq_rules("ds", table_of(10, {col}));
        SCOPED_TRACE(c.values[0]);
        if (!c.shape) {
            EXPECT_TRUE(drafts.empty());
            continue;
        }
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].expectation, "regex");
        EXPECT_EQ(drafts[0].suggested_name, "Sales.Orders.contact matches " + *c.shape + " pattern");
    }
}

TEST(DqSuggest, BetweenWidensTheObservedRangeAndOrdersByConfidence) {
    auto amount = column("amount", "DOUBLE");
    amount.null_rate = 0.0;
    // The slack is 10% of the range's width: 100 - 0 = 100 gives 10 on each side, hence the bounds
    // -10 and 110 expected below.
    amount.numeric_summary = records::NumericSummary{0.0, 100.0, std::nullopt};
    auto id = column("id", "BIGINT");
    id.distinct_estimate = 10;
    auto huge = column("huge", "DOUBLE");
    // The width, 1.7e308 + 1.7e308 = 3.4e308, is beyond the largest double (about 1.8e308), so the
    // slack and both widened bounds become infinite.
    huge.numeric_summary = records::NumericSummary{-1.7e308, 1.7e308, std::nullopt};
    auto drafts = suggest_dq_rules("ds", table_of(10, {amount, id, huge}));
    // Drafts are sorted by confidence, not by column: unique comes first although `id` is the
    // second column. The checks below rely on `amount` coming before `huge` among the two between
    // drafts.
    ASSERT_EQ(kinds_of(drafts), (std::vector<std::string>{"unique", "not_null", "between", "between"}));
    EXPECT_EQ(drafts[2].column_name, "amount");
    // The rationale quotes the observed range with three decimals, while the rule itself carries
    // the widened bounds.
    EXPECT_EQ(drafts[2].rationale,
              "`Sales.Orders.amount` numeric range 0.000..=100.000 (suggested bounds include 10% slack).");
    EXPECT_EQ(drafts[2].rule_json,
              R"({"scope":"Sales.Orders","expectations":[{"id":"expect_amount_between","expectation":"between",)"
              R"("column":"amount","min":-10.0,"max":110.0}]})");
    // A widened bound past the double range is written as null.
    EXPECT_EQ(drafts[3].rule_json.find(R"("min":null,"max":null)") != std::string::npos, true) << drafts[3].rule_json;
}

// An id is a readable lower-case slug followed by eight hex digits. The slug alone is ambiguous,
// because "Order Id" and "order_id" both become order_id, so the digits have to tell such columns,
// and datasets, apart.
TEST(DqSuggest, IdentifiersKeepDatasetsAndColumnsApart) {
    const std::string a = dq_suggestion_id("ds_a", "Sales.Orders", "Order Id", "unique");
    EXPECT_TRUE(a.starts_with("suggest_sales_orders_order_id_unique_")) << a;
    const std::string tail = a.substr(a.rfind('_') + 1);
    EXPECT_EQ(tail.size(), 8u);
    EXPECT_EQ(tail.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same input must give the same id, otherwise suggesting again would add new rows instead
    // of refreshing the stored ones.
    EXPECT_EQ(a, dq_suggestion_id("ds_a", "Sales.Orders", "Order Id", "unique"));
    EXPECT_NE(a, dq_suggestion_id("ds_b", "Sales.Orders", "Order Id", "unique"));
    // Same slug, different column: two rows, not one taking over the other.
    EXPECT_NE(a, dq_suggestion_id("ds_a", "Sales.Orders", "order_id", "unique"));
    // The two UTF-8 bytes of the accented letter leave a single underscore; the second one is the
    // separator before the kind.
    EXPECT_TRUE(dq_suggestion_id("d", "T", "caf\u00e9", "regex").starts_with("suggest_t_caf__regex_"));
}

// Sets just the id and the rule text. The id is needed because refusals quote it, as in
// "suggestion s1: ...".
DqRuleSuggestionDraft draft_with(const std::string& expectation_json) {
    DqRuleSuggestionDraft d;
    d.id = "s1";
    d.rule_json = R"({"scope":"t","expectations":[)" + expectation_json + "]}";
    return d;
}

TEST(DqSuggest, AcceptedDocumentsPassTheRuleStoreCheck) {
    struct Case {
        std::string expectation;
        std::string expected;  // the stored document's distinctive part, or the refusal
        bool accepted;
    };
    // Names and values are quoted for SQL by doubling: a"b becomes "a""b" and it's becomes
    // 'it''s'. The backslashes in the expected texts are there because the SQL sits inside a JSON
    // string. A null bound drops its half of the WHERE clause, and with both bounds null the rule
    // is refused.
    const Case cases[] = {
        {R"({"id":"expect_id_not_null","expectation":"not_null","column":"id"})", R"("expectation": "not_null")", true},
        {R"({"id":"expect_id_unique","expectation":"unique","column":"id"})", R"("expectation": "unique")", true},
        {R"({"id":"e","expectation":"between","column":"a\"b","min":-1.5,"max":10.0})",
         R"(WHERE \"a\"\"b\" < -1.5 OR \"a\"\"b\" > 10)", true},
        {R"({"id":"e","expectation":"between","column":"x","min":null,"max":3.0})", R"(WHERE \"x\" > 3)", true},
        {R"({"id":"e","expectation":"accepted_values","column":"s","values":["it's"," b"]})",
         R"(NOT IN ('it''s', ' b'))", true},
        {R"({"id":"e","expectation":"regex","column":"s","pattern":"^a$"})",
         "suggestion s1: regex rules are not supported by the rule store", false},
        {R"({"id":"e","expectation":"between","column":"x","min":null,"max":null})",
         "suggestion s1: between rule has no finite bound", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expectation);
        auto doc = dq_rule_document_for_suggestion(draft_with(c.expectation));
        if (!c.accepted) {
            ASSERT_FALSE(doc);
            EXPECT_EQ(doc.error().message(), c.expected);
            continue;
        }
        ASSERT_TRUE(doc) << doc.error().message();
        // The expected fragment is looked for in the text this check returns, not in the document
        // passed in, so each accepted kind has to survive both steps.
        auto stored = validate_dq_rule_payload(*doc);
        ASSERT_TRUE(stored) << stored.error().message();
        EXPECT_NE(stored->find(c.expected), std::string::npos) << *stored;
    }
}

}  // namespace
}  // namespace korvu
