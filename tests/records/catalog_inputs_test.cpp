// The catalog's two inputs as the page sends them: camelCase keys only, the
// twelve and nine positions of their arrays, and integer versions.
#include <gtest/gtest.h>

#include "app/records/catalog_inputs.hpp"

namespace korvu::records {
namespace {

// An array must fill every position, trailing nulls included: 11 values for the dataset fail and
// 12 read, with the version sixth. Ten for the asset fail with a different message, since one is
// left over. Keys in snake_case count as unknown, so the field they were meant for is reported
// missing.
TEST(CatalogInputs, DatasetAndAssetByTheirDeclarations) {
    struct Case {
        bool asset;
        const char* json;
        const char* error;  // empty: reads
    };
    // 9223372036854775808 is 2^63, one above the largest i64, so it is reported as an integer out
    // of range, while 1.5 is reported as the wrong type.
    for (const auto& c : {
             Case{false, R"({"dataset_id":"d","name":"n","layer":"l","sinkUri":"s"})", "missing field `datasetId`"},
             Case{false, R"({"datasetId":"d","name":"n","layer":"l","sinkUri":"s","version":1.5})",
                  "invalid type: floating point `1.5`, expected i64"},
             Case{false, R"({"datasetId":"d","name":"n","layer":"l","sinkUri":"s","version":null,"tagsJson":null})", ""},
             Case{false, R"(["d","n","l","s",null,null,null,null,null,null,null])",
                  "invalid length 11, expected struct CatalogDatasetInput with 12 elements"},
             Case{false, R"(["d","n","l","s",null,3,null,null,null,null,null,"iceberg"])", ""},
             Case{true, R"({"assetId":"a","datasetId":"d","name":"n"})", "missing field `sinkUri`"},
             Case{true, R"(["a","d","n","s",null,null,null,null])",
                  "invalid length 8, expected struct PublishedAssetInput with 9 elements"},
             Case{true, R"(["a","d","n","s",null,null,null,null,null,null])",
                  "invalid length 10, expected fewer elements in array"},
             Case{true, R"(["a","d","n","s",null,9223372036854775808,null,null,null])",
                  "invalid value: integer `9223372036854775808`, expected i64"},
         }) {
        const Json value = Json::parse(c.json);
        // Stays empty when the value reads, so one comparison serves both outcomes: a row with ""
        // expects success.
        std::string error;
        // The target type is a template argument, so the row's flag has to choose between two
        // calls.
        if (c.asset) {
            auto r = decode<PublishedAssetInput>(value);
            if (!r) error = r.error();
        } else {
            auto r = decode<CatalogDatasetInput>(value);
            if (!r) error = r.error();
        }
        EXPECT_EQ(error, c.error) << c.json;
    }
}

}  // namespace
}  // namespace korvu::records
