// The stored semantic model as the page reads it and the merge of catalog
// dataset bindings into it: which stored model is the base, how identifiers
// are trimmed and deduplicated, and which failures leave the row as it was.
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "tests/commands/handlers_governance/fixture.hpp"

namespace korvu::governance_commands {
namespace {

// Checks how dataset ids are merged into the one stored semantic model, and when a merge is
// refused. A test plants a payload directly in the table, sends a merge through the dispatcher,
// then reads the payload back as text together with its signature and stamp. Planted rows carry a
// fixed stamp from 2020, so a changed stamp means the merge wrote the row and an unchanged one
// means it did not. Payloads are compared as exact strings, so key order counts too.
class SemanticModelCommands : public GovernanceCommands {
protected:
    void SetUp() override { open_kb(); }
    // Bypasses the commands so that a payload can be any text, even one that is not JSON. The row
    // always has id 1, so a second call overwrites the first.
    void store(const std::string& payload, const std::optional<std::string>& signature) {
        auto conn = kb_->connection();
        auto r = (*conn)->execute(
            "INSERT INTO semantic_model (id, payload, schema_signature, updated_at) VALUES (1, ?1, ?2, "
            "'2020-01-01 00:00:00') ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, "
            "schema_signature = excluded.schema_signature, updated_at = excluded.updated_at",
            payload, signature);
        ASSERT_TRUE(r) << r.error().message();
    }
    // A null replace leaves the key out, while false is sent as a value; the cases use both to
    // show that they behave the same.
    Json merge(const Json& ids, const Json& replace = nullptr, const std::string& signature = "sig") {
        Json args = {{"schemaSignature", signature}, {"datasetIds", ids}};
        if (!replace.is_null()) args["replace"] = replace;
        return args;
    }
};

TEST_F(SemanticModelCommands, NothingStoredReadsNullAndAMergeCreatesTheSmallestModel) {
    EXPECT_EQ(value("get_semantic_model"), nullptr);
    // The merge itself answers null, so its result has to be read back with get_semantic_model.
    EXPECT_EQ(value("merge_semantic_catalog_bindings", merge({"a", "b"})), nullptr);
    EXPECT_EQ(value("get_semantic_model"), R"({"version":1,"catalog_dataset_ids":["a","b"]})");
    EXPECT_EQ(text("SELECT schema_signature FROM semantic_model"), "sig");
}

TEST_F(SemanticModelCommands, MergeBuildsOnTheStoredModel) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // none: no row
        std::optional<std::string> stored_signature;
        Json ids;
        Json replace;  // null: the key is left out
        std::string want;
    };
    // A no-break space and an ideographic space: trimming has to cover white space outside ASCII
    // as well.
    const std::string nbsp = "\u00A0", ideographic = "\u3000";
    // In the first case the seven ids trim to a, a, empty, empty, a, empty, a, which leaves one
    // "a". Cleaning applies to new ids: stored duplicates survive, though stored non-strings are
    // removed. Text that cannot be parsed falls back to the fresh model with its version, whereas
    // a stored JSON null gains just the list. Other keys keep their values and places.
    const std::vector<Case> cases = {
        {"blank and repeated ids add one entry", std::nullopt, std::nullopt,
         {"a", " a ", "", "   ", nbsp + "a" + ideographic, ideographic, "\ta\n"}, nullptr,
         R"({"version":1,"catalog_dataset_ids":["a"]})"},
        {"new ids go after the stored ones", R"({"catalog_dataset_ids":["x"],"k":1})", "sig", {"y", "x"}, nullptr,
         R"({"catalog_dataset_ids":["x","y"],"k":1})"},
        {"replace starts over", R"({"catalog_dataset_ids":["x"],"k":1})", "sig", {"y", "x"}, true,
         R"({"catalog_dataset_ids":["y","x"],"k":1})"},
        {"replace false is the default", R"({"catalog_dataset_ids":["x"]})", "sig", {"y"}, false,
         R"({"catalog_dataset_ids":["x","y"]})"},
        {"replace with nothing empties the list", R"({"m":{"e":[1]},"catalog_dataset_ids":["x"]})", "sig",
         Json::array(), true, R"({"m":{"e":[1]},"catalog_dataset_ids":[]})"},
        {"stored duplicates stay, non-strings go", R"({"catalog_dataset_ids":["x",1,null,"x",{"a":1}]})", "sig",
         Json::array(), nullptr, R"({"catalog_dataset_ids":["x","x"]})"},
        {"case matters", R"({"catalog_dataset_ids":["A"]})", "sig", {"a"}, nullptr,
         R"({"catalog_dataset_ids":["A","a"]})"},
        {"another signature's model is taken over", R"({"entities":[{"name":"orders"}]})", "s1", {"d"}, nullptr,
         R"({"entities":[{"name":"orders"}],"catalog_dataset_ids":["d"]})"},
        {"a model under no signature is taken over", R"({"k":true})", std::nullopt, {"d"}, nullptr,
         R"({"k":true,"catalog_dataset_ids":["d"]})"},
        {"a stored text that is not JSON is dropped", "not json {", "sig", {"d"}, nullptr,
         R"({"version":1,"catalog_dataset_ids":["d"]})"},
        {"a null model becomes the list alone", "null", "sig", {"d"}, nullptr, R"({"catalog_dataset_ids":["d"]})"},
        {"a list that is not an array is replaced", R"({"catalog_dataset_ids":"x","v":2})", "sig", {"d"}, nullptr,
         R"({"catalog_dataset_ids":["d"],"v":2})"},
    };
    for (const auto& c : cases) {
        // Each case needs its own starting state, and the one without a stored model needs the
        // table to be empty.
        exec("DELETE FROM semantic_model");
        if (c.stored) store(*c.stored, c.stored_signature);
        EXPECT_EQ(value("merge_semantic_catalog_bindings", merge(c.ids, c.replace)), nullptr) << c.name;
        EXPECT_EQ(value("get_semantic_model"), c.want) << c.name;
        EXPECT_EQ(text("SELECT schema_signature FROM semantic_model"), "sig") << c.name;
        // A case without a planted row has no old stamp to compare with.
        if (c.stored) {
            EXPECT_NE(text("SELECT updated_at FROM semantic_model"), "2020-01-01 00:00:00") << c.name;
        }
    }
}

TEST_F(SemanticModelCommands, RefusedMergesLeaveTheRowAsItWas) {
    // The merged text just over and just at the size limit.
    auto sized = [](std::size_t bytes) {
        // Measures the merged text with an empty pad: 38 bytes for
        // {"pad":"","catalog_dataset_ids":["a"]}.
        Json model = {{"pad", ""}, {"catalog_dataset_ids", {"a"}}};
        const std::size_t overhead = to_json_text(model).size();
        // The list is left out here because the merge adds it. For 262145 the pad is 262107
        // characters and the stored text 262117 bytes, which is under the limit until the merge.
        return Json{{"pad", std::string(bytes - overhead, 'x')}}.dump();
    };
    std::string deep;
    for (int i = 0; i < 200; ++i) deep += "[";
    for (int i = 0; i < 200; ++i) deep += "]";
    // Valid JSON nested 201 levels deep, counting the outer object. It must be refused, not
    // dropped and replaced like a text that is not JSON.
    deep = R"({"k":)" + deep + "}";
    struct Case {
        const char* name;
        std::string stored;
        // Empty when some error is required but its wording is not fixed.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"an array", R"(["x"])", "semantic model payload is not a JSON object"},
        {"a string", R"("x")", "semantic model payload is not a JSON object"},
        {"a number", "3", "semantic model payload is not a JSON object"},
        {"one byte over the limit", sized(262145),
         "KB metadata contract violation: 'semantic_model.payload' payload is 262145 bytes (limit 262144 bytes)"},
        {"nested too deep to read", deep, ""},
    };
    for (const auto& c : cases) {
        store(c.stored, "old");
        auto refused = error("merge_semantic_catalog_bindings", merge({"a"}));
        if (!c.error.empty()) {
            EXPECT_EQ(refused, c.error) << c.name;
        } else {
            EXPECT_FALSE(refused.empty()) << c.name;
        }
        // Reading returns the stored text as it is, even when a merge cannot use it.
        EXPECT_EQ(value("get_semantic_model"), c.stored) << c.name;
        EXPECT_EQ(text("SELECT schema_signature FROM semantic_model"), "old") << c.name;
        EXPECT_EQ(text("SELECT updated_at FROM semantic_model"), "2020-01-01 00:00:00") << c.name;
    }
    // Exactly at the limit is still accepted, and the size read back confirms the padding sum.
    store(sized(262144), "old");
    EXPECT_EQ(value("merge_semantic_catalog_bindings", merge({"a"})), nullptr);
    EXPECT_EQ(value("get_semantic_model").get<std::string>().size(), 262144u);
}

}  // namespace
}  // namespace korvu::governance_commands
