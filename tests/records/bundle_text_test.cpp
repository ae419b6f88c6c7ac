// The context bundle's text, which the run's context hash is taken over, so
// every byte counts: member order, empty lists, escapes, and the number form
// of snippet scores.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/agentic/context_bundle.hpp"

namespace korvu {
namespace {

// The snippet list is the last member but one and the score is the snippet's last, so "}]" follows
// the score directly; the score test relies on it.
ContextBundle bundle_with_score(double score) {
    return ContextBundle{"", "", "", {}, {{"k", "r", "t", score}}, ""};
}

TEST(BundleText, MembersEscapesAndEmptyLists) {
    EXPECT_EQ(to_json_string_context_bundle(ContextBundle{}),
              R"({"catalog_summary":"","schema_json":"","schema_signature":"","dataset_ids":[],"rag_snippets":[],)"
              R"("assembled_at_iso":""})");
    ContextBundle b{"s\x01", "{\"a\":\n1}", "sig", {"d1", "d2"}, {{"catalog_table", "schema::t", "caf\xc3\xa9 / \x7f", 2.5}},
                    "2026-12-17T21:00:00Z"};
    EXPECT_EQ(to_json_string_context_bundle(b),
              "{\"catalog_summary\":\"s\\u0001\",\"schema_json\":\"{\\\"a\\\":\\n1}\",\"schema_signature\":\"sig\","
              "\"dataset_ids\":[\"d1\",\"d2\"],\"rag_snippets\":[{\"source_kind\":\"catalog_table\","
              "\"source_ref\":\"schema::t\",\"text\":\"caf\xc3\xa9 / \x7f\",\"score\":2.5}],"
              "\"assembled_at_iso\":\"2026-12-17T21:00:00Z\"}");
    EXPECT_EQ(to_json_string_context_bundle(ContextBundle{"\b\t\f\r\\\x1f", "", "", {}, {}, ""}).substr(0, 40),
              R"({"catalog_summary":"\b\t\f\r\\\u001f","s)");

    const std::string hash = hash_context_bundle(b);
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hash_context_bundle(b), hash);
    ContextBundle swapped = b;
    swapped.rag_snippets.push_back({"doc", "d", "x", 1});
    ContextBundle other_order = swapped;
    std::swap(other_order.rag_snippets[0], other_order.rag_snippets[1]);
    // Same two snippets, opposite order: the hash must depend on order, so sorting the snippets
    // before hashing would fail here.
    EXPECT_NE(hash_context_bundle(swapped), hash_context_bundle(other_order));
}

TEST(BundleText, ScoreNumberForms) {
    struct Case {
        double score;
        const char* text;
    };
    // Whole numbers keep ".0". Fixed notation holds from 0.00001 up to 1e15; 0.000001 and 1e16
    // already use an exponent, with a plus sign when it is positive. NaN and both infinities write
    // null.
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {12, "12.0"},
        {-3.5, "-3.5"},
        {1500, "1500.0"},
        {12.34, "12.34"},
        {0.00123, "0.00123"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e20, "1.5e+20"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        const std::string text = to_json_string_context_bundle(bundle_with_score(c.score));
        // The closing "}]" makes the match cover the whole number; without it the wanted 0.0 would
        // also be found at the start of 0.00123.
        const std::string want = std::string(R"("score":)") + c.text + "}]";
        EXPECT_NE(text.find(want), std::string::npos) << c.text << " in " << text;
    }
}

}  // namespace
}  // namespace korvu
