// Push, local edits, pull with dataset and asset conflicts, and every way of
// settling them, through the dispatcher on a private knowledge base.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

// The helpers drive catalog and sync commands through value(), which hands back a command's
// result, and read the tables with scalar() to see what was really stored. Ids carry meaning here:
// sink_of() and version_of() pick the table from the first letter, so an asset id has to start
// with 'a' and a dataset id must not.
class SyncCommands : public testsupport::CommandFixture {
protected:
    void SetUp() override { open_kb(); }

    // The version is fixed at 1, so a second call with the same id changes the content but not the
    // version, which is what turns a later pull into a conflict. The tags travel as JSON text
    // inside a string, not as an array.
    void dataset(const std::string& id, const std::string& sink, const std::string& name = "n",
                 const std::string& tags = "[]") {
        value("upsert_catalog_dataset", {{"dataset",
                                          {{"datasetId", id},
                                           {"name", name},
                                           {"layer", "silver"},
                                           {"sinkUri", sink},
                                           {"version", 1},
                                           {"tagsJson", tags}}}});
    }
    // Every asset hangs on dataset d1, so a test that adds assets writes d1 first, as
    // push_edit_pull() does.
    void asset(const std::string& id, const std::string& sink) {
        value("upsert_published_asset",
              {{"asset", {{"assetId", id}, {"datasetId", "d1"}, {"name", "a"}, {"sinkUri", sink}, {"version", 1}}}});
    }
    // Branch and strategy are left out on purpose, so the stored row shows their defaults, "main"
    // and "git-native".
    Json origin(const std::string& url = "https://git.example/ws") {
        return value("upsert_sync_remote_origin", {{"input", {{"originKind", "git"}, {"remoteUrl", url}}}});
    }
    // Three datasets and three assets pushed, then each changed here at the
    // same version, so the pull records six conflicts.
    Json push_edit_pull() {
        // The origin has to come before the push, which is refused while none is configured.
        origin();
        for (const char* id : {"d1", "d2", "d3"}) dataset(id, std::string("s3://remote/") + id, "remote", R"(["a","b"])");
        for (const char* id : {"a1", "a2", "a3"}) asset(id, std::string("s3://remote/") + id);
        // ASSERT_EQ needs a function returning void, so this helper can only use EXPECT_EQ: a
        // failed push is reported, yet the edits and the pull below still run.
        EXPECT_EQ(value("push_sync_snapshot")["status"], "synced");
        // The two tag lists share only "b", so a merge shows both the order it keeps and that a
        // shared tag is not doubled.
        for (const char* id : {"d1", "d2", "d3"}) dataset(id, std::string("s3://local/") + id, "local", R"(["b","c"])");
        for (const char* id : {"a1", "a2", "a3"}) asset(id, std::string("s3://local/") + id);
        // The spaces around the actor are deliberate: the audit row must hold the name exactly as
        // it was given.
        return value("pull_sync_snapshot", {{"input", {{"actor", " ann "}}}});
    }
    // No filter on the resolution, so a conflict is found after it has been settled too. The
    // entity id alone is enough because datasets and assets use different ids here.
    std::string conflict_of(const std::string& entity) {
        return scalar<std::string>("SELECT conflict_id FROM sync_conflicts WHERE entity_id = '" + entity + "'");
    }
    // Builds the arguments and sends nothing; the caller passes them to value() or error(),
    // depending on the outcome it expects.
    Json resolve(const std::string& id, const std::string& resolution) {
        return {{"input", {{"conflictId", id}, {"resolution", resolution}}}};
    }
    std::string sink_of(const std::string& entity) {
        const bool is_asset = entity[0] == 'a';
        return scalar<std::string>(is_asset ? "SELECT sink_uri FROM published_assets WHERE asset_id = '" + entity + "'"
                                            : "SELECT sink_uri FROM catalog_datasets WHERE dataset_id = '" + entity + "'");
    }
    std::int64_t version_of(const std::string& entity) {
        const bool is_asset = entity[0] == 'a';
        return scalar(is_asset ? "SELECT version FROM published_assets WHERE asset_id = '" + entity + "'"
                               : "SELECT version FROM catalog_datasets WHERE dataset_id = '" + entity + "'");
    }
    // Tests take this count before a call that must fail and compare it afterwards, which shows
    // that the refused call left no audit row.
    std::int64_t audit_rows() { return scalar("SELECT COUNT(*) FROM sync_audit_log"); }
};

TEST_F(SyncCommands, PullRecordsConflictsAndAuditsEveryStep) {
    const Json status = push_edit_pull();
    EXPECT_EQ(status["status"], "conflict");
    // Three datasets plus three assets, each holding version 1 on both sides with different
    // content.
    EXPECT_EQ(status["conflict_count"], 6);
    EXPECT_EQ(status["remote_version"], 1);
    EXPECT_EQ(status["behind_count"], 0);

    const Json conflicts = value("list_sync_conflicts");
    ASSERT_EQ(conflicts.size(), 6u);
    for (const auto& c : conflicts) {
        // The entity type is checked against the first letter of the id, the same rule sink_of()
        // uses.
        EXPECT_EQ(c["entity_type"], c["entity_id"].get<std::string>()[0] == 'a' ? "asset" : "dataset");
        EXPECT_TRUE(c["resolution"].is_null());
        EXPECT_EQ(c["local_version"], 1);
    }
    // A conflict keeps the local record untouched.
    EXPECT_EQ(sink_of("d1"), "s3://local/d1");

    const Json audit = value("list_sync_audit_log");
    // Origin, push and pull leave one row each, while the twelve catalog upserts add none to this
    // log. ASSERT stops the test here because the rows are indexed next.
    ASSERT_EQ(audit.size(), 3u);
    // The log lists the newest entry first, so the pull is at index 0 and the origin setup, done
    // first, is last.
    EXPECT_EQ(audit[0]["action"], "pull");
    EXPECT_EQ(audit[0]["actor"], " ann ");
    // The summary is JSON text inside a JSON row, so it needs a parse of its own.
    EXPECT_EQ(Json::parse(audit[0]["summary_json"].get<std::string>())["conflicts"], 6);
    EXPECT_EQ(audit[1]["action"], "push");
    // The push was sent without an actor, and the log then names "local_user".
    EXPECT_EQ(audit[1]["actor"], "local_user");
    EXPECT_EQ(audit[2]["action"], "configure_origin");
    // A limit of 0 is raised to one row; it means neither "no rows" nor "no limit".
    EXPECT_EQ(value("list_sync_audit_log", {{"limit", 0}}).size(), 1u);
}

TEST_F(SyncCommands, EachResolutionWritesItsRecord) {
    push_edit_pull();
    struct Case {
        const char* entity;
        const char* resolution;
        const char* sink;
        std::int64_t version;
    };
    // use_remote takes the snapshot's sink and its version 1. merge also ends with the snapshot's
    // sink but moves to version 2, one above the 1 both sides hold. " Merge " and "USE_REMOTE"
    // show that outer spaces and letter case do not matter.
    const Case cases[] = {
        {"d1", "keep_mine", "s3://local/d1", 1},   {"d2", "use_remote", "s3://remote/d2", 1},
        {"d3", " Merge ", "s3://remote/d3", 2},    {"a1", "keep_mine", "s3://local/a1", 1},
        {"a2", "USE_REMOTE", "s3://remote/a2", 1}, {"a3", "merge", "s3://remote/a3", 2},
    };
    for (const auto& c : cases) {
        const std::string id = conflict_of(c.entity);
        const Json row = value("resolve_sync_conflict", resolve(id, c.resolution));
        EXPECT_FALSE(row["resolved_at"].is_null()) << c.entity;
        EXPECT_EQ(sink_of(c.entity), c.sink) << c.entity;
        EXPECT_EQ(version_of(c.entity), c.version) << c.entity;
    }
    // The row holds the normalised word, not the " Merge " that was sent.
    EXPECT_EQ(scalar<std::string>("SELECT resolution FROM sync_conflicts WHERE entity_id = 'd3'"), "merge");
    // The merged tags: the local ones first, then the snapshot's new ones.
    EXPECT_EQ(scalar<std::string>("SELECT tags_json FROM catalog_datasets WHERE dataset_id = 'd3'"),
              R"(["b","c","a"])");
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_audit_log WHERE action = 'resolve_conflict'"), 6);
    // Only open conflicts are counted: the settled rows are still in the table, as the query for
    // d3 above shows.
    EXPECT_EQ(value("get_sync_status_summary")["conflict_count"], 0);
}

TEST_F(SyncCommands, KeepMineKeepsAnEditMadeAfterThePull) {
    push_edit_pull();
    dataset("d1", "s3://later/d1", "edited later");
    value("resolve_sync_conflict", resolve(conflict_of("d1"), "keep_mine"));
    EXPECT_EQ(sink_of("d1"), "s3://later/d1");
    EXPECT_EQ(scalar<std::string>("SELECT name FROM catalog_datasets WHERE dataset_id = 'd1'"), "edited later");
    // A row deleted since the pull comes back as it was recorded.
    value("delete_catalog_dataset", {{"datasetId", "d2"}});
    value("resolve_sync_conflict", resolve(conflict_of("d2"), "keep_mine"));
    EXPECT_EQ(sink_of("d2"), "s3://local/d2");
    // merge starts from the current local row as well.
    dataset("d3", "s3://later/d3", "edited later");
    // The later edit left d3 with an empty tag list, so the merge gives the snapshot's a and b
    // alone. Starting from the copy recorded at the pull, with b and c, it would give b, c, a.
    value("resolve_sync_conflict", resolve(conflict_of("d3"), "merge"));
    EXPECT_EQ(scalar<std::string>("SELECT tags_json FROM catalog_datasets WHERE dataset_id = 'd3'"),
              R"(["a","b"])");
}

TEST_F(SyncCommands, ResolvedConflictIsNotResolvedAgain) {
    push_edit_pull();
    const std::string id = conflict_of("d2");
    value("resolve_sync_conflict", resolve(id, "use_remote"));
    // The sink now differs from both the snapshot and the copy recorded at the pull, so a second
    // resolution that wrote either of them would show.
    dataset("d2", "s3://after/d2");
    // Taken after the first resolution, so its audit row is already included in the count.
    const auto audits = audit_rows();
    EXPECT_EQ(error("resolve_sync_conflict", resolve(id, "keep_mine")), "sync conflict " + id + " is already resolved");
    EXPECT_EQ(scalar<std::string>("SELECT resolution FROM sync_conflicts WHERE conflict_id = '" + id + "'"),
              "use_remote");
    EXPECT_EQ(sink_of("d2"), "s3://after/d2");
    EXPECT_EQ(audit_rows(), audits);
}

TEST_F(SyncCommands, RefusedAuditRowUndoesTheWholeChange) {
    push_edit_pull();
    const std::string id = conflict_of("d1");
    // The trigger goes in after push_edit_pull(), whose own steps need to write audit rows. In
    // SQLite, RAISE(ABORT) undoes just the failing statement and leaves an open transaction open,
    // so the command's earlier writes disappear only if the command itself rolls back.
    exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON sync_audit_log BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
    const auto audits = audit_rows();
    const std::pair<std::string, Json> calls[] = {
        {"upsert_sync_remote_origin", {{"input", {{"originKind", "git"}, {"remoteUrl", "https://other"}}}}},
        {"push_sync_snapshot", Json::object()},
        {"pull_sync_snapshot", Json::object()},
        {"resolve_sync_conflict", resolve(id, "use_remote")},
    };
    // The text raised by the trigger must reach the caller unchanged, whichever command hit it.
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), "audit refused") << name;
    // Each check below answers one of the calls: the address for the origin, remote_version still
    // 1 for the push, six conflicts for the pull, and no resolution and the local sink for the
    // resolve.
    EXPECT_EQ(scalar<std::string>("SELECT remote_url FROM sync_remote_origin"), "https://git.example/ws");
    EXPECT_EQ(scalar("SELECT remote_version FROM sync_remote_origin"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_conflicts"), 6);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_conflicts WHERE resolution IS NOT NULL"), 0);
    EXPECT_EQ(sink_of("d1"), "s3://local/d1");
    EXPECT_EQ(audit_rows(), audits);
}

TEST_F(SyncCommands, RefusalsWriteNothing) {
    EXPECT_EQ(error("push_sync_snapshot"), "Remote origin is not configured");
    EXPECT_EQ(error("pull_sync_snapshot"), "Remote origin is not configured");
    // In the first row both the kind and the address are blank, and the message names the kind, so
    // that check comes first. A blank branch or strategy is an error, while one left out gets its
    // default.
    const std::pair<Json, std::string> origins[] = {
        {{{"originKind", "  "}, {"remoteUrl", ""}}, "origin_kind cannot be empty"},
        {{{"originKind", "git"}, {"remoteUrl", " \t"}}, "remote_url cannot be empty"},
        {{{"originKind", "git"}, {"remoteUrl", "u"}, {"branch", " "}}, "branch cannot be empty"},
        {{{"originKind", "git"}, {"remoteUrl", "u"}, {"strategy", ""}}, "strategy cannot be empty"},
    };
    for (const auto& [input, message] : origins)
        EXPECT_EQ(error("upsert_sync_remote_origin", {{"input", input}}), message);
    EXPECT_TRUE(value("get_sync_remote_origin").is_null());

    const Json stored = origin("  https://git.example/ws  ");
    EXPECT_EQ(stored["remote_url"], "https://git.example/ws");
    EXPECT_EQ(stored["branch"], "main");
    EXPECT_EQ(stored["strategy"], "git-native");
    // An origin exists by now but nothing has been pushed, which gives a different message from
    // having no origin.
    EXPECT_EQ(error("pull_sync_snapshot"), "Remote origin has no snapshot yet");
    // No conflict cf_x exists, yet the message is about the resolution: a bad word is reported
    // before an unknown id matters.
    EXPECT_EQ(error("resolve_sync_conflict", resolve("cf_x", "keep-mine")),
              "resolution must be one of: keep_mine, use_remote, merge");
    // With a valid resolution an unknown id gives null, not an error, and writes no audit row.
    EXPECT_TRUE(value("resolve_sync_conflict", resolve("cf_x", "merge")).is_null());
    // The single row comes from the one accepted origin() call.
    EXPECT_EQ(audit_rows(), 1);
}

// A remote address never carries a secret: one with a password, or a token
// standing as the user of a web address, is refused before anything is
// stored; a bare ssh login is kept. An address stored with a password by an
// older build is shown, pushed and audited without it.
TEST_F(SyncCommands, NoSecretInARemoteAddress) {
    const std::string refusal =
        "remote_url must not carry a user name, password or token; enter the address without credentials";
    // An empty second field means the address is accepted and comes back unchanged. The last row
    // has its @ in the path, after the host, so it does not count as a login.
    const std::pair<std::string, std::string> urls[] = {
        {"https://user:pw@host/repo.git", refusal},
        {"https://ghp_T0ken@host/repo.git", refusal},
        {"HTTP://u:p@host:8443/r", refusal},
        {"ssh://git:pw@host/repo.git", refusal},
        {"deploy:pw@host:org/repo.git", refusal},
        {"ssh://git@host/repo.git", ""},
        {"git@host:org/repo.git", ""},
        {"https://host/path/with@sign", ""},
    };
    for (const auto& [url, message] : urls) {
        // The dispatcher is called directly because one loop covers both outcomes: o.text holds
        // the JSON result on success and the message on failure.
        auto o = dispatcher_->invoke_blocking("upsert_sync_remote_origin",
                                              {{"input", {{"originKind", "git"}, {"remoteUrl", url}}}});
        if (message.empty()) {
            EXPECT_TRUE(o.ok) << url << ": " << o.text;
            EXPECT_EQ(Json::parse(o.text)["remote_url"], url);
        } else {
            EXPECT_FALSE(o.ok) << url;
            EXPECT_EQ(o.text, message) << url;
        }
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_audit_log WHERE summary_json LIKE '%pw@%' OR summary_json LIKE "
                     "'%T0ken%'"),
              0);

    // Written by SQL because the command would refuse this address. The row it updates was left by
    // the accepted addresses above.
    exec("UPDATE sync_remote_origin SET remote_url = 'https://user:pw@host/repo.git'");
    EXPECT_EQ(value("get_sync_remote_origin")["remote_url"], "https://host/repo.git");
    const Json pushed = value("push_sync_snapshot");
    EXPECT_EQ(pushed.dump().find("pw@"), std::string::npos) << pushed.dump();
    EXPECT_EQ(value("get_sync_status_summary").dump().find("pw@"), std::string::npos);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sync_audit_log WHERE summary_json LIKE '%pw@%'"), 0);
    // The newest audit row is the push. Finding the cleaned address there shows that the login was
    // cut out, not that the whole address was dropped.
    EXPECT_NE(value("list_sync_audit_log")[0]["summary_json"].get<std::string>().find("https://host/repo.git"),
              std::string::npos);
}

TEST_F(SyncCommands, SnapshotOverTheLimitIsRefused) {
    // Each tag has 140,000 characters: one dataset alone would stay under the limit, while two
    // make at least 280,000 bytes.
    origin();
    // Two datasets whose tags together take the snapshot past 262,144 bytes.
    for (const char* id : {"big1", "big2"}) dataset(id, "s3://b", "n", "[\"" + std::string(140'000, 'x') + "\"]");
    const std::string message = error("push_sync_snapshot");
    EXPECT_NE(message.find("'sync_remote_origin.remote_snapshot_json' payload is"), std::string::npos) << message;
    // The version is still 0, its value before a first push, and the one audit row below belongs
    // to origin().
    EXPECT_EQ(scalar("SELECT remote_version FROM sync_remote_origin"), 0);
    EXPECT_EQ(audit_rows(), 1);
}

}  // namespace
}  // namespace korvu
