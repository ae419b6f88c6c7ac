// Where data lands: the ingest registration, the sink profile and a drafting
// context's sink, read from their parsed arguments. No value sets here (the
// commands check modes and formats); keys, types and presence only.
#include <gtest/gtest.h>

#include "app/records/draft_forms.hpp"
#include "app/records/input_forms.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::value_table;

// Runs three landing records through tables of JSON texts, then decodes a few values directly to
// look at the fields that were left out. A table row holds a title, the JSON text and the expected
// error, with an empty error for input that reads. Together they show that unknown keys are
// skipped, that values are not converted between types, and that a wrong type is reported ahead of
// keys missing later on.
TEST(LandingInputs, RegistrationSinkProfileAndDraftSink) {
    // Order matters in the messages: the row with ingestMode 5 also lacks storageClass and
    // tableFormat, yet the type error is what comes out. With snake case keys, registration_id is
    // skipped as unknown, so registrationId counts as missing.
    value_table<IngestRegistrationInput>({
        {"six required keys",
         R"({"registrationId":"r","datasetId":"d","sourceId":"s","ingestMode":"FULL ","storageClass":"warehouse",)"
         R"("tableFormat":"iceberg"})",
         ""},
        {"refresh time as number",
         R"({"registrationId":"r","datasetId":"d","sourceId":"s","ingestMode":"full","storageClass":"s",)"
         R"("tableFormat":"t","lastRefreshAt":1700000000})",
         "invalid type: integer `1700000000`, expected a string"},
        {"mode as number", R"({"registrationId":"r","datasetId":"d","sourceId":"s","ingestMode":5})",
         "invalid type: integer `5`, expected a string"},
        {"null table format",
         R"({"registrationId":"r","datasetId":"d","sourceId":"s","ingestMode":"f","storageClass":"s","tableFormat":null})",
         "invalid type: null, expected a string"},
        {"no storage class", R"({"registrationId":"r","datasetId":"d","sourceId":"s","ingestMode":"f"})",
         "missing field `storageClass`"},
        {"snake case keys", R"({"registration_id":"r","datasetId":"d"})", "missing field `registrationId`"},
    });
    // isDefault may be absent or null, but neither the text "true" nor the number 1 is taken as a
    // boolean. An empty prefix counts as present. When profileId and curatedPrefix are both
    // missing, the one declared first is named.
    value_table<SinkProfileInput>({
        {"no default flag", R"({"profileId":"p","name":"n","landingPrefix":"l","curatedPrefix":"c"})", ""},
        {"null default flag", R"({"profileId":"p","name":"n","isDefault":null,"landingPrefix":"l","curatedPrefix":"c"})", ""},
        {"flag as text", R"({"profileId":"p","name":"n","isDefault":"true","landingPrefix":"l","curatedPrefix":"c"})",
         "invalid type: string \"true\", expected a boolean"},
        {"flag as 1", R"({"profileId":"p","name":"n","isDefault":1})", "invalid type: integer `1`, expected a boolean"},
        {"empty landing prefix", R"({"profileId":"p","name":"n","landingPrefix":"","curatedPrefix":"c"})", ""},
        {"no curated prefix", R"({"profileId":"p","name":"n","landingPrefix":"l"})", "missing field `curatedPrefix`"},
        {"no id, no curated prefix", R"({"name":"n","landingPrefix":"l"})", "missing field `profileId`"},
        {"options as object", R"({"profileId":"p","name":"n","landingPrefix":"l","curatedPrefix":"c","optionsJson":{}})",
         "invalid type: map, expected a string"},
    });
    // In the array form the trailing uri_prefix and note may be left off, so two elements suffice.
    // With one element the message gives the full member count, 4, not the two that are required.
    value_table<PipelineDraftSinkProfile>({
        {"id and kind", R"({"id":"s","kind":"s3"})", ""},
        {"two-element array", R"(["s","s3"])", ""},
        {"one-element array", R"(["s"])", "invalid length 1, expected struct PipelineDraftSinkProfile with 4 elements"},
        {"no kind", R"({"id":"s","uri_prefix":"s3://b/"})", "missing field `kind`"},
        {"note as number", R"({"id":"s","kind":"k","note":7})", "invalid type: integer `7`, expected a string"},
    });

    // The six required keys alone, to show that the optional fields end up empty rather than as
    // empty strings.
    auto reg = decode<IngestRegistrationInput>(Json::parse(
        R"({"registrationId":"r","datasetId":"d","sourceId":"s","ingestMode":"f","storageClass":"s","tableFormat":"t"})"));
    ASSERT_TRUE(reg) << reg.error();
    EXPECT_EQ(reg->profile_summary_json, std::nullopt);
    EXPECT_EQ(reg->sample_pointer, std::nullopt);
    EXPECT_EQ(reg->last_refresh_at, std::nullopt);
    // This record spells its key isDefault, so is_default is skipped: the read succeeds and the
    // given true has no effect.
    auto snake_flag = decode<SinkProfileInput>(
        Json::parse(R"({"profileId":"p","name":"n","is_default":true,"landingPrefix":"l","curatedPrefix":"c"})"));
    ASSERT_TRUE(snake_flag) << snake_flag.error();
    EXPECT_EQ(snake_flag->is_default, std::nullopt);
    // The reverse case: this record uses snake case, so uriPrefix is the spelling that is skipped.
    auto camel_prefix = decode<PipelineDraftSinkProfile>(Json::parse(R"({"id":"s","kind":"k","uriPrefix":"s3://b/"})"));
    ASSERT_TRUE(camel_prefix) << camel_prefix.error();
    EXPECT_EQ(camel_prefix->uri_prefix, std::nullopt);
    EXPECT_EQ(camel_prefix->note, std::nullopt);
}

}  // namespace
}  // namespace korvu::records
