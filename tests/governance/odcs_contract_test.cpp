/*
 * Checks how a contract's JSON text becomes a typed contract, and how each kind of bad input is
 * reported. The text has to parse as JSON, then satisfy the base schema, then the schema of the
 * `korvudb_` custom properties, and the start of the error message tells which step refused it.
 * Most tests build a small valid contract, splice one change into it and look at the resulting
 * text. The rest call the helpers directly: the extension value decoders, the version parser and
 * the builder of the embedding text.
 */
#include <string>
#include <fmt/format.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/governance/odcs_contract.hpp"

namespace korvu {
namespace {

// A valid contract with the given customProperties entries (a JSON array text).
std::string contract(const std::string& custom_properties = "[]", const std::string& extra = "") {
    // Both arguments are pasted in as raw JSON. `extra` goes between two members, so it must be
    // empty or start with a comma, as in ,"domain":"sales".
    return R"({"apiVersion":"v3.0.2","kind":"DataContract","id":"c1","name":"orders","version":"1.2.0",)"
           R"("status":"active")" + extra + R"(,"customProperties":)" + custom_properties + "}";
}

// Gives "<ok>" for a contract that passes, so success and failure can be compared as plain
// strings.
std::string error_text(std::string_view text, bool require) {
    auto r = parse_odcs_contract(text, require);
    return r ? std::string("<ok>") : odcs_error_text(r.error());
}

// The `owner` entry lacks the `korvudb_` prefix and must pass through without being taken for an
// extension.
TEST(OdcsContract, ReadsIdentityAndExtensions) {
    auto r = parse_odcs_contract(
        contract(R"([{"property":"korvudb_dataset_uri","value":"duckdb://a"},)"
                 R"({"property":"korvudb_drift_policy","value":{"on_breaking":"block","on_compatible":"auto_bump"}},)"
                 R"({"property":"korvudb_consumption_threshold","value":{"min_row_count":10}},)"
                 R"({"property":"korvudb_visualization","value":{"metrics":["revenue"],"chart":"line"}},)"
                 R"({"property":"owner","value":"team"},)"
                 R"({"property":"korvudb_dataset_uri","value":"duckdb://b"}])"),
        true);
    ASSERT_TRUE(r) << odcs_error_text(r.error());
    EXPECT_EQ(r->id, "c1");
    EXPECT_EQ(r->name, "orders");
    EXPECT_EQ(r->version, "1.2.0");
    EXPECT_EQ(r->status, "active");
    EXPECT_EQ(r->dataset_uri, "duckdb://b");  // the later entry wins
    EXPECT_EQ(drift_policy_to_json(*r), R"({"on_breaking":"block","on_compatible":"auto_bump"})");
    // Only min_row_count was given; the other members are still written, as null, so the stored
    // form always has the same four.
    EXPECT_EQ(consumption_threshold_to_json(*r),
              R"({"min_quality_pass_ratio":null,"max_freshness_minutes":null,"required_provenance":null,"min_row_count":10})");
    ASSERT_TRUE(r->visualization);
    EXPECT_EQ(r->visualization->chart, "line");
    EXPECT_EQ(r->document["id"], "c1");
}

TEST(OdcsContract, ValidationFailures) {
    struct Case {
        std::string text;
        bool require;
        std::string prefix;
    };
    // The version is shortened by searching one copy of the contract and editing another, which
    // works because both calls build the same text. The policy "auto_bump" is refused for
    // on_breaking although on_compatible takes it. The last contract is otherwise valid and fails
    // only because the dataset URI is required there.
    const std::vector<Case> cases = {
        {"{not json", false, "invalid ODCS JSON: "},
        {R"({"kind":"DataContract","id":"c","name":"n","version":"1.0.0","status":"live"})", false,
         "ODCS validation failed: "},
        {contract("[]").replace(contract("[]").find("1.2.0"), 5, "1.2"), false, "ODCS validation failed: "},
        {contract(R"([{"property":"korvudb_drift_policy","value":{"on_breaking":"auto_bump","on_compatible":"warn"}}])"),
         false, "Korvudb extension validation failed: "},
        {contract(R"([{"property":"korvudb_consumption_threshold","value":{"min_quality_pass_ratio":1.5}}])"), false,
         "Korvudb extension validation failed: "},
        {contract(R"([{"property":"korvudb_visualization","value":{"chart":"pie"}}])"), false,
         "Korvudb extension validation failed: "},
        {contract(R"([{"property":"korvudb_dataset_uri","value":""}])"), false, "Korvudb extension validation failed: "},
        {contract(), true, "missing required Korvudb extension: korvudb_dataset_uri"},
    };
    for (const auto& c : cases) EXPECT_TRUE(error_text(c.text, c.require).starts_with(c.prefix)) << c.text << "\n" << error_text(c.text, c.require);

    // Both violations of one document are listed together.
    const std::string both =
        error_text(R"({"kind":"DataContract","id":"c","name":"n","version":"1.0.0","status":"live"})", false);
    // This document lacks apiVersion and has an unknown status. Finding both the first name and
    // the "; " separator shows that validation does not stop at the first violation.
    EXPECT_NE(both.find("apiVersion"), std::string::npos) << both;
    EXPECT_NE(both.find("; "), std::string::npos) << both;
}

// Each member of the profile is typed; what the standard adds beyond it passes.
TEST(OdcsContract, ProfileMembers) {
    // Each entry is pasted into a valid contract, so a failure can come only from that member.
    // Unknown members such as x_unknown and vendorKey pass, while known ones are checked for type
    // and for the fields they need, for example a server without a type or a column with an empty
    // name.
    const struct {
        const char* extra;
        const char* violation;  //!< a path the failure names, or nullptr when the contract passes
    } cases[] = {
        {R"(,"x_unknown":{"any":[1]},"tags":["a","b"],"domain":"sales","tenant":"t","dataProduct":"p")", nullptr},
        {R"(,"tags":["a",1])", "tags"},
        {R"(,"servers":[{"server":"prod","type":"postgres","location":"x","vendorKey":1}])", nullptr},
        {R"(,"servers":[{"server":"prod"}])", "servers"},
        {R"(,"schema":[{"name":"orders","properties":[{"name":"id","primaryKey":true,"examples":[1,"a"]}],)"
         R"("quality":[{"rule":"not_null","severity":"error"}]}])", nullptr},
        {R"(,"schema":[{"physicalName":"orders"}])", "schema"},
        {R"(,"schema":[{"name":"orders","properties":[{"name":""}]}])", "properties"},
        {R"(,"schema":[{"name":"orders","properties":[{"name":"id","required":"yes"}]}])", "required"},
        {R"(,"schema":[{"name":"orders","quality":[{"dimension":7}]}])", "quality"},
        {R"(,"quality":[{"ruleRef":["x"]}])", "quality"},
        {R"(,"roles":[{"access":"read"}])", "roles"},
        {R"(,"team":[{"username":"ann","dateIn":"2024-01-01"}],"support":[{"channel":"#data","url":"https://x"}])", nullptr},
        {R"(,"support":[{"tool":5}])", "support"},
        {R"(,"slaDefaultElement":"orders.ts","slaProperties":[{"property":"latency","value":4,"valueExt":{"a":1},"unit":"d"}])",
         nullptr},
        {R"(,"slaProperties":[{"value":4}])", "slaProperties"},
        {R"(,"price":{"priceAmount":9.5,"priceCurrency":"EUR","priceUnit":"GB"})", nullptr},
        {R"(,"price":{"priceAmount":"9.5"})", "price"},
    };
    for (const auto& c : cases) {
        const std::string text = error_text(contract("[]", c.extra), false);
        if (!c.violation) {
            EXPECT_EQ(text, "<ok>") << c.extra;
            continue;
        }
        EXPECT_TRUE(text.starts_with("ODCS validation failed: ")) << c.extra << "\n" << text;
        // The path is searched for as a substring, so it need only name the offending member, not
        // its full position.
        EXPECT_NE(text.find(c.violation), std::string::npos) << c.extra << "\n" << text;
    }
}

TEST(OdcsContract, VersionPatternAndDriftPolicyShape) {
    EXPECT_EQ(error_text(contract(), false), "<ok>");
    std::string short_version = contract();
    short_version.replace(short_version.find("1.2.0"), 5, "1.0");
    EXPECT_TRUE(error_text(short_version, false).starts_with("ODCS validation failed: "));
    // A drift policy needs both members and takes no others: leaving out on_compatible or adding
    // "x" fails. An extension name the schema does not know is accepted with whatever value it
    // has, so contracts with newer hints still load.
    const struct {
        const char* properties;
        bool ok;
    } cases[] = {
        {R"([{"property":"korvudb_drift_policy","value":{"on_breaking":"block"}}])", false},
        {R"([{"property":"korvudb_drift_policy","value":{"on_breaking":"block","on_compatible":"warn","x":1}}])", false},
        {R"([{"property":"korvudb_drift_policy","value":{"on_breaking":"block","on_compatible":"warn"}},)"
         R"({"property":"korvudb_future_hint","value":{"anything":true}}])",
         true},
    };
    for (const auto& c : cases) {
        const std::string text = error_text(contract(c.properties), false);
        if (c.ok)
            EXPECT_EQ(text, "<ok>") << c.properties;
        else
            EXPECT_TRUE(text.starts_with("Korvudb extension validation failed: ")) << c.properties << "\n" << text;
    }
}

// The two fixed schemas compile, and are made once for the process.
TEST(OdcsContract, FixedSchemasCompile) {
    // Checked on its own so that a broken schema shows its own error here, apart from the contract
    // tests that depend on it.
    ASSERT_TRUE(odcs_v3_schema()) << odcs_v3_schema().error();
    ASSERT_TRUE(odcs_ext_schema()) << odcs_ext_schema().error();
    EXPECT_EQ(&odcs_v3_schema(), &odcs_v3_schema());
}

TEST(OdcsContract, ExtensionEntriesThatDoNotCount) {
    // The prefix is matched exactly, with its underscore and in lower case, so the first two names
    // are ignored. An entry without a value counts as not given, whereas an explicit null is kept,
    // as korvudb_note shows further down.
    auto r = parse_odcs_contract(
        contract(R"([{"property":"korvudbX_uri","value":"a"},{"property":"KORVUDB_dataset_uri","value":"b"},)"
                 R"({"property":"korvudb_dataset_uri"},{"property":"korvudb_note","value":null}])"),
        false);
    ASSERT_TRUE(r) << odcs_error_text(r.error());
    // Without the `require` flag an absent dataset URI is no error and reads as an empty string.
    EXPECT_EQ(r->dataset_uri, "");
    EXPECT_EQ(r->status, "active");
    EXPECT_FALSE(drift_policy_to_json(*r));
    EXPECT_FALSE(consumption_threshold_to_json(*r));
    EXPECT_EQ(extension_custom_properties(r->document).dump(), R"({"korvudb_note":null})");
    // customProperties must be an array; an object in its place yields no extensions.
    EXPECT_EQ(extension_custom_properties(Json::parse(R"({"customProperties":{}})")).dump(), "{}");
}

TEST(OdcsContract, ExtensionValueDecoders) {
    // A policy may be written as a plain string or as an object with that one name and a null
    // value, so {"warn":null} is accepted. A non-null value, a second name or an unknown word such
    // as "stop" is refused.
    EXPECT_TRUE(drift_policy_from_value(Json::parse(R"({"on_breaking":{"warn":null},"on_compatible":"propose"})")));
    EXPECT_FALSE(drift_policy_from_value(Json::parse(R"({"on_breaking":"block"})")));
    EXPECT_FALSE(drift_policy_from_value(Json::parse(R"({"on_breaking":{"warn":1},"on_compatible":"propose"})")));
    EXPECT_FALSE(drift_policy_from_value(Json::parse(R"({"on_breaking":{"warn":null,"block":null},"on_compatible":"warn"})")));
    EXPECT_FALSE(drift_policy_from_value(Json::parse(R"({"on_breaking":"stop","on_compatible":"warn"})")));
    // Numbers are not read from strings, so "10" is refused, but the integer 1 below is accepted
    // as the ratio 1.0.
    EXPECT_FALSE(consumption_threshold_from_value(Json::parse(R"({"min_row_count":"10"})")));
    auto t = consumption_threshold_from_value(Json::parse(R"({"min_quality_pass_ratio":1,"required_provenance":true})"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->min_quality_pass_ratio, 1.0);
    EXPECT_EQ(t->required_provenance, true);
    EXPECT_FALSE(visualization_hint_from_value(Json::parse(R"({"metrics":[1]})")));
}

TEST(OdcsContract, SemverTriples) {
    struct Case {
        std::string text;
        std::string expect;  // "a.b.c" or the error text
    };
    // The count of parts is checked first, then major, minor and patch in turn, and the first bad
    // one is named. Each part must fit 32 unsigned bits: 4294967295 passes and 4294967296 does
    // not. Leading zeros and a plus sign are accepted, but spaces, a minus sign, a "v" and an
    // empty part are not.
    const std::vector<Case> cases = {
        {"1.2.3", "1.2.3"},
        {"01.2.+3", "1.2.3"},
        {"4294967295.0.0", "4294967295.0.0"},
        {"1.2", "not a semver triple: 1.2"},
        {"1.2.3.4", "not a semver triple: 1.2.3.4"},
        {"v1.2.3", "bad major"},
        {" 1.2.3", "bad major"},
        {"+.2.3", "bad major"},
        {"1..3", "bad minor"},
        {"1.-2.3", "bad minor"},
        {"1.2.4294967296", "bad patch"},
        {"1.2.3 ", "bad patch"},
    };
    for (const auto& c : cases) {
        auto r = parse_semver_triple(c.text);
        std::string got = r ? fmt::format("{}.{}.{}", (*r)[0], (*r)[1], (*r)[2]) : r.error().message();
        EXPECT_EQ(got, c.expect) << c.text;
    }
}

TEST(OdcsContract, EmbeddingText) {
    // The text starts with the name and the dataset, followed by the domain and the description's
    // texts.
    EXPECT_EQ(contract_embedding_text("orders", "ds_orders", R"({"domain":"sales","description":{"usage":"daily"}})"),
              "orders ds_orders domain=sales daily");
    // Description parts come out as purpose, usage, limitations whatever their order in the
    // document, and a domain that is not a string is skipped.
    EXPECT_EQ(contract_embedding_text("orders", "ds_orders",
                                      R"({"description":{"limitations":"L","purpose":"P","usage":"U"},"domain":7})"),
              "orders ds_orders P U L");
    // Text that does not parse is no error here: the result falls back to the name and the
    // dataset.
    EXPECT_EQ(contract_embedding_text("orders", "ds_orders", "not json"), "orders ds_orders");
}

}  // namespace
}  // namespace korvu
