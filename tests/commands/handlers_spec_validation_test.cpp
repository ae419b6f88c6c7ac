/*
 * Feeds pipeline specs to validate_pipeline_spec and compares the issues it reports about source
 * and target datasets. Layers come from catalog_datasets rows that the test inserts, and a source
 * whose layer is not below the target's yields medallion.propagation. Without a knowledge base
 * that comparison does not take place. The issues() helper flattens a report into short strings,
 * so a case checks the issues, their severity and their order at once.
 */
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

class SpecValidationCommands : public CommandFixture {
protected:
    // The layer is stored exactly as given, blanks and capitals included, so the command itself
    // has to normalise it.
    void catalog(const std::string& id, const std::string& layer) {
        exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('" + id + "', '" + id + "', '" +
             layer + "', 's3://b/" + id + "')");
    }
    //! "severity code path" per issue.
    std::vector<std::string> issues(const Json& spec, Json strict = nullptr) {
        // The spec travels as JSON text inside the arguments. A null strict is sent along as null
        // and behaves like non-strict.
        auto report = value("validate_pipeline_spec", {{"specJson", to_json_text(spec)}, {"strict", strict}});
        std::vector<std::string> out;
        // The message is left out to keep the cases short; its wording is checked once at the end
        // of the test.
        for (const auto& i : report["issues"])
            out.push_back(i["severity"].get<std::string>() + " " + i["code"].get<std::string>() + " " +
                          i["path"].get<std::string>());
        return out;
    }
};

using V = std::vector<std::string>;

TEST_F(SpecValidationCommands, ZonesOrderTheSourcesBelowTheTarget) {
    // No knowledge base: only the identifier checks.
    EXPECT_EQ(issues({{"source_dataset_ids", {""}}, {"target_dataset_id", "t"}}),
              V{"error source_dataset_id.invalid source_dataset_ids[0]"});
    open_kb();
    // Blanks and capitals around a layer must not matter: this row counts as silver in the cases
    // below.
    catalog("silver_t", " Silver ");
    // This row exists, but its layer has no place in the order, so as a target it is reported as
    // not in the catalog. "reporting", in contrast, ranks above gold.
    catalog("plat", "platinum");
    catalog("silver_s", "silver");
    catalog("gold_s", "gold");
    catalog("bronze_s", "Bronze");
    catalog("report_t", "reporting");
    catalog("gold_t", "GOLD");
    struct Case {
        Json spec;
        Json strict;
        V expected;
    };
    // A source must rank strictly below its target: silver into silver is reported, bronze into
    // silver is not. Strict raises that warning to an error but leaves the info entries alone.
    // Indexes refer to the original array, so after the number at [0] the gold source is still
    // [1]. An override of boolean true replaces the layer and catalog findings with one info
    // entry, while the string "true" has no effect. Sources that are not an array, or an empty
    // target, give no issues.
    for (const auto& c : std::vector<Case>{
             {Json::object(), nullptr, {}},
             {{{"source_dataset_ids", {"silver_s", "bronze_s"}}, {"target_dataset_id", "silver_t"}},
              nullptr,
              {"warning medallion.propagation source_dataset_ids[0]"}},
             {{{"source_dataset_ids", {"silver_s", "ghost"}}, {"target_dataset_id", "silver_t"}},
              true,
              {"error medallion.propagation source_dataset_ids[0]", "info source.not_in_catalog source_dataset_ids[1]"}},
             {{{"source_dataset_ids", {"gold_s"}}, {"target_dataset_id", "report_t"}}, nullptr, {}},
             {{{"source_dataset_ids", {"gold_s"}}, {"target_dataset_id", "plat"}},
              nullptr,
              {"info target.not_in_catalog target_dataset_id"}},
             {{{"source_dataset_ids", {1, "gold_s"}}, {"target_dataset_id", "gold_t"}},
              nullptr,
              {"error source_dataset_id.not_string source_dataset_ids[0]",
               "warning medallion.propagation source_dataset_ids[1]"}},
             {{{"source_dataset_ids", {""}}, {"target_dataset_id", "gold_t"}},
              nullptr,
              {"error source_dataset_id.invalid source_dataset_ids[0]",
               "info source.not_in_catalog source_dataset_ids[0]"}},
             {{{"source_dataset_ids", {"ghost"}}, {"target_dataset_id", "ghost_t"}, {"layer_override", true}},
              true,
              {"info layer_override.active layer_override"}},
             {{{"source_dataset_ids", {"gold_s"}}, {"target_dataset_id", "silver_t"}, {"layer_override", "true"}},
              nullptr,
              {"warning medallion.propagation source_dataset_ids[0]"}},
             {{{"source_dataset_ids", "gold_s"}, {"target_dataset_id", "silver_t"}}, nullptr, {}},
             {{{"source_dataset_ids", {"gold_s"}}, {"target_dataset_id", ""}}, nullptr, {}},
         }) {
        EXPECT_EQ(issues(c.spec, c.strict), c.expected) << c.spec.dump();
    }
    // Sent without strict. The message shows the normalised layer, so the target stored as "
    // Silver " appears as (silver).
    auto report = value("validate_pipeline_spec",
                        {{"specJson", R"({"source_dataset_ids":["silver_s"],"target_dataset_id":"silver_t"})"}});
    EXPECT_EQ(report["issues"][0]["message"],
              "source `silver_s` (silver) is not upstream of target `silver_t` (silver) — set `layer_override: true` "
              "on the spec if this is intentional");
    // Text that does not parse fails the command, whereas faults inside a parsed spec become
    // issues in a report.
    EXPECT_EQ(error("validate_pipeline_spec", {{"specJson", "{"}}).rfind("spec_json is not valid JSON: ", 0), 0u);
    // Strict has to be a boolean or null. Unlike layer_override inside the spec, a string here is
    // refused as an argument error.
    EXPECT_EQ(error("validate_pipeline_spec", {{"specJson", "{}"}, {"strict", "yes"}})
                  .rfind("invalid args `strict` for command `validate_pipeline_spec`", 0),
              0u);
}

}  // namespace
}  // namespace korvu::command_tests
