// The stored sync snapshot read back by the pull's reader, and the catalog
// dataset and published asset rows it carries (also read alone from a sync
// conflict's payload): required keys in order, null against absence, the
// array forms' lengths, the version's integer rule and exact errors with
// their positions.
#include <gtest/gtest.h>

#include "app/memory/pipelines/sync.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "app/records/pipelines_row_forms.hpp"
#include "app/records/semantic_layer_row_forms.hpp"
#include "app/records/semantic_row_forms.hpp"
#include "app/records/store_forms.hpp"
#include "tests/records/form_tables.hpp"

namespace korvu::records {
namespace {

using testing::FormRow;
using testing::text_table;

// Holds just the eight required keys of a dataset row, in camel case. The text is 127 characters
// long and the catalog table expects the error for a stray brace behind it at column 128, so a
// change of length here moves that number.
constexpr const char* kDataset =
    R"({"datasetId":"d","name":"n","layer":"bronze","sinkUri":"s3://b/d/","version":1,"tagsJson":"[]",)"
    R"("createdAt":"c","updatedAt":"u"})";
// The seven required keys of an asset row. Unlike the dataset row's keys these are in snake case,
// and the reader accepts neither spelling in place of the other.
constexpr const char* kAsset =
    R"({"asset_id":"a","dataset_id":"d","name":"n","sink_uri":"s","version":1,"created_at":"c","updated_at":"u"})";

// Takes the four lists without braces or a trailing comma, and adds the null payload, the time and
// the actor behind them. As the lists come first, an error column inside them does not depend on
// this tail. With empty lists the text has 125 characters, so an x after one blank stands at
// column 127.
std::string snapshot(const std::string& lists) {
    return "{" + lists + R"(,"semantic_model_payload":null,"captured_at":"t","actor":"alice"})";
}
// These 59 characters and an opening brace make 60, the base from which columns are counted in
// several rows: adding the time key and the closing brace gives 79, where the missing actor is
// reported.
std::string empty_lists() { return R"("datasets":[],"assets":[],"pipeline_specs":[],"dq_rules":[])"; }
// Puts 45 characters before the spec, so an error at the spec's own character 19 is expected at
// column 64. Rewording the prefix shifts the expected columns of the spec rows that fail.
std::string with_spec(const std::string& spec) {
    return snapshot(R"("datasets":[],"assets":[],"pipeline_specs":[)" + spec + R"(],"dq_rules":[])");
}
// The same for a rule, with 59 characters before it: the four-element rule is 22 characters long
// and fails at its closing bracket, column 81.
std::string with_rule(const std::string& rule) {
    return snapshot(R"("datasets":[],"assets":[],"pipeline_specs":[],"dq_rules":[)" + rule + "]");
}

// Each row pairs a text with the exact error message, or with an empty string when the text must
// be read. A missing key is reported at the closing brace of its object, once all keys have been
// seen, and when several are missing the first in column order is named.
TEST(SyncSnapshotText, PullReaderTable) {
    // A wrong scalar is reported at its last character, a wrong object or array at the character
    // before it opens: null for datasets ends at column 16, while the payload object is reported
    // at column 86, the colon. In the array form the payload cannot be left out as its key can:
    // with it dropped, "t" fills the payload's place, "a" the time's, and the actor is the one
    // missing. A spec's last element may be left out, so five are enough although the message
    // speaks of six.
    const std::vector<FormRow> rows = {
        {"empty lists, null payload", snapshot(empty_lists()), ""},
        {"no payload key", "{" + empty_lists() + R"(,"captured_at":"t","actor":"a"})", ""},
        {"no actor", "{" + empty_lists() + R"(,"captured_at":"t"})", "missing field `actor` at line 1 column 79"},
        {"neither datasets nor actor", R"({"assets":[],"pipeline_specs":[],"dq_rules":[],"captured_at":"t"})",
         "missing field `datasets` at line 1 column 65"},
        {"payload as object", "{" + empty_lists() + R"(,"semantic_model_payload":{"entities":[]})",
         "invalid type: map, expected a string at line 1 column 86"},
        {"null datasets", R"({"datasets":null})", "invalid type: null, expected a sequence at line 1 column 16"},
        {"rules twice", "{" + empty_lists() + R"(,"dq_rules":[]})", "duplicate field `dq_rules` at line 1 column 72"},
        {"unknown top-level key", "{" + empty_lists() + R"(,"version":{"v":[1]},"captured_at":"t","actor":"a"})", ""},
        {"snake case dataset", snapshot(R"("datasets":[{"dataset_id":"d"}],"assets":[],"pipeline_specs":[],"dq_rules":[])"),
         "missing field `datasetId` at line 1 column 31"},
        {"dataset and asset", snapshot(std::string(R"("datasets":[)") + kDataset + R"(],"assets":[)" + kAsset +
                                       R"(],"pipeline_specs":[],"dq_rules":[])"),
         ""},
        {"spec without run target", with_spec(R"({"pipeline_id":"p","name":"n","spec_json":"{}","owner":null,"updated_at":"u"})"), ""},
        {"spec without spec text", with_spec(R"({"pipeline_id":"p","name":"n","updated_at":"u"})"),
         "missing field `spec_json` at line 1 column 92"},
        {"spec of five elements", with_spec(R"(["p","n","{}",null,"u"])"), ""},
        {"spec of four elements", with_spec(R"(["p","n","{}",null])"),
         "invalid length 4, expected struct PipelineSpecRow with 6 elements at line 1 column 64"},
        {"spec of seven elements", with_spec(R"(["p","n","{}",null,"u","rt",1])"),
         "trailing characters at line 1 column 74"},
        {"rule of four elements", with_rule(R"(["r","n","{}","error"])"),
         "invalid length 4, expected struct DqRuleRow with 5 elements at line 1 column 81"},
        {"rule with empty severity", with_rule(R"(["r","n","{}","","u"])"), ""},
        {"rule text as object", with_rule(R"({"rule_id":"r","name":"n","rule_json":{"kind":"not_null"}})"),
         "invalid type: map, expected a string at line 1 column 97"},
        {"array of six", R"([[],[],[],[],null,"t"])",
         "invalid length 6, expected struct SyncSnapshot with 7 elements at line 1 column 22"},
        {"array of seven, null payload", R"([[],[],[],[],null,"t","a"])", ""},
        {"array of seven, payload dropped", R"([[],[],[],[],"t","a"])",
         "invalid length 6, expected struct SyncSnapshot with 7 elements at line 1 column 21"},
        {"a string", R"("snapshot")", "invalid type: string \"snapshot\", expected struct SyncSnapshot at line 1 column 10"},
        {"empty text", "", "EOF while parsing a value at line 1 column 0"},
        {"text after", snapshot(empty_lists()) + " x", "trailing characters at line 1 column 127"},
    };
    for (const auto& r : rows) {
        auto got = read_sync_snapshot(r.input);
        if (r.error.empty()) {
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a result that holds a value.
            EXPECT_TRUE(got) << r.name << ": " << got.error().message();
        } else {
            // An assertion rather than an expectation, because the next line needs an error to
            // look at. It ends the whole test, so the rows behind a text that is wrongly accepted
            // are not run.
            ASSERT_FALSE(got) << r.name;
            EXPECT_EQ(got.error().message(), r.error) << r.name;
        }
    }
}

// The table above checks only whether a text is read; here the values are checked, and then a
// snapshot built in code is written and read back.
TEST(SyncSnapshotText, ReadValuesAndTheWayBack) {
    // The owner is given as null and the run target is left out altogether; both must come back as
    // no value.
    auto spec = read_sync_snapshot(with_spec(R"(["p","n","{\"nodes\":[]}",null,"u"])"));
    ASSERT_TRUE(spec) << spec.error().message();
    ASSERT_EQ(spec->pipeline_specs.size(), 1u);
    // One level of escaping is undone and the spec stays text: it is not parsed into nodes.
    EXPECT_EQ(spec->pipeline_specs[0].spec_json, R"({"nodes":[]})");
    EXPECT_EQ(spec->pipeline_specs[0].owner, std::nullopt);
    EXPECT_EQ(spec->pipeline_specs[0].run_target_id, std::nullopt);
    // Built by hand because snapshot() writes a null payload, and a second payload key would be a
    // duplicate.
    auto payload = read_sync_snapshot("{" + empty_lists() +
                                      R"(,"semantic_model_payload":"{\"entities\":[]}","captured_at":"t","actor":"a"})");
    ASSERT_TRUE(payload) << payload.error().message();
    EXPECT_EQ(payload->semantic_model_payload, R"({"entities":[]})");

    SyncSnapshot pushed;
    // The braces value-initialize the row, so the columns not set below hold definite values when
    // the row is written.
    CatalogDatasetRow ds{};
    ds.dataset_id = "ds_1";
    // A negative version is within the integer rule and has to survive the trip.
    ds.version = -3;
    ds.tags_json = R"(["a"])";
    ds.open_table_format = "iceberg";
    pushed.datasets.push_back(ds);
    PublishedAssetRow asset{};
    asset.asset_id = "a_1";
    asset.partition_spec_json = R"({"fields":[]})";
    pushed.assets.push_back(asset);
    // The values follow the struct's column order: id, name, spec text, owner, update time, run
    // target. Most of them are strings, so two columns swapped in the struct would still compile.
    pushed.pipeline_specs.push_back({"p_1", "daily", "{}", "bob", "u", std::nullopt});
    pushed.dq_rules.push_back({"r_1", "not null", "{}", "", "u"});
    pushed.semantic_model_payload = "{}";
    pushed.captured_at = "2026-12-17T21:00:00Z";
    pushed.actor = "local_user";
    const std::string text = to_text(pushed);
    auto back = read_sync_snapshot(text);
    ASSERT_TRUE(back) << back.error().message();
    // Compares the two texts instead of the rows field by field, so a column that the reader drops
    // or alters shows as a difference.
    EXPECT_EQ(to_text(*back), text);
}

TEST(CatalogRowText, DatasetAndAssetTables) {
    // All fifteen keys in the order in which the row is written, with the seven optional ones
    // null. The end of the test compares this text with the writer's output character by
    // character, so the order matters here although the reader does not need it.
    const std::string nulls = R"({"datasetId":"d","name":"n","layer":"l","sinkUri":"s","schemaHash":null,"version":1,)"
                              R"("owner":null,"tagsJson":"[]","createdAt":"c","updatedAt":"u","catalogUri":null,)"
                              R"("warehouseUri":null,"lastSnapshotId":null,"openTableFormat":null,"engineTableBinding":null})";
    // The version must be written as an integer: 1.0 and 1e2 are refused although their values are
    // whole. One above the largest i64 is still named as an integer, one below the smallest only
    // as a floating point number. A key given as null counts as given, so a second owner is a
    // duplicate, while unknown keys may repeat. The array form needs all fifteen elements, nulls
    // included.
    text_table<CatalogDatasetRow>({
        {"eight required keys", kDataset, ""},
        {"fifteen keys, optional null", nulls, ""},
        {"empty object", "{}", "missing field `datasetId` at line 1 column 2"},
        {"neither name nor updatedAt", R"({"datasetId":"d","layer":"l"})", "missing field `name` at line 1 column 29"},
        {"snake case keys", R"({"dataset_id":"d","name":"n","layer":"l","sink_uri":"s","version":1})",
         "missing field `datasetId` at line 1 column 68"},
        {"key in other case", R"({"DatasetId":"d"})", "missing field `datasetId` at line 1 column 17"},
        {"version as text", R"({"datasetId":"d","version":"1"})",
         "invalid type: string \"1\", expected i64 at line 1 column 30"},
        {"version with fraction", R"({"datasetId":"d","version":1.0})",
         "invalid type: floating point `1.0`, expected i64 at line 1 column 30"},
        {"version with exponent", R"({"datasetId":"d","version":1e2})",
         "invalid type: floating point `100.0`, expected i64 at line 1 column 30"},
        {"null version", R"({"datasetId":"d","version":null})", "invalid type: null, expected i64 at line 1 column 31"},
        {"version above i64", R"({"datasetId":"d","version":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 46"},
        {"version below i64", R"({"datasetId":"d","version":-9223372036854775809})",
         "invalid type: floating point `-9.223372036854776e+18`, expected i64 at line 1 column 47"},
        {"tags as array", R"({"datasetId":"d","tagsJson":["a"]})",
         "invalid type: sequence, expected a string at line 1 column 28"},
        {"owner twice, first null", R"({"datasetId":"d","owner":null,"owner":"o"})",
         "duplicate field `owner` at line 1 column 38"},
        {"unknown key twice", R"({"x":1,"x":2,)" + std::string(kDataset).substr(1), ""},
        {"empty array", "[]", "invalid length 0, expected struct CatalogDatasetRow with 15 elements at line 1 column 2"},
        {"fifteen elements", R"(["d","n","l","s",null,-3,null,"[]","c","u",null,null,null,null,null])", ""},
        {"fourteen elements", R"(["d","n","l","s",null,-3,null,"[]","c","u",null,null,null,null])",
         "invalid length 14, expected struct CatalogDatasetRow with 15 elements at line 1 column 63"},
        {"null text element", R"(["d",null])", "invalid type: null, expected a string at line 1 column 9"},
        {"sixteenth element", R"(["d","n","l","s",null,-3,null,"[]","c","u",null,null,null,null,null,1])",
         "trailing characters at line 1 column 69"},
        {"null", "null", "invalid type: null, expected struct CatalogDatasetRow at line 1 column 4"},
        {"text after", std::string(kDataset) + "}", "trailing characters at line 1 column 128"},
        {"text ends inside", R"({"datasetId":"d")", "EOF while parsing an object at line 1 column 16"},
    });
    // The partition spec is a column of JSON text, so an object in its place is refused at the
    // colon before it, column 38. The array form needs all eleven elements, the four optional ones
    // too.
    text_table<PublishedAssetRow>({
        {"seven required keys", kAsset, ""},
        {"camel case id", R"({"assetId":"a"})", "missing field `asset_id` at line 1 column 15"},
        {"partition spec as object", R"({"asset_id":"a","partition_spec_json":{}})",
         "invalid type: map, expected a string at line 1 column 38"},
        {"eleven elements", R"(["a","d","n","s",null,0,null,null,"{}","c","u"])", ""},
        {"ten elements", R"(["a","d","n","s",null,0,null,null,"{}","c"])",
         "invalid length 10, expected struct PublishedAssetRow with 11 elements at line 1 column 43"},
        {"null", "null", "invalid type: null, expected struct PublishedAssetRow at line 1 column 4"},
    });

    auto negative = decode_text<CatalogDatasetRow>(R"(["d","n","l","s",null,-3,null,"[\"x\"]","c","u",null,null,null,null,null])");
    ASSERT_TRUE(negative) << negative.error();
    EXPECT_EQ(negative->version, -3);
    EXPECT_EQ(negative->tags_json, R"(["x"])");
    // The same row once with seven nulls and once without those keys. Reading makes no difference
    // between them, and writing puts the nulls back in both cases.
    auto all_null = decode_text<CatalogDatasetRow>(nulls);
    auto required_only = decode_text<CatalogDatasetRow>(R"({"datasetId":"d","name":"n","layer":"l","sinkUri":"s","version":1,)"
                                                        R"("tagsJson":"[]","createdAt":"c","updatedAt":"u"})");
    ASSERT_TRUE(all_null && required_only);
    EXPECT_EQ(to_text(*all_null), to_text(*required_only));
    EXPECT_EQ(to_text(*all_null), nulls);
}

}  // namespace
}  // namespace korvu::records
