// Dry-run temp writes under the pipeline's run lease, and the cleanup of
// their expired artifacts under both cleanup policies.
#include <filesystem>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

namespace fs = std::filesystem;

// Stores pipelines and a workspace policy, runs the temp-write command and checks the marker file,
// the artifact row and the lease it leaves behind. A write needs both a boolean
// dry_run.allow_writes in the stored spec, as in `kWrites`, and a policy that allows it. The
// cleanup tests backdate expires_at in the artifact table instead of waiting, then compare the
// number answered with the files and rows left. Steps of one test share the database, so loops
// clear the rows that would carry over.
constexpr const char* kWrites =
    R"({"version":2,"target_dataset_id":"ds","dry_run":{"allow_writes":true},"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})";
// The lease a write of `kWrites` takes. It begins with the target dataset and holds no pipeline
// id, so two pipelines with the same target meet on it.
constexpr const char* kLeaseKey = "ds|curated|_no_sink";

class TempWrites : public testsupport::CommandFixture {
protected:
    // The knowledge base must be open first, because `store_pipeline` writes through its
    // connection.
    void SetUp() override {
        open_kb();
        store_pipeline("p", kWrites);
    }
    // Inserts the row directly with bound parameters, so ids such as "a\b" or ".." reach the write
    // command exactly as given.
    void store_pipeline(const std::string& id, const std::string& spec) {
        auto conn = kb_->connection();
        ASSERT_TRUE((*conn)->execute("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES (?1, 'n', ?2)",
                                     id, spec));
    }
    void policy(const std::string& prefix, std::int64_t ttl = 3600, const std::string& cleanup = "delete_prefix") {
        value("upsert_dry_run_workspace_policy", {{"tempPrefixUri", prefix},
                                                  {"retentionTtlSeconds", ttl},
                                                  {"cleanupPolicy", cleanup},
                                                  {"allowTempWrites", true}});
    }
    // EXPECT_EQ does not end the test, so the size is tested again before the first element is
    // read; otherwise a null value is returned.
    Json write(const std::string& pipeline = "p") {
        auto out = value("execute_dry_run_temp_writes", {{"pipelineId", pipeline}});
        EXPECT_EQ(out.size(), 1u) << out;
        return out.size() == 1 ? out[0] : Json();
    }
    std::int64_t leases() { return scalar("SELECT COUNT(*) FROM pipeline_run_leases"); }
    std::int64_t artifacts() { return scalar("SELECT COUNT(*) FROM dry_run_temp_artifacts"); }
    // Directories inside `dir` count as well, and a missing `dir` gives 0, which is what a refused
    // write that created nothing should show.
    std::size_t files_in(const fs::path& dir) {
        std::size_t n = 0;
        if (fs::exists(dir))
            for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(dir)) ++n;
        return n;
    }
    void expire_all() { exec("UPDATE dry_run_temp_artifacts SET expires_at = '2000-01-01T00:00:00+00:00'"); }

    testing::TempDir tmp;
};

TEST_F(TempWrites, AWriteLeavesOneMarkerAndItsArtifactAndFreesTheLease) {
    const fs::path dir = tmp.path() / "dryrun";
    policy("  file://" + dir.string() + "  ", 3600);
    auto artifact = write();
    const std::string id = artifact["artifact_id"];
    // The pipeline id is part of the artifact id, and that in turn names the marker file; this is
    // why ids with a slash are refused further down.
    EXPECT_TRUE(std::regex_match(id, std::regex("dra_p_[0-9]+_[0-9a-f]{8}"))) << id;
    EXPECT_EQ(artifact["pipeline_id"], "p");
    EXPECT_EQ(artifact["status"], "active");
    // The stored uri is the resolved path, so the expected one must be resolved too, or a
    // temporary directory reached through a link would differ.
    const fs::path marker = fs::canonical(dir) / (id + ".marker.json");
    EXPECT_EQ(artifact["uri"], marker.string());
    std::ifstream in(marker);
    std::stringstream content;
    content << in.rdbuf();
    auto file = Json::parse(content.str());
    std::vector<std::string> keys;
    for (const auto& [k, v] : file.items()) keys.push_back(k);
    // The order counts here: sorted keys would put created_at second.
    EXPECT_EQ(keys, (std::vector<std::string>{"artifact_id", "pipeline_id", "kind", "created_at"}));
    EXPECT_EQ(file["artifact_id"], id);
    EXPECT_EQ(file["kind"], "korvudb_dry_run_temp");
    // Expiry lies the retention after the write: compare in whole seconds.
    auto seconds_of = [](const std::string& t) {
        std::tm tm{};
        // The first 19 characters reach as far as the seconds, as in "2000-01-01T00:00:00"; any
        // fraction and offset are cut off.
        std::istringstream s(t.substr(0, 19));
        s >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
        // `timegm` reads the fields as UTC, so a change of local time between the two stamps
        // cannot distort the difference.
        return timegm(&tm);
    };
    EXPECT_EQ(seconds_of(artifact["expires_at"]) - seconds_of(file["created_at"]), 3600);
    EXPECT_EQ(leases(), 0);
    EXPECT_EQ(files_in(dir), 1u) << "no temp file is left beside the marker";
}

TEST_F(TempWrites, AnExpiryFarPastTheClockRangeIsStillWrittenExactly) {
    const std::int64_t now = std::time(nullptr);
    // 253402300799 is the last second of the year 9999 in UTC. Taking off 60 puts the expiry at
    // 23:58:59, or slightly later if the write is slow, and the compared text "23:5" leaves room
    // for that.
    policy(tmp.path().string(), 253402300799 - now - 60);
    const std::string expires = write()["expires_at"];
    EXPECT_EQ(expires.rfind("9999-12-31T23:5", 0), 0u) << expires;
}

TEST_F(TempWrites, RefusalsWriteNoFileNoArtifactAndLeaveNoLease) {
    const fs::path dir = tmp.path() / "out";
    store_pipeline("plain", R"({"version":2,"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})");
    // The text "true" must not pass for the boolean.
    store_pipeline("text_true", R"({"version":2,"dry_run":{"allow_writes":"true"},"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})");
    store_pipeline("a/b", kWrites);
    store_pipeline("a\\b", kWrites);
    store_pipeline("..", kWrites);
    struct Case {
        std::string name;
        std::optional<std::string> prefix;  //!< none: no policy stored
        std::int64_t ttl;
        std::string pipeline;
        std::string error;  //!< a prefix of the answer
    };
    const std::vector<Case> cases = {
        {"no policy", std::nullopt, 60, "p", "dry_run.allow_writes is true but workspace policy disallows temp writes"},
        {"spec without dry_run", dir.string(), 60, "plain", "spec dry_run.allow_writes is not true"},
        {"text instead of boolean", dir.string(), 60, "text_true", "spec dry_run.allow_writes is not true"},
        {"object store", "s3://bucket/tmp", 60, "p",
         "temp_prefix_uri must be a local file path or file:// URI in desktop builds; use RunTarget (Phase 5) for "
         "object stores"},
        {"relative prefix", "rel/tmp", 60, "p", "temp_prefix_uri must be an absolute path: rel/tmp"},
        {"relative file uri", "file://rel/tmp", 60, "p", "temp_prefix_uri must be an absolute path: rel/tmp"},
        {"dot-dot in prefix", dir.string() + "/../x", 60, "p", "temp_prefix_uri must not contain '..'"},
        {"zero retention", dir.string(), 0, "p", "temp writes require retention_ttl_seconds > 0"},
        {"expiry past 9999", dir.string(), 253402300800, "p", "retention_ttl_seconds is too large"},
        {"slash in id", dir.string(), 60, "a/b", "pipeline id \"a/b\" cannot name a dry-run marker file"},
        {"backslash in id", dir.string(), 60, "a\\b", "pipeline id \"a\\b\" cannot name a dry-run marker file"},
        {"dot-dot id", dir.string(), 60, "..", "pipeline id \"..\" cannot name a dry-run marker file"},
    };
    for (const auto& c : cases) {
        // A case without a prefix needs an empty table, which `policy` cannot bring about because
        // it only stores.
        exec("DELETE FROM dry_run_workspace_policy");
        if (c.prefix) policy(*c.prefix, c.ttl);
        const std::string e = error("execute_dry_run_temp_writes", {{"pipelineId", c.pipeline}});
        EXPECT_EQ(e.rfind(c.error, 0), 0u) << c.name << ": " << e;
        EXPECT_EQ(leases(), 0) << c.name;
        EXPECT_EQ(artifacts(), 0) << c.name;
        EXPECT_EQ(files_in(dir), 0u) << c.name;
        EXPECT_FALSE(fs::exists(tmp.path() / "a")) << c.name;
    }
    // A relative path would be resolved against the current directory, so a wrongly created prefix
    // would appear there and not under `tmp`.
    EXPECT_FALSE(fs::exists(fs::current_path() / "rel")) << "a relative prefix was created";
    // A spec sent along does not stand in for a stored pipeline.
    EXPECT_EQ(error("execute_dry_run_temp_writes", {{"pipelineId", "nope"}, {"specJson", kWrites}}),
              "pipeline not found");
}

TEST_F(TempWrites, ALiveRunKeepsTheLeaseAndAStaleHolderIsReplaced) {
    policy(tmp.path().string());
    struct Case {
        std::string name;
        std::optional<std::string> holder_status;  //!< none: the holder has no run row
        bool refused;
    };
    // A lease blocks the write only while its holder's run is running or queued. A finished run,
    // or a holder with no run row at all, leaves a stale lease that the write takes over and then
    // frees.
    const std::vector<Case> cases = {
        {"running", "running", true},
        {"queued", "queued", true},
        {"failed", "failed", false},
        {"succeeded", "succeeded", false},
        {"no run row", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // The id run_1 is used again on each turn, so the previous run row must go first. The
        // lease is already gone by then: the refused branch deletes it and a successful write
        // frees it.
        exec("DELETE FROM pipeline_runs");
        exec(fmt::format("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES ('{}', 'run_1', 'q')",
                         kLeaseKey));
        if (c.holder_status)
            exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) VALUES ('run_1', 'q', "
                 "'execute', '" + *c.holder_status + "', '{}')");
        // Artifacts of successful cases pile up, so each case is measured against the count before
        // it.
        const std::int64_t before = artifacts();
        if (c.refused) {
            EXPECT_EQ(error("execute_dry_run_temp_writes", {{"pipelineId", "p"}}),
                      std::string("ConcurrentPipelineConflict: active run holds lease for ") + kLeaseKey)
                << c.name;
            // The refused write must not release a lease that belongs to someone else.
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM pipeline_run_leases WHERE run_id = 'run_1'"), 1) << c.name;
            EXPECT_EQ(artifacts(), before) << c.name;
            exec("DELETE FROM pipeline_run_leases");
        } else {
            write();
            EXPECT_EQ(leases(), 0) << c.name;
            EXPECT_EQ(artifacts(), before + 1) << c.name;
        }
    }
    // Another pipeline on other sinks is not held up by the live run.
    exec(fmt::format("INSERT INTO pipeline_run_leases (lease_key, run_id, pipeline_id) VALUES ('{}', 'run_1', 'q')",
                     kLeaseKey));
    // This cannot collide with an earlier run_1, because the last case stored no run row.
    exec("INSERT INTO pipeline_runs (run_id, pipeline_id, mode, status, summary_json) VALUES ('run_1', 'q', 'execute', "
         "'running', '{}')");
    store_pipeline("other", R"({"version":2,"target_dataset_id":"ds2","dry_run":{"allow_writes":true},"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})");
    write("other");
    // A second pipeline writing the same target contends for the same key.
    store_pipeline("twin", kWrites);
    EXPECT_EQ(error("execute_dry_run_temp_writes", {{"pipelineId", "twin"}}),
              std::string("ConcurrentPipelineConflict: active run holds lease for ") + kLeaseKey);
}

TEST_F(TempWrites, ASymlinkedPrefixStoresTheRealPathWhichTheCleanupRemoves) {
    const fs::path real = tmp.path() / "real";
    fs::create_directories(real);
    fs::create_directory_symlink(real, tmp.path() / "link");
    // "sub" does not exist yet: the write creates it through the link, and it therefore lies in
    // `real`.
    policy((tmp.path() / "link" / "sub").string());
    auto artifact = write();
    const fs::path marker = artifact["uri"].get<std::string>();
    EXPECT_EQ(marker.parent_path(), fs::canonical(real / "sub"));
    EXPECT_TRUE(fs::is_regular_file(marker));
    EXPECT_EQ(value("cleanup_dry_run_temp_artifacts"), 0) << "nothing expired yet";
    // Cleanup has just answered 0, so the expiry is now the only thing that changes before it
    // answers 1.
    expire_all();
    EXPECT_EQ(value("cleanup_dry_run_temp_artifacts"), 1);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TempWrites, CleanupRemovesExpiredRowsAndFilesOnlyUnderDeletePrefix) {
    const fs::path dir = tmp.path() / "c";
    struct Case {
        std::string cleanup;
        bool file_removed;
        std::int64_t count;
        std::int64_t rows_left;
    };
    // Under delete_prefix the marker removed by hand is dropped but not
    // counted: only what the cleanup removed counts. A policy that is neither
    // removes nothing, rows included.
    for (const auto& c : std::vector<Case>{{"delete_prefix", true, 1, 2}, {"expire_only", false, 2, 2},
                                           {"delete_prefix ", false, 0, 4}}) {
        // This also removes the row with the fixed id 'old', which each turn inserts again.
        exec("DELETE FROM dry_run_temp_artifacts");
        // The third value, "delete_prefix " with a trailing blank, is stored as it is and matches
        // neither policy.
        policy(dir.string(), 3600, c.cleanup);
        const fs::path kept = write()["uri"].get<std::string>();
        const fs::path gone_by_hand = write()["uri"].get<std::string>();
        const fs::path not_expired = write()["uri"].get<std::string>();
        exec("UPDATE dry_run_temp_artifacts SET expires_at = '2000-01-01T00:00:00+00:00' WHERE uri IN ('" +
             kept.string() + "', '" + gone_by_hand.string() + "')");
        fs::remove(gone_by_hand);
        // A row no longer active is never selected, expired or not.
        exec("INSERT INTO dry_run_temp_artifacts (artifact_id, pipeline_id, uri, expires_at, status) VALUES "
             "('old', 'p', '/nonexistent', '2000-01-01T00:00:00+00:00', 'done')");
        EXPECT_EQ(value("cleanup_dry_run_temp_artifacts"), c.count) << c.cleanup;
        EXPECT_EQ(fs::exists(kept), !c.file_removed) << c.cleanup;
        EXPECT_TRUE(fs::exists(not_expired)) << c.cleanup;
        // Each turn starts cleanup with four rows: three written and 'old'. Dropping the two
        // expired ones leaves the unexpired one and 'old', hence 2; the unrecognized policy leaves
        // all 4.
        EXPECT_EQ(artifacts(), c.rows_left) << c.cleanup;
    }
}

// The cleanup answered 1 (2 once the prefix was made invalid) and dropped the
// rows while the markers stayed on disk under the prefix they were written to.
TEST_F(TempWrites, CleanupRemovesMarkersWhereTheyWereWrittenWhateverThePolicySaysNow) {
    policy((tmp.path() / "first").string());
    const fs::path a = write()["uri"].get<std::string>();
    const fs::path b = write()["uri"].get<std::string>();
    // Only `a` expires, so `b` shows that cleanup does not sweep the whole directory.
    exec("UPDATE dry_run_temp_artifacts SET expires_at = '2000-01-01T00:00:00+00:00' WHERE uri = '" + a.string() + "'");
    // The policy now points elsewhere, yet the marker under "first" must still be found and
    // removed.
    policy((tmp.path() / "second").string());
    EXPECT_EQ(value("cleanup_dry_run_temp_artifacts"), 1);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    expire_all();
    // A write would refuse this prefix, but the cleanup of `b` must not depend on it.
    exec("UPDATE dry_run_workspace_policy SET temp_prefix_uri = 's3://bucket/tmp'");
    EXPECT_EQ(value("cleanup_dry_run_temp_artifacts"), 1);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(artifacts(), 0);
}

TEST_F(TempWrites, CleanupNeverDeletesOutsideThePrefix) {
    const fs::path dir = tmp.path() / "prefix";
    policy(dir.string());
    // This creates the prefix directory, which the link below needs, and leaves one live artifact
    // that counts in the final total.
    write();
    const fs::path outside = tmp.path() / "precious.txt";
    std::ofstream(outside) << "keep";
    // Stored rows that name files the writer never made, or reach them
    // through a link or "..": none of them is removed, and none counts.
    const fs::path escape = dir / "x2.marker.json";
    // The link lies inside the prefix and is named like a marker, but leads to the file outside.
    fs::create_symlink(outside, escape);
    // Here only the name fits: the file lies beside the prefix, not in it.
    const fs::path lookalike = tmp.path() / "x4.marker.json";
    std::ofstream(lookalike) << "keep";
    exec("INSERT INTO dry_run_temp_artifacts (artifact_id, pipeline_id, uri, expires_at) VALUES "
         "('x1', 'p', '" + outside.string() + "', '2000-01-01T00:00:00+00:00'), "
         "('x2', 'p', '" + escape.string() + "', '2000-01-01T00:00:00+00:00'), "
         "('x3', 'p', '" + (dir / ".." / "precious.txt").string() + "', '2000-01-01T00:00:00+00:00'), "
         "('x4', 'p', '" + lookalike.string() + "', '2000-01-01T00:00:00+00:00')");
    EXPECT_EQ(value("cleanup_dry_run_temp_artifacts"), 0);
    EXPECT_TRUE(fs::exists(outside));
    // `is_symlink` looks at the link itself, whereas `exists` would follow it and answer for
    // precious.txt.
    EXPECT_TRUE(fs::is_symlink(escape));
    EXPECT_TRUE(fs::exists(lookalike));
    // The written artifact and the four inserted rows: a row whose file is not removed stays as
    // well.
    EXPECT_EQ(artifacts(), 5);
}

}  // namespace
}  // namespace korvu
