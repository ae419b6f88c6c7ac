/*
 * Checks the path from a contract document to a validated column mapping.
 * contract_schema_columns() turns the JSON text into ContractColumn targets,
 * suggest_column_mappings() proposes one entry per target from the source names, and
 * validate_mapping_entries() judges entries against the same kind of target list. Bad input is not
 * thrown back at the caller: an unusable schema gives an empty list, a target without a source
 * gives an entry with an empty src, and faults in a mapping come back as lists of errors and
 * warnings.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/util/column_mapping.hpp"

namespace korvu {
namespace {

TEST(ColumnMapping, ContractColumnsSkipWhatTheyCannotUse) {
    EXPECT_TRUE(contract_schema_columns("not json").empty());
    // The schema must be an array of objects; a single object is not accepted in its place.
    EXPECT_TRUE(contract_schema_columns(R"({"schema":{"properties":[{"name":"a"}]}})").empty());
    EXPECT_TRUE(contract_schema_columns(R"([1,2])").empty());

    // Only id, d and the second id survive: the property without a name, the properties given as
    // an object and the bare 7 are skipped. A wrongly typed field does not drop its column: "yes"
    // counts as not required, and the logicalType 5 as none.
    auto cols = contract_schema_columns(R"({"schema":[
        {"properties":[{"name":"id","required":"yes"},{"logicalType":"date"},{"name":"d","logicalType":"date","required":true}]},
        {"properties":{"name":"skipped"}},
        7,
        {"properties":[{"name":"id","logicalType":5}]}]})");
    ASSERT_EQ(cols.size(), 3u);
    EXPECT_EQ(cols[0].name, "id");
    EXPECT_FALSE(cols[0].required);
    EXPECT_EQ(cols[0].logical_type, std::nullopt);
    EXPECT_EQ(cols[1].name, "d");
    EXPECT_EQ(cols[1].logical_type, "date");
    EXPECT_TRUE(cols[1].required);
    EXPECT_EQ(cols[2].name, "id");  // duplicates across schema objects stay
}

TEST(ColumnMapping, SuggestionsPreferExactThenCanonical) {
    const std::vector<ContractColumn> targets = {
        {"customer_id", std::nullopt, false},
        {"order_date", "date", true},
        {"___", std::nullopt, false},
    };
    // The inexact spelling comes first in the list, yet the exact one wins, so order among the
    // sources does not beat an exact match.
    auto exact = suggest_column_mappings({"Customer_ID", "customer_id"}, targets);
    ASSERT_EQ(exact.size(), 3u);
    EXPECT_EQ(exact[0].src, "customer_id");
    EXPECT_EQ(exact[0].confidence, 1.0);
    EXPECT_EQ(exact[0].rationale, "exact name match");
    EXPECT_EQ(exact[0].expr, std::nullopt);
    // No source: empty src, but cast and nullable still come from the target.
    EXPECT_EQ(exact[1].src, "");
    EXPECT_EQ(exact[1].cast, "date");
    // nullable is the opposite of the target's required flag, with or without a source.
    EXPECT_FALSE(exact[1].nullable);
    EXPECT_EQ(exact[1].rationale, "no source match");
    EXPECT_EQ(exact[2].rationale, "no source match");

    // The canonical key ignores case and separators, so "Order-Date" meets order_date. "_" and
    // "___" both shrink to an empty key, which must not count as a match.
    auto canon = suggest_column_mappings({"CUSTOMER ID", "Order-Date", "_"}, targets);
    EXPECT_EQ(canon[0].src, "CUSTOMER ID");
    EXPECT_EQ(canon[0].expr, "CUSTOMER ID");
    EXPECT_EQ(canon[0].confidence, 0.9);
    EXPECT_EQ(canon[0].rationale, "canonical-name match (CUSTOMER ID \u2192 customer_id)");
    EXPECT_EQ(canon[1].cast, "date");
    EXPECT_FALSE(canon[1].nullable);
    // A target whose key is empty never matches canonically.
    EXPECT_EQ(canon[2].src, "");
    EXPECT_EQ(canon[2].confidence, 0.0);

    // The first 120 bytes end at the colon after "rationale", so this checks key order and values
    // up to the confidence and leaves out the text with the arrow.
    EXPECT_EQ(to_json_text(mapping_entries_json(canon)).substr(0, 120),
              std::string(R"([{"src":"CUSTOMER ID","tgt":"customer_id","expr":"CUSTOMER ID","cast":null,"nullable":true,)"
                          R"("confidence":0.9,"rationale":"canonical-name match (CUSTOMER ID )")
                  .substr(0, 120));
    EXPECT_EQ(to_json_text(mapping_entries_json(suggest_column_mappings({"a"}, {}))), "[]");
    EXPECT_EQ(to_json_text(mapping_entry_json(exact[2])),
              R"({"src":"","tgt":"___","expr":null,"cast":null,"nullable":true,"confidence":0.0,"rationale":"no source match"})");
}

TEST(ColumnMapping, ValidationErrorsAndWarningsInOrder) {
    const std::vector<ContractColumn> targets = {{"a", std::nullopt, false}, {"b", std::nullopt, true}};
    auto entry = [](std::string src, std::string tgt, std::optional<std::string> expr = std::nullopt) {
        MappingEntry e;
        e.src = std::move(src);
        e.tgt = std::move(tgt);
        e.expr = std::move(expr);
        return e;
    };
    struct Case {
        std::vector<MappingEntry> entries;
        std::vector<std::string> errors, warnings;
    };
    // Each further entry for a target adds its own error, so three entries for `a` give two. Entry
    // numbers start at 0. An empty `tgt` is both an error and an unknown-column warning. A blank
    // `src` is fine when `expr` has text, and an `expr` of spaces counts as missing.
    const std::vector<Case> cases = {
        {{entry("x", "a"), entry("y", "a"), entry("z", "a")},
         {"required target column `b` is not mapped", "target column `a` is mapped more than once",
          "target column `a` is mapped more than once"},
         {}},
        {{entry("x", "b"), entry("a", "a"), entry("p", "a"), entry("", "")},
         {"entry 3: `src` is empty and `expr` is not provided", "entry 3: `tgt` is empty",
          "target column `a` is mapped more than once"},
         {"target column `` is not defined in the contract schema"}},
        {{entry("  ", "b", "upper(name)")}, {}, {}},
        {{entry("  ", "b", "  ")}, {"entry 0: `src` is empty and `expr` is not provided"}, {}},
    };
    for (const auto& c : cases) {
        auto r = validate_mapping_entries(c.entries, targets);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.warnings, c.warnings);
        // Warnings alone never clear ok.
        EXPECT_EQ(r.ok, c.errors.empty());
    }

    // Only targets outside the contract, none required: ok with one warning each.
    auto r = validate_mapping_entries({entry("x", "q"), entry("y", "r")}, {{"a", std::nullopt, false}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.warnings.size(), 2u);
}

}  // namespace
}  // namespace korvu
