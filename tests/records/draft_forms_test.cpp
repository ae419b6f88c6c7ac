// The drafting contexts read in both forms: declaration order decides which
// missing key is named and what each element of an array fills, and each
// context's null and default rules hold as declared.
#include <gtest/gtest.h>

#include <functional>

#include "app/records/draft_forms.hpp"

namespace korvu::records {
namespace {

using Reader = std::function<std::string(const Json&)>;

// Hides the record type behind one signature, so rows for different contexts fit in one table.
// Success becomes the empty string and failure the error text, which makes a single comparison
// enough for both outcomes.
template <class T>
Reader reader() {
    return [](const Json& v) {
        auto r = decode<T>(v);
        return r ? std::string() : r.error();
    };
}

TEST(DraftForms, EachContextByItsDeclaration) {
    // The reader decides which type is decoded; the record name is only printed on failure. The
    // two are paired by hand, so a new row has to name the same context in both places.
    struct Row {
        const char* record;
        Reader read;
        const char* json;
        const char* error;  // empty: reads
    };
    // The rows pair a context's two forms. {} for a dataset reference names dataset_id and
    // {"dataset_id":"d"} names name, the next required field. The length error gives the full
    // field count, 6, though ["d","n"] already reads because the rest is defaulted. Null depends
    // on the field: dialect_note refuses it, schema_json and engine_kind accept it. For the rule
    // context the table may be null, but [null,[]] still fails at length 2, as the third field is
    // required.
    const std::vector<Row> rows = {
        {"PipelineDraftContext", reader<PipelineDraftContext>(), "[]", ""},
        {"PipelineDraftContext", reader<PipelineDraftContext>(), R"({"dialect_note":null})",
         "invalid type: null, expected a string"},
        {"PipelineDraftContext", reader<PipelineDraftContext>(), R"({"schema_json":null,"engine_kind":null})", ""},
        {"PipelineDraftContext", reader<PipelineDraftContext>(), "[\"\",[],[],null,null,[],[],[],[],[],1]",
         "invalid length 11, expected fewer elements in array"},
        {"PipelineDraftContext", reader<PipelineDraftContext>(), "\"ctx\"",
         "invalid type: string \"ctx\", expected struct PipelineDraftContext"},
        {"PipelineDraftDatasetRef", reader<PipelineDraftDatasetRef>(), "{}", "missing field `dataset_id`"},
        {"PipelineDraftDatasetRef", reader<PipelineDraftDatasetRef>(), R"({"dataset_id":"d"})", "missing field `name`"},
        {"PipelineDraftDatasetRef", reader<PipelineDraftDatasetRef>(), R"(["d"])",
         "invalid length 1, expected struct PipelineDraftDatasetRef with 6 elements"},
        {"PipelineDraftDatasetRef", reader<PipelineDraftDatasetRef>(), R"(["d","n"])", ""},
        {"PipelineDraftDatasetRef", reader<PipelineDraftDatasetRef>(), R"(["d","n",null])",
         "invalid type: null, expected a string"},
        {"PipelineDraftSinkProfile", reader<PipelineDraftSinkProfile>(), R"(["s"])",
         "invalid length 1, expected struct PipelineDraftSinkProfile with 4 elements"},
        {"PipelineDraftSinkProfile", reader<PipelineDraftSinkProfile>(), R"({"kind":"s3"})", "missing field `id`"},
        {"PipelineDraftSampleTable", reader<PipelineDraftSampleTable>(), R"({"table":"t"})", "missing field `columns`"},
        {"PipelineDraftSampleTable", reader<PipelineDraftSampleTable>(), R"(["t",[]])",
         "invalid length 2, expected struct PipelineDraftSampleTable with 3 elements"},
        {"PipelineDraftRunTarget", reader<PipelineDraftRunTarget>(), R"(["r","k"])",
         "invalid length 2, expected struct PipelineDraftRunTarget with 3 elements"},
        {"DqRuleDraftContext", reader<DqRuleDraftContext>(), R"({"table":null})", "missing field `columns`"},
        {"DqRuleDraftContext", reader<DqRuleDraftContext>(), R"([null,[]])",
         "invalid length 2, expected struct DqRuleDraftContext with 3 elements"},
        {"DqRuleDraftContext", reader<DqRuleDraftContext>(), R"([null,[],""])", ""},
        {"WrangleDraftContext", reader<WrangleDraftContext>(), R"({"columns":[]})", "missing field `dataset_id`"},
        {"WrangleDraftContext", reader<WrangleDraftContext>(), "null", "invalid type: null, expected struct WrangleDraftContext"},
        {"MappingDraftContext", reader<MappingDraftContext>(), R"(["a","b","c","d",[]])",
         "invalid length 5, expected struct MappingDraftContext with 6 elements"},
    };
    // EXPECT lets the loop run on after a mismatch, and the record name with its JSON tells which
    // row failed.
    for (const auto& row : rows) EXPECT_EQ(row.read(Json::parse(row.json)), row.error) << row.record << " " << row.json;
}

TEST(DraftForms, ArraysFillFieldsInDeclarationOrder) {
    // Three of the six elements are given, in the order id, name, layer. Reordering the
    // declaration would put these texts into other fields without any type error, as all three are
    // strings; sink_uri, past the end, stays empty.
    auto dataset = decode<PipelineDraftDatasetRef>(Json::parse(R"(["ds1","Orders","bronze"])"));
    ASSERT_TRUE(dataset) << dataset.error();
    EXPECT_EQ(dataset->dataset_id, "ds1");
    EXPECT_EQ(dataset->name, "Orders");
    EXPECT_EQ(dataset->layer, "bronze");
    EXPECT_EQ(dataset->sink_uri, "");
    // The note is an optional, so an array that ends before it leaves it without a value instead
    // of with an empty string.
    auto sink = decode<PipelineDraftSinkProfile>(Json::parse(R"(["s1","s3","s3://b/"])"));
    ASSERT_TRUE(sink) << sink.error();
    EXPECT_EQ(sink->uri_prefix, "s3://b/");
    EXPECT_FALSE(sink->note);
    // The fourth element lands in schema_json and stays text: "{}" is kept as a string and is not
    // parsed into an object. The array stops before engine_kind, which is therefore empty.
    auto context = decode<PipelineDraftContext>(Json::parse(R"(["note",["a"],[],"{}"])"));
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->dialect_note, "note");
    EXPECT_EQ(context->schema_json, "{}");
    EXPECT_FALSE(context->engine_kind);
}

}  // namespace
}  // namespace korvu::records
