// The one-time YAML export of the stored semantic layer: what each file holds
// (read back with yaml-cpp), the warnings, the done-marker, per-signature
// failures, and that nothing is ever written outside the chosen folder.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/memory/semantic/export.hpp"
#include "common/json.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string and no error, so whether a file exists has to
// be checked separately.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

//! Every regular file and link under `root`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    // Iterating a missing folder would throw. An empty result therefore doesn't tell a missing
    // folder from an empty one, and tests that care check the folder itself too.
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // is_directory follows links, so a link to a folder would be left out as a folder; the
        // second test keeps it in the list.
        if (!e.is_directory() || e.is_symlink()) out.push_back(fs::relative(e.path(), root).string());
    }
    // Directory iteration has no fixed order, so the list is sorted before tests compare it.
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the keys in the order yaml-cpp yields them, because the tests compare the order of the
// keys as well as their names.
std::vector<std::string> keys_of(const YAML::Node& map) {
    std::vector<std::string> out;
    for (const auto& kv : map) out.push_back(kv.first.as<std::string>());
    return out;
}

// Adds an export folder inside the fixture's temporary folder and a helper for exports that are
// expected to succeed.
class LegacyExport : public testing::KbFixture {
protected:
    // Neither level exists at the start, so an export has to create the parent folder as well.
    fs::path out() const { return dir.path() / "export" / "nested"; }
    // A failed export is recorded as a test failure and gives a default report, so the calling
    // test goes on. The test that expects a failure calls the export directly.
    SemanticMigrationReport run() {
        auto r = export_legacy_semantic_yaml(*kb, out());
        EXPECT_TRUE(r) << r.error().message();
        return r ? *r : SemanticMigrationReport{};
    }
};

// Only entities, joins and metrics are left empty here; the rows that do exist belong to the
// signatures 'syn' and 'pol', which must not show up in the report.
TEST_F(LegacyExport, EmptyKnowledgeBaseWritesOnlyTheMarker) {
    // Synonyms and policy bindings alone do not make a signature.
    exec("INSERT INTO semantic_synonym (synonym_id, schema_signature, term, canonical) VALUES ('s', 'syn', 't', 'c');"
         "INSERT INTO semantic_policy_binding (binding_id, schema_signature, table_name, column_name, policy_tag) "
         "VALUES ('p', 'pol', 't', 'c', 'pii')");
    auto report = run();
    EXPECT_FALSE(report.skipped_already_done);
    EXPECT_TRUE(report.schema_signatures.empty());
    EXPECT_TRUE(report.warnings.empty());
    EXPECT_EQ(report.entities_written + report.metrics_written + report.orphan_joins, 0u);
    // The folder is created even when there is nothing to put in it.
    EXPECT_TRUE(fs::is_directory(out()));
    EXPECT_TRUE(tree(out()).empty());

    auto marker = Json::parse(text("SELECT value FROM schema_meta WHERE key = 'index.legacy_yaml_export_done'"));
    ASSERT_TRUE(marker.is_object());
    // The keys keep the order in which they were written. A JSON type that sorts its keys would
    // put "exported_at" first.
    EXPECT_EQ(marker.begin().key(), "version");
    EXPECT_EQ(marker["version"], 1);
    const std::string at = marker["exported_at"].get<std::string>();
    // The time is written with a 'T' at index 10 and a numeric UTC offset at the end, as in
    // 2024-01-01T00:00:00+00:00, not with a 'Z'.
    EXPECT_EQ(at.substr(10, 1), "T");
    EXPECT_EQ(at.substr(at.size() - 6), "+00:00");
}

TEST_F(LegacyExport, ASecondCallFindsTheMarkerAndTouchesNothing) {
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES ('e', 's', 'orders', 'o')");
    auto first = run();
    EXPECT_EQ(first.entities_written, 1u);
    const std::string marker = text("SELECT value FROM schema_meta WHERE key = 'index.legacy_yaml_export_done'");
    // Removing the first export makes any write by the second call visible.
    fs::remove_all(dir.path() / "export");

    auto second = run();
    EXPECT_TRUE(second.skipped_already_done);
    EXPECT_TRUE(second.schema_signatures.empty());
    EXPECT_TRUE(second.warnings.empty());
    EXPECT_EQ(second.entities_written, 0u);
    // Not even the empty folder comes back, so the marker is honoured before the output folder is
    // made.
    EXPECT_FALSE(fs::exists(dir.path() / "export"));
    // The marker holds its time of export, so an unchanged text shows that it was not written
    // again.
    EXPECT_EQ(text("SELECT value FROM schema_meta WHERE key = 'index.legacy_yaml_export_done'"), marker);
}

// The rows bring together the awkward cases: a signature with a slash and a blank, texts with
// outer whitespace, a blank table binding, joins with no usable entity, and a metric whose entity
// doesn't exist.
TEST_F(LegacyExport, FilesReadBackAsTheStoredLayer) {
    exec(R"sql(
INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding, description) VALUES
  ('e_orders', 'sales/eu 2024', 'orders', 'public.orders', '  All orders
'),
  ('e_cust', 'sales/eu 2024', 'customers', 'public.customers', NULL),
  ('e_blank', 'sales/eu 2024', 'ghost', '   ', NULL);
INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key, cardinality) VALUES
  ('j1', 'sales/eu 2024', 'public.orders', 'customer_id', 'public.customers', 'id', 'ONE_TO_ONE'),
  ('j2', 'sales/eu 2024', 'public.orders', 'region_id', 'public.regions', 'id', 'one_to_many'),
  ('j3', 'sales/eu 2024', 'public.items', 'order_id', 'public.orders', 'id', 'many_to_one'),
  ('j4', 'sales/eu 2024', '   ', 'x', 'public.orders', 'id', 'many_to_many');
INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql, grain, entity_id, description) VALUES
  ('m1', 'sales/eu 2024', 'revenue', 'SUM(amount)
  -- net of "refunds"', 'day', 'e_orders', ' Net revenue '),
  ('m2', 'sales/eu 2024', 'true', '123', NULL, 'e_missing', NULL);
)sql");
    auto report = run();
    const std::string sig = "sales/eu 2024";
    // The report keeps the signature as stored; only the folder name is altered.
    EXPECT_EQ(report.schema_signatures, std::vector<std::string>{sig});
    EXPECT_EQ(report.entities_written, 2u);
    // m2 counts as written although its source can't be resolved; that costs a warning, not the
    // file.
    EXPECT_EQ(report.metrics_written, 2u);
    EXPECT_EQ(report.orphan_joins, 2u);  // j3 (left table unbound) and j4 (its entity skipped)
    // The order is fixed: joins with an unbound left table, then entities by name, then joins lost
    // with a skipped entity, then metrics. j4's blank left table equals the blank binding of
    // 'ghost', so it is counted under that entity, while j3 gets a warning of its own.
    EXPECT_EQ(report.warnings, (std::vector<std::string>{
        "schema_signature=" + sig + ": join public.items.order_id \u2192 public.orders.id has no matching entity "
            "(left_table not bound)",
        "schema_signature=" + sig + ": entity 'customers' has no primary_key in legacy data \u2014 defaulted to 'id'; "
            "please review",
        "schema_signature=" + sig + ": entity 'ghost' has empty table_binding; skipping",
        "schema_signature=" + sig + ": entity 'orders' has no primary_key in legacy data \u2014 defaulted to 'id'; "
            "please review",
        "schema_signature=" + sig + ": 1 join(s) for entity 'ghost' dropped because the entity row was missing or "
            "empty",
        "schema_signature=" + sig + ": metric 'true' has no resolvable source table; please fill in `source:` after "
            "review",
    }));
    // The slash and the blank each become an underscore.
    const fs::path base = out() / "sales_eu_2024";
    // The full listing also shows that 'ghost' got no file and that no temp file was left behind.
    EXPECT_EQ(tree(out()), (std::vector<std::string>{"sales_eu_2024/entities/customers.yaml",
                                                     "sales_eu_2024/entities/orders.yaml",
                                                     "sales_eu_2024/metrics/revenue.yaml",
                                                     "sales_eu_2024/metrics/true.yaml"}));

    YAML::Node orders = YAML::LoadFile((base / "entities" / "orders.yaml").string());
    EXPECT_EQ(keys_of(orders),
              (std::vector<std::string>{"name", "description", "canonical_table", "primary_key", "attributes", "joins"}));
    EXPECT_EQ(orders["name"].as<std::string>(), "orders");
    // The stored text has two leading blanks and a trailing line break; both are trimmed.
    EXPECT_EQ(orders["description"].as<std::string>(), "All orders");
    EXPECT_EQ(orders["canonical_table"].as<std::string>(), "public.orders");
    EXPECT_EQ(orders["primary_key"].as<std::string>(), "id");
    // The type is checked because a null node also has size 0; the file must hold an empty list.
    EXPECT_TRUE(orders["attributes"].IsSequence());
    EXPECT_EQ(orders["attributes"].size(), 0u);
    ASSERT_EQ(orders["joins"].size(), 2u);
    // j1 comes before j2 because "customer_id" sorts before "region_id" under the same left table.
    const YAML::Node j1 = orders["joins"][0];
    EXPECT_EQ(keys_of(j1), (std::vector<std::string>{"to", "on", "cardinality"}));
    EXPECT_EQ(j1["to"].as<std::string>(), "customers");  // the entity bound to the right table
    EXPECT_EQ(keys_of(j1["on"]), (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(j1["on"]["left"].as<std::string>(), "customer_id");
    EXPECT_EQ(j1["on"]["right"].as<std::string>(), "id");
    EXPECT_EQ(j1["cardinality"].as<std::string>(), "many_to_one");  // capitals are not a known word
    const YAML::Node j2 = orders["joins"][1];
    EXPECT_EQ(j2["to"].as<std::string>(), "public.regions");  // no entity: the raw table
    EXPECT_EQ(j2["cardinality"].as<std::string>(), "one_to_many");

    YAML::Node customers = YAML::LoadFile((base / "entities" / "customers.yaml").string());
    // A NULL description becomes an empty text, unlike the metric fields below that are written as
    // null.
    EXPECT_EQ(customers["description"].as<std::string>(), "");
    EXPECT_EQ(customers["joins"].size(), 0u);

    YAML::Node revenue = YAML::LoadFile((base / "metrics" / "revenue.yaml").string());
    EXPECT_EQ(keys_of(revenue), (std::vector<std::string>{"name", "description", "formula", "source", "filters",
                                                           "grain", "default_time_dim", "default_currency",
                                                           "related_entity"}));
    EXPECT_EQ(revenue["description"].as<std::string>(), "Net revenue");
    // The line break, the indent of the second line and the quotes inside the formula must survive
    // the round trip.
    EXPECT_EQ(revenue["formula"].as<std::string>(), "SUM(amount)\n  -- net of \"refunds\"");
    // The metric stores only the entity id e_orders. The source is that entity's table binding,
    // and related_entity further down is its name.
    EXPECT_EQ(revenue["source"].as<std::string>(), "public.orders");
    EXPECT_EQ(revenue["filters"].size(), 0u);
    EXPECT_TRUE(revenue["filters"].IsSequence());
    EXPECT_EQ(revenue["grain"].as<std::string>(), "day");
    EXPECT_TRUE(revenue["default_time_dim"].IsNull());
    EXPECT_TRUE(revenue["default_currency"].IsNull());
    EXPECT_EQ(revenue["related_entity"].as<std::string>(), "orders");

    // Texts that look like a boolean or a number stay texts.
    const std::string odd = read_file(base / "metrics" / "true.yaml");
    // The raw text is searched because yaml-cpp returns the same string for a quoted and an
    // unquoted scalar, so reading it back would not show missing quotes.
    EXPECT_NE(odd.find("name: \"true\""), std::string::npos) << odd;
    EXPECT_NE(odd.find("formula: \"123\""), std::string::npos) << odd;
    YAML::Node m2 = YAML::Load(odd);
    // The entity id e_missing matches no row, so the source is left empty to be filled in by hand
    // and related_entity is null.
    EXPECT_EQ(m2["source"].as<std::string>(), "");
    // A metric stored without a grain is exported with "row".
    EXPECT_EQ(m2["grain"].as<std::string>(), "row");
    EXPECT_TRUE(m2["related_entity"].IsNull());
}

// Both "a b" and "a/b" turn into a_b. The report counts writes, not files, so it says 2 while a
// single file remains.
TEST_F(LegacyExport, NamesThatCollideLeaveTheLaterFileAndBothCount) {
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
         "('e1', 's', 'a b', 't1'), ('e2', 's', 'a/b', 't2')");
    auto report = run();
    EXPECT_EQ(report.entities_written, 2u);
    EXPECT_EQ(tree(out()), std::vector<std::string>{"s/entities/a_b.yaml"});
    // "a/b" sorts after "a b", so its file is the one left.
    EXPECT_EQ(YAML::LoadFile((out() / "s/entities/a_b.yaml").string())["canonical_table"].as<std::string>(), "t2");
}

TEST_F(LegacyExport, FileNamesCannotClimbOrHide) {
    // Unsuitable characters become one underscore each, and then a leading run of dots becomes one
    // more. "../../etc" first turns into ".._.._etc" and then into "__.._etc". Dots further in
    // stay. The count goes by character and not by byte: the accented letter, the blank and the
    // euro sign give three underscores, not six.
    const struct {
        const char* stored;
        const char* file;
    } cases[] = {
        {"", "_unnamed_"},       {".", "_"},        {"..", "_"},         {"...x", "_x"},
        {".hidden", "_hidden"},  {"../../etc", "__.._etc"}, {"a..b", "a..b"}, {"orders.v2", "orders.v2"},
        {"caf\u00e9 \u20ac", "caf___"}, {"x\xff", "x_"},
    };
    for (const auto& c : cases) EXPECT_EQ(legacy_export_file_name(c.stored), c.file) << '"' << c.stored << '"';
    // The plain sanitizer only replaces characters and names the empty text, so ".." passes
    // through it unchanged. Paths need legacy_export_file_name, which also deals with leading
    // dots.
    EXPECT_EQ(sanitize_name_or_unnamed(".."), "..");
    EXPECT_EQ(sanitize_name_or_unnamed(""), "_unnamed_");

    // The signatures '..' and '.' both become the folder "_", so the files of both end up side by
    // side.
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
         "('e1', '..', '..', 't1'), ('e2', '.', '../../escaped', 't2');"
         "INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql) VALUES "
         "('m1', '..', '.', '1')");
    auto report = run();
    EXPECT_EQ(report.entities_written, 2u);
    EXPECT_EQ(report.metrics_written, 1u);
    EXPECT_EQ(tree(dir.path() / "export"), (std::vector<std::string>{"nested/_/entities/_.yaml",
                                                                      "nested/_/entities/__.._escaped.yaml",
                                                                      "nested/_/metrics/_.yaml"}));
    // Nothing beside the export folder or the knowledge base.
    for (const auto& e : fs::directory_iterator(dir.path())) {
        // rfind with position 0 is a prefix test, so files SQLite may keep next to the database,
        // such as knowledge.db-wal, are accepted too.
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "export" || name.rfind("knowledge.db", 0) == 0) << name;
    }
}

// Plants one link at the folder level and one at the temp file level, each leading to a folder
// whose content must stay as it is.
TEST_F(LegacyExport, LinksOutOfTheFolderAreNotFollowed) {
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    // The known content lets the end of the test detect a write that went through a link.
    std::ofstream(outside / "victim.yaml") << "original";
    fs::create_directories(out());
    // A signature folder that is a link to elsewhere, and a temp file that is
    // a link to a file elsewhere.
    fs::create_directory_symlink(outside, out() / "linked");
    fs::create_directories(out() / "plain" / "entities");
    // This is the name the writer uses for its temp file: the target with ".tmp" added. Opening it
    // through the link would overwrite the victim.
    fs::create_symlink(outside / "victim.yaml", out() / "plain" / "entities" / "orders.yaml.tmp");
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
         "('e1', 'linked', 'orders', 't'), ('e2', 'plain', 'orders', 't')");

    auto report = run();
    // A signature that fails is still listed in the report, so the list shows what was attempted
    // and the warnings show what failed.
    EXPECT_EQ(report.schema_signatures, (std::vector<std::string>{"linked", "plain"}));
    // The linked folder is refused, but the planted temp link doesn't stop the other signature,
    // whose one entity is written.
    EXPECT_EQ(report.entities_written, 1u);
    ASSERT_FALSE(report.warnings.empty());
    // rfind at position 0 compares just the start, which leaves the path in the message open.
    EXPECT_EQ(report.warnings[0].rfind("schema_signature=linked export failed: refusing to write ", 0), 0u)
        << report.warnings[0];
    EXPECT_EQ(tree(outside), std::vector<std::string>{"victim.yaml"});
    EXPECT_FALSE(fs::exists(outside / "entities"));
    EXPECT_EQ(read_file(outside / "victim.yaml"), "original");
    // symlink_status looks at the entry itself and doesn't follow it, so a link left under the
    // final name would fail this check.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out() / "plain" / "entities" / "orders.yaml")));
    // Asking through symlink_status shows that the link itself is gone and not merely that its
    // target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(out() / "plain" / "entities" / "orders.yaml.tmp")));
}

// Entities are written in name order and metrics after them, so a failure at 'c' leaves a and b on
// disk and skips d and the metric m.
TEST_F(LegacyExport, AFailedWriteEndsOnlyThatSignature) {
    exec("INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
         "('a', 's1', 'a', 'ta'), ('b', 's1', 'b', 'tb'), ('c', 's1', 'c', 'tc'), ('d', 's1', 'd', 'td'),"
         "('z', 's2', 'z', 'tz');"
         "INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql) VALUES "
         "('m', 's1', 'm', '1'), ('n', 's2', 'n', '1')");
    // The third entity's target is a folder, so its rename fails.
    fs::create_directories(out() / "s1" / "entities" / "c.yaml");

    auto report = run();
    EXPECT_EQ(report.schema_signatures, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(report.entities_written, 3u);  // a, b, then z of s2
    EXPECT_EQ(report.metrics_written, 1u);   // n of s2 only
    std::vector<std::string> failures;
    for (const auto& w : report.warnings) {
        if (w.find("export failed") != std::string::npos) failures.push_back(w);
    }
    ASSERT_EQ(failures.size(), 1u);
    // The message shows the canonical path of the export folder, which may be spelled differently
    // from out() if the temporary folder is reached through a link.
    EXPECT_EQ(failures[0], "schema_signature=s1 export failed: rename " + fs::canonical(out()).string() +
                               "/s1/entities/c.yaml.tmp -> " + fs::canonical(out()).string() + "/s1/entities/c.yaml");
    EXPECT_TRUE(fs::exists(out() / "s1" / "entities" / "a.yaml"));
    EXPECT_TRUE(fs::exists(out() / "s1" / "entities" / "b.yaml"));
    EXPECT_FALSE(fs::exists(out() / "s1" / "metrics" / "m.yaml"));
    // s2 comes after the failed signature and is still exported in full.
    EXPECT_TRUE(fs::exists(out() / "s2" / "metrics" / "n.yaml"));
    // The marker is set even though one signature failed, so a later call is skipped and does not
    // try s1 again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM schema_meta WHERE key = 'index.legacy_yaml_export_done'"), 1);
}

TEST_F(LegacyExport, AnOutputFolderThatCannotBeMadeFailsTheExport) {
    // A regular file takes the name of the parent folder, so the nested output folder can't be
    // created below it.
    std::ofstream(dir.path() / "export") << "a file, not a folder";
    auto r = export_legacy_semantic_yaml(*kb, out());
    // Unlike a failure within one signature, which becomes a warning, this one ends the whole call
    // with an error.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to create " + out().string());
    // Without the marker the next call starts the export afresh once the folder can be made.
    EXPECT_EQ(count("SELECT COUNT(*) FROM schema_meta WHERE key = 'index.legacy_yaml_export_done'"), 0);
}

// Needs no knowledge base, so it is a plain test with a temporary folder of its own.
TEST(WriteFileAtomically, ReplacesTheTargetWholeThroughATempFile) {
    testing::TempDir d;
    const fs::path target = d.path() / "orders.yaml";
    std::ofstream(target) << "old";
    // The leftover has 14 characters and the new text 13, so a temp file that was reused without
    // being emptied would show one stale character at the end.
    std::ofstream(d.path() / "orders.yaml.tmp") << "stale leftover";
    ASSERT_TRUE(write_file_atomically(target, "name: orders\n"));
    EXPECT_EQ(read_file(target), "name: orders\n");
    EXPECT_FALSE(fs::exists(d.path() / "orders.yaml.tmp"));

    // The writer doesn't create missing folders. Making the temp file is the step that fails, so
    // the error names that file and not the target.
    auto missing = write_file_atomically(d.path() / "no-such-folder" / "x.yaml", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "create tmp " + (d.path() / "no-such-folder" / "x.yaml.tmp").string());
}

}  // namespace
}  // namespace korvu
