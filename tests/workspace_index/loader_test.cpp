// Loading a workspace's semantic folder written by the test: which entries are
// items, the failures and their display texts, duplicates, the filename
// warnings (read from the process log), and names in their file's stem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/platform/logging.hpp"
#include "tests/memory/test_dir.hpp"
#include "workspace_index/loader.hpp"

namespace korvu::index {
namespace {

namespace fs = std::filesystem;

// These three helpers write just the keys the reader insists on, so a test can add one flaw or one
// name clash at a time. The name is inserted unquoted and must be plain YAML text.
std::string entity_yaml(const std::string& name) {
    return "name: " + name + "\ncanonical_table: t_" + name + "\nprimary_key: id\n";
}
std::string metric_yaml(const std::string& name) {
    return "name: " + name + "\nformula: COUNT(*)\nsource: t\ngrain: day\n";
}
std::string dimension_yaml(const std::string& name) {
    return "name: " + name + "\nsource: t\ncolumn: c\ntype: numeric\n";
}

// The fixture doesn't create the workspace root. Until a test writes something, the loader is
// given a path that doesn't exist.
class Workspace : public ::testing::Test {
protected:
    fs::path root() const { return dir.path() / "ws"; }
    fs::path semantic() const { return root() / "semantic"; }
    // The path is relative to the workspace root, so item files start with "semantic/". Missing
    // parent folders are created, and binary mode keeps the bytes as given, including the invalid
    // UTF-8 one case needs.
    void write(const fs::path& rel, const std::string& text) {
        fs::create_directories((root() / rel).parent_path());
        std::ofstream(root() / rel, std::ios::binary) << text;
    }
    // For loads that must fail. If the load succeeds, the expectation is recorded and an empty
    // text returned, so the error of a successful result is never touched.
    std::string error() {
        auto r = load_semantic_layer(root());
        EXPECT_FALSE(r);
        return r ? std::string() : r.error().display();
    }
    // For loads that must succeed. The streamed error text is evaluated only when the expectation
    // fails, and a failed load gives an empty layer so the test can go on.
    SemanticLayer layer() {
        auto r = load_semantic_layer(root());
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : SemanticLayer{};
    }
    testing::TempDir dir;
};

// Keys come in the map's own order, and the tests compare against names sorted by byte: "Orders"
// stands before "customers" because capitals sort first.
std::vector<std::string> names_of(const auto& map) {
    std::vector<std::string> out;
    for (const auto& [k, v] : map) out.push_back(k);
    return out;
}

// The warning lines of the loader while `body` runs.
template <class F>
std::vector<std::string> loader_warnings(F body) {
    init_logging();
    ::testing::internal::CaptureStdout();
    // Standard output is captured around this call alone, and of the captured text just the lines
    // with the loader's log target are kept, so other logging can't upset the count.
    body();
    std::istringstream out(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        if (line.find(" korvu_index::loader: ") != std::string::npos) lines.push_back(line);
    return lines;
}

TEST_F(Workspace, MissingFoldersLoadAsAnEmptyLayer) {
    EXPECT_EQ(layer(), SemanticLayer{});  // the root does not even exist
    fs::create_directories(root());
    EXPECT_EQ(layer(), SemanticLayer{});
    // Only the metrics folder is created, so the missing entities and dimensions folders must each
    // count as empty rather than as an error.
    write("semantic/metrics/m.yaml", metric_yaml("m"));
    auto l = layer();
    EXPECT_TRUE(l.entities.empty());
    EXPECT_TRUE(l.dimensions.empty());
    EXPECT_EQ(names_of(l.metrics), std::vector<std::string>{"m"});
}

TEST_F(Workspace, OnlyLowerCaseYamlFilesDirectlyInTheKindFoldersAreItems) {
    write("semantic/entities/a.yaml", entity_yaml("a"));
    write("semantic/entities/b.yml", entity_yaml("b"));
    // Names that fail the rule in different ways: a capital extension, another extension, none at
    // all, a leading dot, an empty extension, and a folder whose own name ends in .yaml. Their
    // content is broken YAML, so reading one would fail the load.
    const char* ignored[] = {"c.YAML", "d.json", "e", ".f.yaml", "g.yaml/inner.yaml", "h.", "README.md"};
    for (const char* name : ignored) write(fs::path("semantic/entities") / name, "not: [valid");
    // The same trap for a file directly in semantic/ and for one in a folder that isn't a kind.
    write("semantic/top.yaml", "not: [valid");
    write("semantic/other/x.yaml", "not: [valid");
    // A link to a regular file counts as an item, while the link below leads to a folder and is
    // passed over despite its .yaml name.
    fs::create_symlink(semantic() / "entities" / "a.yaml", semantic() / "entities" / "alias.yaml");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "elsewhere", semantic() / "entities" / "linked_dir.yaml");

    auto r = load_semantic_layer(root());
    // The link to a.yaml is an item of its own whose record repeats a's name.
    ASSERT_FALSE(r);
    // The check stops before the second path, since either a.yaml or alias.yaml may be the one met
    // later.
    EXPECT_NE(r.error().display().find("duplicate entity 'a' (defined at <earlier> and "), std::string::npos)
        << r.error().display();
    fs::remove(semantic() / "entities" / "alias.yaml");
    // The link to a folder is still present, so this load also shows that it is ignored.
    EXPECT_EQ(names_of(layer().entities), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Workspace, FailuresAndTheirDisplayTexts) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string expected;  //!< with {S} for the semantic folder
    };
    // Two cases fix the order of work: entities are loaded before metrics, and the first failure
    // ends the load, so a duplicate entity hides the malformed metric. The duplicate texts end at
    // the folder because the file listed second can be either one.
    const Case cases[] = {
        {"semantic is a file", {{"semantic", "x"}}, "workspace path is not a directory: {S}"},
        {"entities is a file", {{"semantic/entities", "x"}}, "io error at {S}/entities: Not a directory (os error 20)"},
        {"empty file", {{"semantic/entities/e.yaml", ""}}, "yaml parse error at {S}/entities/e.yaml: EOF while parsing a value"},
        {"two documents",
         {{"semantic/metrics/m.yaml", metric_yaml("m") + "---\n" + metric_yaml("n")}},
         "yaml parse error at {S}/metrics/m.yaml: deserializing from YAML containing more than one document is not "
         "supported"},
        {"bad UTF-8", {{"semantic/dimensions/d.yaml", "name: \xff\xfe\n"}},
         "io error at {S}/dimensions/d.yaml: stream did not contain valid UTF-8"},
        {"malformed metric after valid entities",
         {{"semantic/entities/a.yaml", entity_yaml("a")}, {"semantic/metrics/m.yaml", "name: m\n"}},
         "yaml parse error at {S}/metrics/m.yaml: missing field `formula` at line 1 column 1"},
        {"entity duplicate wins over a bad metric",
         {{"semantic/entities/a.yaml", entity_yaml("same")},
          {"semantic/entities/b.yaml", entity_yaml("same")},
          {"semantic/metrics/m.yaml", "name: m\n"}},
         "duplicate entity 'same' (defined at <earlier> and {S}/entities/"},
        {"dimension duplicate", {{"semantic/dimensions/a.yaml", dimension_yaml("d")}, {"semantic/dimensions/b.yaml", dimension_yaml("d")}},
         "duplicate dimension 'd' (defined at <earlier> and {S}/dimensions/"},
    };
    for (const auto& c : cases) {
        // Each case starts from nothing. The first leaves "semantic" as a plain file, and the next
        // could not create folders beneath it.
        fs::remove_all(root());
        for (const auto& [rel, text] : c.files) write(rel, text);
        std::string expected = c.expected;
        // Replaces one placeholder, so an expected text must contain {S}: without it, find gives
        // npos and replace throws.
        expected.replace(expected.find("{S}"), 3, semantic().string());
        const std::string got = error();
        // Compared as a prefix, as some expected texts leave out the end of the message.
        EXPECT_EQ(got.substr(0, expected.size()), expected) << c.what;
    }
}

TEST_F(Workspace, AnEntityAndAMetricMayShareAName) {
    write("semantic/entities/revenue.yaml", entity_yaml("revenue"));
    write("semantic/metrics/revenue.yaml", metric_yaml("revenue"));
    write("semantic/dimensions/revenue.yml", dimension_yaml("revenue"));
    auto l = layer();
    // A name must be unique within its kind only, so the same name in three kinds gives three
    // records.
    EXPECT_EQ(l.entities.size() + l.metrics.size() + l.dimensions.size(), 3u);
}

TEST_F(Workspace, AFifoBehindAnItemNameFailsInsteadOfBlocking) {
    fs::create_directories(semantic() / "entities");
    // Opening a FIFO for reading normally waits for a writer, and none comes here. The loader has
    // to notice that the entry isn't a regular file without such a wait.
    ASSERT_EQ(::mkfifo((semantic() / "entities" / "pipe.yaml").c_str(), 0600), 0);
    // The async policy starts the load at once on another thread. A deferred one would make
    // wait_for report "deferred" instead of "ready".
    auto done = std::async(std::launch::async, [&] { return load_semantic_layer(root()); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the loader blocked on a FIFO";
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "io error at " + (semantic() / "entities" / "pipe.yaml").string() +
                                       ": not a regular file");
}

TEST_F(Workspace, AnOversizedItemFileIsRefusedUnread) {
    // The filler sits in a YAML comment after a valid record, so the size is the sole reason to
    // refuse the file. The filler alone is as long as the limit, and the record puts the file over
    // it.
    write("semantic/entities/big.yaml", entity_yaml("big") + "# " + std::string(kMaxItemFileBytes, 'x') + "\n");
    EXPECT_EQ(error().substr(0, 11), "io error at");
}

TEST(LoaderWarnings, NamesThatDifferFromTheFileStemAreLoggedAndKept) {
    // A short folder of its own: the log hides any run of 48 path-like
    // characters as a possible secret, so long paths would not be readable.
    std::string tmpl = "/tmp/kwXXXXXX";
    // Replaces the X's in place, so from here on tmpl holds the path of the new folder.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path s = fs::path(tmpl) / "semantic";
    // Unlike the fixture's helper, this one takes paths relative to the semantic folder.
    auto write = [&](const fs::path& rel, const std::string& text) {
        fs::create_directories((s / rel).parent_path());
        std::ofstream(s / rel) << text;
    };
    // Five files, four warnings: "Orders" differs from its stem by case alone, "orders.old" loses
    // just its last extension, and customers.yaml matches. The two entity names differ in case, so
    // they are not duplicates.
    write("entities/orders.yaml", entity_yaml("Orders"));
    write("entities/orders.old.yaml", entity_yaml("orders"));
    write("entities/customers.yaml", entity_yaml("customers"));
    write("metrics/rev.yaml", metric_yaml("revenue"));
    write("dimensions/reg.yml", dimension_yaml("area"));
    IndexResult<SemanticLayer> l;
    auto lines = loader_warnings([&] { l = load_semantic_layer(tmpl); });
    // Removed before the assertions, so a failed one can't leave the folder behind. The checks
    // below need just the loaded records and the captured lines.
    fs::remove_all(tmpl);
    ASSERT_TRUE(l) << l.error().display();
    EXPECT_EQ(names_of(l->entities), (std::vector<std::string>{"Orders", "customers", "orders"}));
    // Must stop the test on a wrong count, because the lines are indexed from here on and matched
    // one to one with the expected tails.
    ASSERT_EQ(lines.size(), 4u);
    const std::string e = s.string() + "/entities/";
    // The two entity files come in listing order; the kinds come in order.
    if (lines[0].find("orders.old.yaml") != std::string::npos) std::swap(lines[0], lines[1]);
    const std::string expected_tails[] = {
        "filename does not match entity name field; using YAML name as canonical file=\"" + e +
            "orders.yaml\" entity=\"Orders\"",
        "filename does not match entity name field; using YAML name as canonical file=\"" + e +
            "orders.old.yaml\" entity=\"orders\"",
        "filename does not match metric name field; using YAML name as canonical file=\"" + s.string() +
            "/metrics/rev.yaml\" metric=\"revenue\"",
        "filename does not match dimension name field; using YAML name as canonical file=\"" + s.string() +
            "/dimensions/reg.yml\" dimension=\"area\"",
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(" warning "), std::string::npos) << lines[i];
        // Matches the end of the line, which holds the message, the file and the name; of the part
        // before it, just the level is checked.
        EXPECT_TRUE(lines[i].ends_with(expected_tails[i])) << lines[i] << "\n" << expected_tails[i];
    }
}

// file_stem_mismatch returns nothing when the name equals the stem, and otherwise a pair whose
// first part is the stem.
TEST(FileStem, ComparesTheNameWithoutItsLastExtension) {
    struct Case {
        const char* path;
        const char* name;
        bool matches;
        const char* stem;
    };
    // A leading dot doesn't start an extension, so ".hidden" is its own stem, and so is "..". In
    // "orders.old.yaml" only ".yaml" is dropped, leaving "orders.old".
    const Case cases[] = {
        {"/w/orders.yaml", "orders", true, ""},
        {"/w/orders.yaml", "Orders", false, "orders"},
        {"/w/orders.old.yaml", "orders", false, "orders.old"},
        {"/w/orders.old.yaml", "orders.old", true, ""},
        {"/w/.hidden", ".hidden", true, ""},
        {"/w/..", "..", true, ""},
        {"/w/plain", "plain", true, ""},
        {"/w/\xff.yaml", "", true, ""},  // a stem that is not text compares as empty
    };
    for (const auto& c : cases) {
        auto m = file_stem_mismatch(c.path, c.name);
        EXPECT_EQ(!m, c.matches) << c.path;
        // The stem is compared for mismatches only; rows that match leave it blank in the table.
        if (m) {
            EXPECT_EQ(m->first, c.stem) << c.path;
        }
    }
}

}  // namespace
}  // namespace korvu::index
