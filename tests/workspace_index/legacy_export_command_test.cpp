// run_legacy_semantic_export through the dispatcher: every written file reads
// back through the workspace loader's reader as the record written, a second
// call is skipped, a folder outside the data folder is refused, and no
// knowledge base is an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/command_fixture.hpp"
#include "workspace_index/model.hpp"

namespace korvu::index {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as text. A file that can't be opened yields an empty string rather than a
// failure here, so a missing export shows up later as the YAML reader's error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// KORVU_DATA_DIR names the data folder for the length of one test. No knowledge base is opened
// here: a test that needs one calls open_kb() itself before it inserts rows.
class LegacyExportCommand : public testsupport::CommandFixture {
protected:
    void SetUp() override {
        // The folder has to exist before the test body runs, because the refusal test creates
        // links directly inside it.
        fs::create_directories(data());
        setenv("KORVU_DATA_DIR", data().c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is removed again and later
    // tests don't inherit this test's folder.
    void TearDown() override { unsetenv("KORVU_DATA_DIR"); }
    // One level below the temporary folder, which leaves room for siblings such as "outside" that
    // exist but lie beyond the data folder.
    fs::path data() const { return dir_.path() / "data"; }
    void add_entity() {
        exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding, description) VALUES "
             "('e_o', 'sig', 'orders', 'public.orders', NULL)");
    }
};

TEST_F(LegacyExportCommand, WithoutAKnowledgeBase) {
    // This outputDir also lies outside the data folder, yet the expected error is about the
    // knowledge base, so that check has to be reported first.
    EXPECT_EQ(error("run_legacy_semantic_export", {{"outputDir", (dir_.path() / "out").string()}}),
              "Knowledge base not initialized");
}

TEST_F(LegacyExportCommand, WritesFilesTheLoaderReadsBackThenSkips) {
    open_kb();
    // The first description has outer spaces and a colon followed by a space, which plain YAML
    // would take for a mapping. The second entity is named with a YAML null word, so its name must
    // survive as text both in its own file and as a join target.
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding, description) VALUES "
         "('e_o', 'sig', 'orders', 'public.orders', ' Orders: all of them '), "
         "('e_c', 'sig', 'null', 'public.customers', NULL)");
    // The join row names tables, not entities, so the export has to find each entity through its
    // table_binding.
    exec("INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key, "
         "cardinality) VALUES ('j1', 'sig', 'public.orders', 'customer_id', 'public.customers', 'id', 'one_to_many')");
    // The formula holds a comment marker and double quotes. Metric m2 has neither grain nor
    // entity, and its name and description are words YAML could read as a boolean and a null.
    exec("INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql, grain, entity_id, "
         "description) VALUES ('m1', 'sig', 'revenue', 'SUM(amount) -- \"net\"', 'day', 'e_o', NULL), "
         "('m2', 'sig', 'yes', '42', NULL, NULL, '~')");
    const fs::path out = data() / "export";
    Json report = value("run_legacy_semantic_export", {{"outputDir", out.string()}});
    EXPECT_EQ(report["schema_signatures"], Json::array({"sig"}));
    EXPECT_EQ(report["entities_written"], 2);
    EXPECT_EQ(report["metrics_written"], 2);
    EXPECT_EQ(report["skipped_already_done"], false);
    // Collects the keys in iteration order, so the comparison covers the order of the report's
    // fields as well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"schema_signatures", "entities_written", "metrics_written",
                                              "orphan_joins", "warnings", "skipped_already_done"}));

    auto orders = read_entity_yaml(read_file(out / "sig/entities/orders.yaml"));
    ASSERT_TRUE(orders) << orders.error().message;
    // The description comes back trimmed, and the primary key is "id" although the inserted row
    // gives none. The join's right table public.customers has become the entity name "null".
    EXPECT_EQ(*orders, (Entity{"orders", "Orders: all of them", "public.orders", "id", {},
                               {{"null", {"customer_id", "id"}, Cardinality::OneToMany}}}));
    auto customers = read_entity_yaml(read_file(out / "sig/entities/null.yaml"));
    ASSERT_TRUE(customers) << customers.error().message;
    // The join is written with the entity of its left table, so customers has none. Its NULL
    // description reads back as an empty text.
    EXPECT_EQ(*customers, (Entity{"null", "", "public.customers", "id", {}, {}}));
    auto revenue = read_metric_yaml(read_file(out / "sig/metrics/revenue.yaml"));
    ASSERT_TRUE(revenue) << revenue.error().message;
    // The source is the table bound to entity e_o and the related entity is that entity's name:
    // 'e_o' turns into "public.orders" and "orders".
    EXPECT_EQ(*revenue, (Metric{"revenue", "", "SUM(amount) -- \"net\"", "public.orders", {}, "day", std::nullopt,
                                std::nullopt, "orders"}));
    auto yes = read_metric_yaml(read_file(out / "sig/metrics/yes.yaml"));
    ASSERT_TRUE(yes) << yes.error().message;
    // Without an entity the source is empty and the related entity absent, and a NULL grain
    // becomes "row". The description "~" stays a text.
    EXPECT_EQ(*yes, (Metric{"yes", "~", "42", "", {}, "row", std::nullopt, std::nullopt, std::nullopt}));

    // With the files gone, a skip can't rest on finding them: the second call must go by the
    // stored done-marker, and it must not create the folder again.
    fs::remove_all(out);
    Json second = value("run_legacy_semantic_export", {{"outputDir", out.string()}});
    EXPECT_EQ(second, Json::parse(R"({"schema_signatures":[],"entities_written":0,"metrics_written":0,)"
                                  R"("orphan_joins":0,"warnings":[],"skipped_already_done":true})"));
    EXPECT_FALSE(fs::exists(out));
}

// The folder comes from the page: one that is relative, climbs out with "..",
// or reaches outside the data folder through a link is refused before
// anything is written, the done-marker included.
TEST_F(LegacyExportCommand, FoldersOutsideTheDataFolderAreRefusedAndNothingIsWritten) {
    open_kb();
    add_entity();
    const fs::path outside = dir_.path() / "outside";
    fs::create_directories(outside);
    // One link leads to a folder that exists outside, the other to a path that doesn't exist. They
    // are refused with different errors, as the second can't be resolved.
    fs::create_directory_symlink(outside, data() / "link");
    fs::create_symlink(dir_.path() / "nowhere", data() / "dangling");
    struct Case {
        std::string output_dir;
        std::string error_starts;
    };
    // Relative paths and ".." are refused by their spelling, even "./data/export". The link cases
    // need the path resolved, including "link/deeper/out", whose last two parts don't exist yet.
    const std::vector<Case> cases = {
        {"export", "outputDir must be an absolute path: export"},
        {"./data/export", "outputDir must be an absolute path: ./data/export"},
        {(data() / ".." / "outside").string(), "outputDir must not contain '..': "},
        {(data() / "link").string(), "outputDir must be a folder under "},
        {(data() / "link" / "deeper" / "out").string(), "outputDir must be a folder under "},
        {(data() / "dangling" / "out").string(), "outputDir cannot be resolved: "},
        {outside.string(), "outputDir must be a folder under "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output_dir);
        // Just the start of the message is compared, since the rest can hold the temporary
        // folder's path.
        const std::string text = error("run_legacy_semantic_export", {{"outputDir", c.output_dir}});
        EXPECT_TRUE(text.starts_with(c.error_starts)) << text;
    }
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(fs::exists(dir_.path() / "nowhere"));
    EXPECT_FALSE(fs::exists(data() / "export"));
    // A marker left by a refused call would make the valid export below report a skip instead of
    // one written entity.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_meta WHERE key = 'index.legacy_yaml_export_done'"), 0);

    // A folder under the data folder, reached through a link that stays inside it.
    fs::create_directories(data() / "real");
    fs::create_directory_symlink(data() / "real", data() / "inner");
    Json report = value("run_legacy_semantic_export", {{"outputDir", (data() / "inner" / "yaml").string()}});
    EXPECT_EQ(report["entities_written"], 1);
    // Checked through the real folder, not the link, to show where the file landed. The "yaml"
    // folder didn't exist before the call.
    EXPECT_TRUE(fs::exists(data() / "real" / "yaml" / "sig" / "entities" / "orders.yaml"));
}

TEST_F(LegacyExportCommand, TheDirectoryArgumentIsRequired) {
    // The knowledge base is open, so the missing argument is the one thing left to fail on.
    open_kb();
    EXPECT_NE(error("run_legacy_semantic_export", Json::object()).find("invalid args `outputDir`"), std::string::npos);
}

}  // namespace
}  // namespace korvu::index
