// The glossary and document reads, and the expiry of dry-run temp artifacts.
#include <gtest/gtest.h>

#include <fstream>

#include "app/memory/kb_time.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/memory/analytics/rows.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;
using korvu::testing::TempDir;

using KbReads = korvu::testing::KbTest;

// Each insert position and name is chosen to tell orders apart: insertion order would start with
// beta and a case-blind sort with alpha. By bytes 'B' (0x42) comes before 'a' (0x61), so Beta
// leads.
TEST_F(KbReads, GlossaryInByteOrder) {
    auto empty = kb->list_knowledge();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    exec("INSERT INTO knowledge (term, definition) VALUES ('beta', 'b'), ('alpha', 'a'), ('Beta', 'B')");
    auto terms = kb->list_knowledge();
    ASSERT_TRUE(terms) << terms.error().message();
    ASSERT_EQ(terms->size(), 3u);
    EXPECT_EQ((*terms)[0].term, "Beta");
    EXPECT_EQ((*terms)[1].term, "alpha");
    EXPECT_EQ((*terms)[2].term, "beta");
    // The insert names neither id nor created_at, so both must come from the table itself and be
    // read back.
    EXPECT_TRUE((*terms)[0].id.has_value());
    EXPECT_FALSE((*terms)[0].created_at.empty());
}

TEST_F(KbReads, DocumentsBySignature) {
    // The star unwraps the Result, and what is tested is the optional inside it. A missing
    // document is a successful read with no value.
    EXPECT_FALSE(*kb->get_semantic_model());
    EXPECT_FALSE(*kb->get_semantic_model_for_signature("s1"));
    exec("INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, '{\"m\":1}', 's1');"
         "INSERT INTO data_profile (id, payload, schema_signature) VALUES (1, '{\"p\":1}', NULL);");
    EXPECT_EQ(*kb->get_semantic_model(), std::optional<std::string>("{\"m\":1}"));
    EXPECT_EQ(*kb->get_semantic_model_for_signature("s1"), std::optional<std::string>("{\"m\":1}"));
    EXPECT_FALSE(*kb->get_semantic_model_for_signature("s2"));
    EXPECT_FALSE(*kb->get_data_profile_for_signature(""));  // a NULL signature matches nothing
    // Clearing the signature leaves the payload in place, so the read by signature loses the
    // document while the plain read still finds it.
    exec("UPDATE semantic_model SET schema_signature = NULL");
    EXPECT_FALSE(*kb->get_semantic_model_for_signature("s1"));
    EXPECT_TRUE(*kb->get_semantic_model());
}

TEST_F(KbReads, SchemaChangeRequestAndPolicyAbsentAreNotErrors) {
    auto req = kb->get_schema_change_request("nope");
    ASSERT_TRUE(req);
    EXPECT_FALSE(req->has_value());
    auto pol = kb->get_dry_run_workspace_policy();
    ASSERT_TRUE(pol);
    EXPECT_FALSE(pol->has_value());
}

TEST(KbTime, Rfc3339Forms) {
    using namespace std::chrono;
    // The base falls on a whole second and prints no fraction. Adding 250 ms gives three digits
    // and adding 1 µs gives six. The offset is written +00:00, not Z.
    sys_seconds base = sys_days{year{2024} / 5 / 1} + hours{8} + minutes{30};
    EXPECT_EQ(rfc3339_utc(base), "2024-05-01T08:30:00+00:00");
    EXPECT_EQ(rfc3339_utc(base + milliseconds{250}), "2024-05-01T08:30:00.250+00:00");
    EXPECT_EQ(rfc3339_utc(base + microseconds{1}), "2024-05-01T08:30:00.000001+00:00");
}

// Files and rows are made by separate helpers, so a test can let them disagree: a row without a
// file, a file behind another path, or a right name with wrong content.
class DryRunCleanup : public KbReads {
protected:
    fs::path make_file(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
    // A marker as the temp write leaves it: named after its artifact, in the
    // real folder it was written to.
    fs::path marker(const fs::path& folder, const std::string& id) {
        fs::create_directories(folder);
        // canonical fails on a path that does not exist, so the folder is created first. It also
        // resolves links, which makes the returned path the real one even if the temp folder is
        // itself reached through a link.
        const fs::path p = fs::canonical(folder) / (id + ".marker.json");
        std::ofstream(p) << R"({"artifact_id":")" << id << R"(","kind":"korvudb_dry_run_temp"})";
        return p;
    }
    // A negative from_now gives a row that has already expired. The uri is stored as a plain path,
    // exactly as passed, with links and dots left in.
    void artifact(const std::string& id, const fs::path& uri, std::chrono::seconds from_now,
                  const std::string& status = "active") {
        auto c = kb->connection();
        auto r = (*c)->execute(
            "INSERT INTO dry_run_temp_artifacts (artifact_id, pipeline_id, uri, expires_at, status) "
            "VALUES (?1, 'p', ?2, ?3, ?4)",
            id, uri.string(), rfc3339_utc(std::chrono::system_clock::now() + from_now), status);
        ASSERT_TRUE(r) << r.error().message();
    }
    void policy(const std::string& cleanup, const std::optional<std::string>& prefix) {
        auto c = kb->connection();
        ASSERT_TRUE((*c)->execute(
            "INSERT OR REPLACE INTO dry_run_workspace_policy (id, temp_prefix_uri, cleanup_policy) VALUES (1, ?1, ?2)",
            prefix, cleanup));
    }
    // Counts rows of every status, expired or not, so retained and future artifacts are part of
    // the expected number.
    std::int64_t rows() {
        auto c = kb->connection();
        return *(*c)->query_one<std::int64_t>("SELECT COUNT(*) FROM dry_run_temp_artifacts");
    }
};

// The cleanup deleted rows and counted them while their files stayed on disk.
TEST_F(DryRunCleanup, RemovesMarkersFromWhereTheyWereWrittenAndCountsOnlyThose) {
    auto tmp = dir.path() / "tmpwrites";
    // Two rows point at this file, a1 and the retained a7. The file goes because of a1, and a7
    // keeps its row all the same.
    auto inside = marker(tmp / "run1", "a1");
    auto elsewhere = dir.path() / "elsewhere";
    // This is a genuine marker. It must stay because the row of a3 reaches it through the link,
    // not because of its name or content.
    auto behind_link = marker(elsewhere, "a3");
    auto future = marker(tmp / "run1", "a6");
    auto dotted = marker(tmp / "run1", "a8");
    auto impostor = make_file(tmp / "a9.marker.json");  // the right name, not a marker
    fs::create_directories(tmp / "a5.marker.json");
    // A link inside the prefix that points out of it: never followed.
    fs::create_directory_symlink(elsewhere, tmp / "escape");
    policy("delete_prefix", "file://" + tmp.string());

    artifact("a1", inside, std::chrono::seconds(-5));
    artifact("a2", make_file(elsewhere / "keep.parquet"), std::chrono::seconds(-5));  // no marker's name
    artifact("a3", tmp / "escape" / "a3.marker.json", std::chrono::seconds(-5));
    artifact("a4", tmp / "a4.marker.json", std::chrono::seconds(-5));  // already gone
    artifact("a5", tmp / "a5.marker.json", std::chrono::seconds(-5));  // a folder is not removed
    artifact("a6", future, std::chrono::seconds(60));                   // not expired
    artifact("a7", inside, std::chrono::seconds(-5), "retained");       // not active
    // The path resolves to a genuine expired marker inside the prefix, yet it is expected to stay
    // because it is spelled with a dot-dot step.
    artifact("a8", tmp / "run1" / ".." / "run1" / "a8.marker.json", std::chrono::seconds(-5));
    artifact("a9", impostor, std::chrono::seconds(-5));

    // Nine rows went in and seven are both active and expired. Only a1 loses a file and is
    // counted. The row of a4 is dropped without counting, which leaves 9 - 2 = 7 rows.
    auto n = kb->cleanup_expired_dry_run_artifacts();
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 1u);
    EXPECT_FALSE(fs::exists(inside));
    for (const auto& kept : {elsewhere / "keep.parquet", behind_link, future, dotted, impostor})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    EXPECT_TRUE(fs::is_directory(tmp / "a5.marker.json"));
    // Gone: a1 with its file, a4 whose file was gone already. The others keep
    // their rows, the only pointers to what is left on disk.
    EXPECT_EQ(rows(), 7);
    // The refused rows are still active and expired, so a second run meets them again and must
    // neither remove nor count them.
    EXPECT_EQ(*kb->cleanup_expired_dry_run_artifacts(), 0u);
}

TEST_F(DryRunCleanup, PolicyDecidesWhetherFilesGo) {
    struct Case {
        const char* name;
        std::optional<std::string> cleanup;  // none: no policy row
        std::optional<std::string> prefix;   // none: the folder the marker is in
        bool file_removed;
        std::uint64_t count;
        std::int64_t rows_left;
    };
    // With expire_only the count is of rows, as the file stays. The policy text is matched with
    // its case, so DELETE_PREFIX touches neither row nor file. A marker is still removed after the
    // prefix has changed, and a missing policy row acts like delete_prefix.
    const Case cases[] = {
        {"expire_only keeps the file", "expire_only", std::nullopt, false, 1, 0},
        {"delete_prefix in another case removes nothing", "DELETE_PREFIX", std::nullopt, false, 0, 1},
        {"delete_prefix removes it", "delete_prefix", std::nullopt, true, 1, 0},
        {"the prefix moved since", "delete_prefix", "/somewhere/else", true, 1, 0},
        {"the prefix is no local folder now", "delete_prefix", "s3://bucket/tmp", true, 1, 0},
        {"no policy row", std::nullopt, std::nullopt, true, 1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto tmp = dir.path() / "t";
        auto file = marker(tmp, "x");
        {
            auto c = kb->connection();
            ASSERT_TRUE((*c)->execute("DELETE FROM dry_run_workspace_policy"));
            // The DELETE_PREFIX case leaves its row behind, and each case uses the id x again, so
            // the table is emptied before the next one.
            ASSERT_TRUE((*c)->execute("DELETE FROM dry_run_temp_artifacts"));
        }
        if (k.cleanup) policy(*k.cleanup, k.prefix.value_or(tmp.string()));
        artifact("x", file, std::chrono::seconds(-1));
        auto n = kb->cleanup_expired_dry_run_artifacts();
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(*n, k.count);
        EXPECT_EQ(rows(), k.rows_left);
        EXPECT_EQ(fs::exists(file), !k.file_removed);
    }
}

}  // namespace
}  // namespace korvu
