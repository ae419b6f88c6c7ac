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
    EXPECT_TRUE((*terms)[0].id.has_value());
    EXPECT_FALSE((*terms)[0].created_at.empty());
}

TEST_F(KbReads, DocumentsBySignature) {
    EXPECT_FALSE(*kb->get_semantic_model());
    EXPECT_FALSE(*kb->get_semantic_model_for_signature("s1"));
    exec("INSERT INTO semantic_model (id, payload, schema_signature) VALUES (1, '{\"m\":1}', 's1');"
         "INSERT INTO data_profile (id, payload, schema_signature) VALUES (1, '{\"p\":1}', NULL);");
    EXPECT_EQ(*kb->get_semantic_model(), std::optional<std::string>("{\"m\":1}"));
    EXPECT_EQ(*kb->get_semantic_model_for_signature("s1"), std::optional<std::string>("{\"m\":1}"));
    EXPECT_FALSE(*kb->get_semantic_model_for_signature("s2"));
    EXPECT_FALSE(*kb->get_data_profile_for_signature(""));  // a NULL signature matches nothing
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
    sys_seconds base = sys_days{year{2024} / 5 / 1} + hours{8} + minutes{30};
    EXPECT_EQ(rfc3339_utc(base), "2024-05-01T08:30:00+00:00");
    EXPECT_EQ(rfc3339_utc(base + milliseconds{250}), "2024-05-01T08:30:00.250+00:00");
    EXPECT_EQ(rfc3339_utc(base + microseconds{1}), "2024-05-01T08:30:00.000001+00:00");
}

class DryRunCleanup : public KbReads {
protected:
    fs::path make_file(const fs::path& p) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p;
    }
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
    std::int64_t rows() {
        auto c = kb->connection();
        return *(*c)->query_one<std::int64_t>("SELECT COUNT(*) FROM dry_run_temp_artifacts");
    }
};

TEST_F(DryRunCleanup, DeletesExpiredActiveRowsAndFilesUnderPrefixOnly) {
    auto tmp = dir.path() / "tmpwrites";
    auto inside = make_file(tmp / "run1" / "a.parquet");
    auto outside = make_file(dir.path() / "elsewhere" / "keep.parquet");
    auto future = make_file(tmp / "run1" / "future.parquet");
    fs::create_directories(tmp / "adir");
    // A link inside the prefix that points out of it: never followed.
    fs::create_directory_symlink(dir.path() / "elsewhere", tmp / "escape");
    policy("delete_prefix", "file://" + tmp.string());

    artifact("a1", inside, std::chrono::seconds(-5));
    artifact("a2", outside, std::chrono::seconds(-5));            // outside the prefix
    artifact("a3", tmp / "escape" / "keep.parquet", std::chrono::seconds(-5));
    artifact("a4", tmp / "missing.parquet", std::chrono::seconds(-5));
    artifact("a5", tmp / "adir", std::chrono::seconds(-5));       // a folder is not removed
    artifact("a6", future, std::chrono::seconds(60));              // not expired
    artifact("a7", inside, std::chrono::seconds(-5), "retained");  // not active

    auto n = kb->cleanup_expired_dry_run_artifacts();
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 5u);
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(future));
    EXPECT_TRUE(fs::is_directory(tmp / "adir"));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(*kb->cleanup_expired_dry_run_artifacts(), 0u);
}

TEST_F(DryRunCleanup, PolicyDecidesWhetherFilesGo) {
    struct Case {
        const char* name;
        std::optional<std::string> cleanup;  // none: no policy row
        bool prefix;
        bool file_removed;
    };
    const Case cases[] = {
        {"expire_only keeps the file", "expire_only", true, false},
        {"delete_prefix in another case keeps it", "DELETE_PREFIX", true, false},
        {"delete_prefix removes it", "delete_prefix", true, true},
        {"no policy row: no prefix, nothing on disk", std::nullopt, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto tmp = dir.path() / "t";
        auto file = make_file(tmp / "f.parquet");
        {
            auto c = kb->connection();
            ASSERT_TRUE((*c)->execute("DELETE FROM dry_run_workspace_policy"));
        }
        if (k.cleanup) policy(*k.cleanup, k.prefix ? std::optional<std::string>(tmp.string()) : std::nullopt);
        artifact("x", file, std::chrono::seconds(-1));
        auto n = kb->cleanup_expired_dry_run_artifacts();
        ASSERT_TRUE(n) << n.error().message();
        EXPECT_EQ(*n, 1u);
        EXPECT_EQ(rows(), 0);
        EXPECT_EQ(fs::exists(file), !k.file_removed);
    }
}

}  // namespace
}  // namespace korvu
