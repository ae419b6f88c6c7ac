// Input records read back from JSON: open and closed forms, the one record
// with two spellings of its keys, enumerations by text, the publish
// target's checks in their order, and the random identifiers.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/records/identifiers.hpp"
#include "app/records/input_forms.hpp"
#include "app/records/json_text.hpp"

namespace korvu::records {
namespace {

TEST(InputForms, UnknownKeysAreSkippedOrRefusedByRecord) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // Each of the three lambdas turns a read into a plain string, the error text or "" on success,
    // so that one EXPECT_EQ covers both outcomes.
    auto sink = [](std::string_view t) { auto r = decode_text<SinkProfileInput>(t); return r ? std::string() : r.error(); };
    auto threshold = [](std::string_view t) {
        auto r = decode_text<ConsumptionThreshold>(t);
        return r ? std::string() : r.error();
    };
    auto drift = [](std::string_view t) { auto r = decode_text<DriftPolicy>(t); return r ? std::string() : r.error(); };
    EXPECT_EQ(sink(R"({"profileId":"p","name":"n","landingPrefix":"l","curatedPrefix":"c","createdAt":"t"})"), "");
    // This record skips unknown keys, so the misspelt profile_id is passed over and what is
    // reported is the absent profileId. It is noticed at the closing brace, column 69, once no
    // more keys can follow.
    EXPECT_EQ(sink(R"({"profile_id":"p","name":"n","landingPrefix":"l","curatedPrefix":"c"})"),
              "missing field `profileId` at line 1 column 69");
    // This record is closed: the unknown key itself is the error. Faults in a key are placed just
    // past its closing quote, here at the colon in column 12.
    EXPECT_EQ(threshold(R"({"min_rows":5})"),
              "unknown field `min_rows`, expected one of `min_quality_pass_ratio`, `max_freshness_minutes`, "
              "`required_provenance`, `min_row_count` at line 1 column 12");
    EXPECT_EQ(threshold(R"({"min_row_count":5})"), "");
    // A variant may be written as plain text or as an object with the variant as its one key and
    // null as the value.
    EXPECT_EQ(drift(R"({"on_breaking":"block","on_compatible":{"auto_bump":null}})"), "");
    // Variant names match by exact case. A fault in a value is placed at the value's last byte,
    // here the closing quote of "Warn" in column 21.
    EXPECT_EQ(drift(R"({"on_breaking":"Warn","on_compatible":"warn"})"),
              "unknown variant `Warn`, expected one of `block`, `propose`, `warn`, `auto_bump` at line 1 column 21");
    EXPECT_EQ(drift(R"({"on_breaking":"warn","on_compatible":"auto-bump"})"),
              "unknown variant `auto-bump`, expected one of `block`, `propose`, `warn`, `auto_bump` at line 1 column 49");
    // Decoding from a Json value instead of text gives the same message without a position.
    EXPECT_EQ(decode<LakehouseTableFormat>(Json("Delta")).error(),
              "unknown variant `Delta`, expected one of `iceberg`, `delta`, `parquet`");
    EXPECT_EQ(*decode<LakehouseTableFormat>(Json("parquet")), LakehouseTableFormat::Parquet);
}

TEST(InputForms, CompileArgsTakeEitherSpellingButNotBoth) {
    // The spelling is chosen per key, so one object may mix the two as long as no field is given
    // twice.
    auto camel = decode_text<CompilePipelineScriptArgs>(R"({"specJson":"{}","run_target_kind":"emr"})");
    ASSERT_TRUE(camel) << camel.error();
    EXPECT_EQ(camel->spec_json, "{}");
    EXPECT_EQ(camel->run_target_kind, "emr");
    EXPECT_FALSE(camel->pipeline_id);
    // The two spellings name one field, so the second is a duplicate even though the key texts
    // differ. Column 28 is the colon after specJson.
    EXPECT_EQ(decode_text<CompilePipelineScriptArgs>(R"({"spec_json":"a","specJson":"b"})").error(),
              "duplicate field `spec_json` at line 1 column 28");
    // Every field may be left out, so an empty array is a full read here, unlike for records with
    // a required element.
    EXPECT_TRUE(decode_text<CompilePipelineScriptArgs>("[]"));
    EXPECT_TRUE(decode_text<CompilePipelineScriptArgs>("{}"));
    // The same five nulls fail differently by route. The value decoder knows the array's size and
    // reports 5. The text reader takes four elements and stops at the first byte of the fifth,
    // column 22.
    EXPECT_EQ(decode<CompilePipelineScriptArgs>(Json::parse("[null,null,null,null,null]")).error(),
              "invalid length 5, expected fewer elements in array");
    EXPECT_EQ(decode_text<CompilePipelineScriptArgs>("[null,null,null,null,null]").error(),
              "trailing characters at line 1 column 22");
    // Another case of a key is no spelling of it.
    auto other = decode_text<CompilePipelineScriptArgs>(R"({"SpecJson":"x"})");
    // SpecJson counts as an unknown key and is skipped, so the read succeeds with the field unset.
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->spec_json);
}

TEST(InputForms, ExecutorInputDefaultsAndShortArrays) {
    // A null scriptUri is accepted because that field is optional, whereas a null submitPath is
    // refused further down: its default covers absence, not null.
    auto r = decode_text<CustomerExecutorSubmitInput>(R"({"baseUrl":"http://h","kind":"py","inlineCode":"","scriptUri":null})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->submit_path, "/korvudb/v1/customer-run");
    EXPECT_EQ(r->timeout_secs, 120u);
    struct Case {
        const char* text;
        const char* error;
    };
    // A timeout of -1 is an "invalid value" and not an "invalid type", since it is an integer that
    // does not fit u64. The array of five fails at index 5, scriptUri: in an object that key may
    // be absent, but in an array its place must be filled because no default is declared for it.
    for (const auto& c : {
             Case{R"({"baseUrl":"b","kind":"k"})", "missing field `inlineCode` at line 1 column 26"},
             Case{R"({"baseUrl":"b","kind":"k","inlineCode":"","submitPath":null})",
                  "invalid type: null, expected a string at line 1 column 59"},
             Case{R"({"baseUrl":"b","kind":"k","inlineCode":"","timeoutSecs":-1})",
                  "invalid value: integer `-1`, expected u64 at line 1 column 58"},
             Case{R"(["b"])", "invalid length 3, expected struct CustomerExecutorSubmitInput with 8 elements at line 1 column 5"},
             Case{R"(["b",null,"/p","k","c"])",
                  "invalid length 5, expected struct CustomerExecutorSubmitInput with 8 elements at line 1 column 23"},
         }) {
        auto e = decode_text<CustomerExecutorSubmitInput>(c.text);
        ASSERT_FALSE(e) << c.text;
        EXPECT_EQ(e.error(), c.error) << c.text;
    }
    // One more null than the failing row of five is enough; the two elements after it fall back to
    // their defaults.
    EXPECT_TRUE(decode_text<CustomerExecutorSubmitInput>(R"(["b",null,"/p","k","c",null])"));
}

// Fixes which fault is reported when a spec has several: JSON syntax, then the shape of
// publish_target, then the config name, then database and table, then the format.
TEST(InputForms, PublishTargetChecksInOrder) {
    struct Case {
        const char* spec;
        const char* error;  // nullptr: reads; "" : no target
    };
    for (const auto& c : {
             Case{R"({"name":"p"})", ""},
             Case{R"([1,2])", ""},
             Case{R"({"publish_target":{"catalog_config_name":"glue","database":"db","table":"t","format":"ICEBERG"}})", nullptr},
             Case{R"({"publish_target":null})", "publish_target deserialize: invalid type: null, expected struct PublishTargetSpec"},
             Case{R"({"publish_target":{"catalog_config_name":"g","database":"d","table":"t","format":"delta","schema":"x"}})",
                  "publish_target deserialize: unknown field `schema`, expected one of `catalog_config_name`, `catalog`, "
                  "`database`, `table`, `format`, `metadata_pointer`"},
             Case{R"({"publish_target":{"catalog_config_name":" \u3000","database":"","table":"t","format":"x"}})",
                  "catalog_config_name must be non-empty"},
             Case{R"({"publish_target":{"catalog_config_name":"g","database":"  ","table":"t","format":"x"}})",
                  "database and table must be non-empty"},
             Case{R"({"publish_target":{"catalog_config_name":"g","database":"d","table":"t","format":" iceberg"}})",
                  "unknown format ` iceberg` (expected iceberg|delta|parquet)"},
             Case{R"({"publish_target":)", nullptr},
         }) {
        auto r = parse_publish_target_spec(c.spec);
        // nullptr marks both the row that reads and the truncated spec. The trailing colon tells
        // the two apart, so a new row that ends in ":" with a null error would land in this
        // branch.
        if (c.error == nullptr && std::string_view(c.spec).ends_with(":")) {
            ASSERT_FALSE(r);
            // Matches a prefix, leaving the exact parser message and its position open.
            EXPECT_TRUE(r.error().message().starts_with("spec is not JSON: EOF while parsing")) << r.error().message();
        } else if (c.error == nullptr) {
            ASSERT_TRUE(r) << r.error().message();
            // Two layers: the outer result says whether the spec was sound, the inner optional
            // whether it named a target.
            ASSERT_TRUE(*r);
            // The format is checked without regard to case but kept as written, so users of the
            // field have to expect "ICEBERG" as well as "iceberg".
            EXPECT_EQ((*r)->format, "ICEBERG");
            EXPECT_EQ((*r)->catalog, "");
        } else if (*c.error == '\0') {
            ASSERT_TRUE(r) << r.error().message();
            // A successful read with an empty inner optional, so that "no target" cannot be
            // mistaken for a failure.
            EXPECT_FALSE(*r);
        } else {
            ASSERT_FALSE(r) << c.spec;
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
}

TEST(Identifiers, VersionFourUuids) {
    // The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
    // two fixed variant bits. Uppercase digits would not match.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid_v4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    // The set drops repeats, so a size of 200 means that no id came twice. With 122 random bits, a
    // chance collision is out of the question in practice.
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace korvu::records
