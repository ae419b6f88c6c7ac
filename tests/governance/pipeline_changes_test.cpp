// Schema change requests, dry runs and the DAG check, the dry-run policy,
// evidence snapshots and the embedding status through the dispatcher.
#include <regex>
#include <string>
#include <vector>

#include "app/memory/documents/evidence_snapshots.hpp"
#include "tests/support/command_fixture.hpp"

namespace korvu {
namespace {

constexpr const char* kNoDatabase = "Database not initialized";

// The knowledge base is not opened during set-up, because the first test needs it closed; every
// other test calls open_kb itself before its first command.
class PipelineChanges : public testsupport::CommandFixture {
protected:
    // The step id is fixed, as no test depends on it; the format and the proposal text are passed
    // through untouched so that tests can vary them.
    Json propose(const std::string& pipeline, const std::string& format, const std::string& proposal) {
        return value("propose_schema_change", {{"pipelineId", pipeline},
                                               {"stepId", "s1"},
                                               {"tableFormat", format},
                                               {"proposalJson", proposal}});
    }
    // Builds the expected text of a size refusal; the byte count is that of the refused text, not
    // the excess.
    std::string guard(const std::string& label, std::size_t bytes) {
        return "KB metadata contract violation: '" + label + "' payload is " + std::to_string(bytes) +
               " bytes (limit 262144 bytes)";
    }
};

TEST_F(PipelineChanges, EveryCommandNeedsTheKnowledgeBaseButArgumentsComeFirst) {
    // Some arguments would fail later, such as the unknown snapshot "nope" or the schema text "not
    // json". They still give the database message, so the check for an open knowledge base comes
    // before any look at their content.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"propose_schema_change", {{"pipelineId", "p"}, {"stepId", "s"}, {"tableFormat", "delta"}, {"proposalJson", "{}"}}},
        {"approve_schema_change", {{"requestId", "r"}}},
        {"reject_schema_change", {{"requestId", "r"}}},
        {"list_schema_change_requests", {{"pipelineId", "p"}}},
        {"dry_run_pipeline_spec", {{"specJson", "{}"}}},
        {"dry_run_pipeline", {{"pipelineId", "p"}}},
        {"validate_pipeline_dag", {{"specJson", "{}"}}},
        {"get_dry_run_workspace_policy", Json::object()},
        {"upsert_dry_run_workspace_policy",
         {{"retentionTtlSeconds", 1}, {"cleanupPolicy", "expire_only"}, {"allowTempWrites", true}}},
        {"cleanup_dry_run_temp_artifacts", Json::object()},
        {"execute_dry_run_temp_writes", {{"pipelineId", "p"}}},
        {"get_pipeline_evidence_snapshot", {{"snapshotId", "nope"}}},
        {"list_pipeline_evidence_snapshots", Json::object()},
        {"get_embedding_status", Json::object()},
        {"backfill_schema_embeddings", {{"schemaJson", "not json"}}},
    };
    for (const auto& [name, args] : calls) EXPECT_EQ(error(name, args), kNoDatabase) << name;
    // A JSON object where JSON text is expected is the caller's mistake, named
    // as such even before the knowledge base opens.
    const std::string e = error("propose_schema_change", {{"pipelineId", "p"},
                                                          {"stepId", "s"},
                                                          {"tableFormat", "delta"},
                                                          {"proposalJson", Json::object()}});
    // Both checks are needed: the error must differ from the database message and must name the
    // offending argument.
    EXPECT_NE(e, kNoDatabase);
    EXPECT_NE(e.find("proposalJson"), std::string::npos) << e;
}

TEST_F(PipelineChanges, ProposalsAreClassifiedStoredAsSentAndDecidedOnce) {
    open_kb();
    // The capital letter in "Delta" is accepted and comes back unchanged, so the format is not
    // normalised on the way in.
    auto compatible = propose("p1", "Delta", R"({"ops":[{"op":"add_column"}]})");
    EXPECT_TRUE(std::regex_match(compatible["request_id"].get<std::string>(), std::regex("scr_p1_[0-9]+_[0-9a-f]{8}")))
        << compatible["request_id"];
    EXPECT_EQ(compatible["table_format"], "Delta");
    EXPECT_EQ(compatible["status"], "pending");
    EXPECT_EQ(compatible["proposal_json"], R"({"ops":[{"op":"add_column"}]})");
    EXPECT_EQ(compatible["classification"], "compatible");
    EXPECT_EQ(compatible["blockers_json"], "[]");
    // The summary is stored as JSON text inside the row and has to be parsed again before its
    // fields can be compared.
    auto summary = Json::parse(compatible["diff_summary_json"].get<std::string>());
    EXPECT_EQ(summary["ops"], Json::parse(R"([{"op":"add_column","note":"compatible_pending_engine"}])"));
    EXPECT_EQ(summary["raw_op_count"], 1);
    EXPECT_TRUE(compatible["resolved_at"].is_null());
    EXPECT_TRUE(compatible["resolved_by"].is_null());

    // Whatever the JSON, a proposal without an ops array has no operations.
    for (const std::string text : {"[1,2]", "42", R"({"ops":"x"})"}) {
        auto r = propose("p2", "iceberg", text);
        // Arrays, plain numbers and an ops value of the wrong type are not errors; they count as
        // zero operations and are classified as compatible.
        EXPECT_EQ(r["classification"], "compatible") << text;
        EXPECT_EQ(r["blockers_json"], "[]") << text;
        EXPECT_EQ(Json::parse(r["diff_summary_json"].get<std::string>())["raw_op_count"], 0) << text;
    }

    // A breaking request is approved like any other, and only once.
    auto breaking = propose("p1", "delta", R"({"ops":[{"op":"drop_column"}]})");
    EXPECT_EQ(breaking["classification"], "breaking");
    EXPECT_NE(breaking["blockers_json"], "[]");
    const std::string id = breaking["request_id"];
    auto approved = value("approve_schema_change", {{"requestId", id}});
    EXPECT_EQ(approved["status"], "approved");
    EXPECT_TRUE(approved["resolved_by"].is_null());
    // Moves the decision time far back. Otherwise a second write within the same second would
    // leave an equal timestamp and go unnoticed.
    exec("UPDATE schema_change_requests SET resolved_at = '2000-01-01 00:00:00' WHERE request_id = '" + id + "'");
    // The first approval named no actor, so "bo" in resolved_by would reveal that a late decision
    // had overwritten the row.
    auto again = value("approve_schema_change", {{"requestId", id}, {"actor", "bo"}});
    // Rejecting an approved request is not an error: the caller gets the row as it was first
    // decided and must read its status to notice.
    auto rejected_late = value("reject_schema_change", {{"requestId", id}, {"actor", "bo"}});
    for (const auto& row : {again, rejected_late}) {
        EXPECT_EQ(row["status"], "approved");
        EXPECT_EQ(row["resolved_at"], "2000-01-01 00:00:00");
        EXPECT_TRUE(row["resolved_by"].is_null());
    }
    EXPECT_EQ(error("approve_schema_change", {{"requestId", "scr_missing"}}), "request not found");
    EXPECT_EQ(error("reject_schema_change", {{"requestId", "scr_missing"}}), "request not found");
}

TEST_F(PipelineChanges, RejectionKeepsActorAndReasonInTheResolver) {
    open_kb();
    struct Case {
        Json args;
        std::string resolved_by;
    };
    // Actor and reason are joined with a colon and a space, and either one stands alone when the
    // other is missing. A null actor counts as missing and leaves just the reason. An empty actor
    // counts as given, so it is stored as empty text and not replaced by the fallback "rejected".
    const std::vector<Case> cases = {
        {{{"actor", "ana"}, {"reason", "too wide"}}, "ana: too wide"},
        {{{"actor", "ana"}}, "ana"},
        {{{"reason", "too wide"}, {"actor", nullptr}}, "too wide"},
        {Json::object(), "rejected"},
        {{{"actor", ""}}, ""},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        // A request can be decided once, so every case needs a new one.
        args["requestId"] = propose("p", "delta", "{}")["request_id"];
        auto row = value("reject_schema_change", args);
        EXPECT_EQ(row["status"], "rejected") << c.args;
        EXPECT_EQ(row["resolved_by"], c.resolved_by) << c.args;
        EXPECT_FALSE(row["resolved_at"].is_null()) << c.args;
    }
}

TEST_F(PipelineChanges, ProposalSizesAndBadJsonAreRefusedBeforeAnythingIsStored) {
    open_kb();
    // A JSON string of exactly the limit passes; one byte more is refused.
    const std::string at_limit = "\"" + std::string(262142, 'a') + "\"";
    EXPECT_EQ(propose("p", "delta", at_limit)["classification"], "compatible");
    auto args = [](const std::string& proposal) {
        return Json{{"pipelineId", "p"}, {"stepId", "s"}, {"tableFormat", "delta"}, {"proposalJson", proposal}};
    };
    // The trailing space keeps the JSON valid, so the size alone causes the refusal at 262145
    // bytes.
    EXPECT_EQ(error("propose_schema_change", args(at_limit + " ")),
              guard("schema_change_requests.proposal_json", 262145));
    const std::string bad = error("propose_schema_change", args("{not json"));
    EXPECT_EQ(bad.rfind("invalid proposal_json: ", 0), 0u) << bad;
    // Ops whose notes grow the summary past the limit although the proposal passed.
    Json many = Json::object();
    many["ops"] = Json::array();
    const std::string name(200, 'x');
    // Each operation takes 209 bytes, so 1200 of them with commas and the outer object come to
    // 252009, some 10000 below the limit. The summary adds a note to each operation, which is more
    // than that remaining room can hold.
    for (int i = 0; i < 1200; ++i) many["ops"].push_back({{"op", name}});
    const std::string text = many.dump();
    // Guards the premise of the case: if the proposal itself were too large, the refusal would
    // come from the wrong check.
    ASSERT_LE(text.size(), 262144u);
    const std::string over = error("propose_schema_change", args(text));
    EXPECT_EQ(over.rfind("KB metadata contract violation: 'schema_change_requests.diff_summary_json'", 0), 0u)
        << over;
    // The one row is the proposal at the limit; the three refused calls stored nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM schema_change_requests"), 1);
}

TEST_F(PipelineChanges, ListingIsNewestFirstWithinTheLimits) {
    open_kb();
    // Creates 510 rows, ten more than the largest page, each one second younger than the one
    // before. Row r509 gets 00:08:29 and is therefore the newest.
    for (int i = 0; i < 510; ++i)
        exec(fmt::format("INSERT INTO schema_change_requests (request_id, pipeline_id, step_id, table_format, "
                         "proposal_json, diff_summary_json, classification, created_at) VALUES "
                         "('r{0}', 'p', 's', 'delta', '{{}}', '{{}}', 'compatible', '2024-01-01 00:{1:02}:{2:02}')",
                         i, i / 60, i % 60));
    struct Case {
        Json limit;
        std::size_t rows;
    };
    // A null limit stands for leaving the argument out and gives the default of 100. Values below
    // 1 become 1, and 10000 is cut to 500.
    for (const auto& c : std::vector<Case>{{nullptr, 100}, {0, 1}, {-5, 1}, {3, 3}, {10000, 500}}) {
        Json args = {{"pipelineId", "p"}};
        if (!c.limit.is_null()) args["limit"] = c.limit;
        auto rows = value("list_schema_change_requests", args);
        ASSERT_EQ(rows.size(), c.rows) << c.limit;
        // The newest row leads whatever the limit, so the limit cuts off the oldest rows.
        EXPECT_EQ(rows[0]["request_id"], "r509") << c.limit;
    }
    EXPECT_EQ(value("list_schema_change_requests", {{"pipelineId", "other"}}), Json::array());
}

TEST_F(PipelineChanges, DryRunsReportAndTheDagCheckAlsoChecksNodeSettings) {
    open_kb();
    // A node of kind sql without any sql: the dry run reports the spec as valid and estimates it,
    // while the DAG check refuses the same text.
    const std::string no_sql = R"({"version":2,"nodes":[{"id":"a","kind":"sql"}],"edges":[]})";
    auto report = value("dry_run_pipeline_spec", {{"specJson", no_sql}});
    EXPECT_EQ(report["validation"]["valid"], true);
    EXPECT_EQ(report["estimates"], Json::parse(R"({"duration_ms":750,"rows":50000,"bytes":0,"confidence":"heuristic"})"));
    EXPECT_EQ(report["policy_warnings"], Json::array());
    EXPECT_EQ(error("validate_pipeline_dag", {{"specJson", no_sql}}), "node a (index 0) kind=sql requires non-empty sql");

    // The text holds no single quote, so it can be pasted into the SQL literal below as it is.
    const std::string writes =
        R"({"version":2,"dry_run":{"allow_writes":true},"nodes":[{"id":"a","sql":"SELECT 1"}],"edges":[]})";
    exec("INSERT INTO pipeline_specs (pipeline_id, name, spec_json) VALUES ('p', 'n', '" + writes + "')");
    // No workspace policy has been stored in this test, and that counts as disallowing temporary
    // writes.
    EXPECT_EQ(value("dry_run_pipeline", {{"pipelineId", "p"}})["policy_warnings"],
              Json::array({"dry_run.allow_writes is true but workspace policy disallows temp writes"}));
    EXPECT_EQ(error("dry_run_pipeline", {{"pipelineId", "nope"}}), "pipeline not found");
    auto dag = value("validate_pipeline_dag", {{"specJson", writes}});
    EXPECT_EQ(dag["valid"], true);
    EXPECT_EQ(dag["node_count"], 1);
    EXPECT_FALSE(dag.contains("estimates"));
    EXPECT_EQ(error("validate_pipeline_dag", {{"specJson", "[]"}}), "pipeline spec must be a JSON object");
}

TEST_F(PipelineChanges, ThePolicyIsAbsentUntilStoredAndThenReplacedInPlace) {
    open_kb();
    EXPECT_TRUE(value("get_dry_run_workspace_policy").is_null());
    // Neither the negative retention time nor the word "keep" is refused; both come back as sent.
    // The flag is sent as a boolean and returned as 1 or 0.
    auto first = value("upsert_dry_run_workspace_policy",
                       {{"retentionTtlSeconds", -3}, {"cleanupPolicy", "keep"}, {"allowTempWrites", true}});
    EXPECT_EQ(first["id"], 1);
    EXPECT_TRUE(first["temp_prefix_uri"].is_null());
    EXPECT_EQ(first["retention_ttl_seconds"], -3);
    EXPECT_EQ(first["cleanup_policy"], "keep");
    EXPECT_EQ(first["allow_temp_writes"], 1);
    // An old timestamp makes the refresh of updated_at visible even when both writes fall in the
    // same second.
    exec("UPDATE dry_run_workspace_policy SET updated_at = '2000-01-01 00:00:00'");
    auto second = value("upsert_dry_run_workspace_policy", {{"tempPrefixUri", " s3://b/t "},
                                                            {"retentionTtlSeconds", 60},
                                                            {"cleanupPolicy", "expire_only"},
                                                            {"allowTempWrites", false}});
    // The prefix keeps its surrounding spaces, so whoever uses it gets the untrimmed text.
    EXPECT_EQ(second["temp_prefix_uri"], " s3://b/t ");
    EXPECT_EQ(second["allow_temp_writes"], 0);
    EXPECT_NE(second["updated_at"], "2000-01-01 00:00:00");
    EXPECT_EQ(value("get_dry_run_workspace_policy"), second);
    // The second write replaced the first row instead of adding another one.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dry_run_workspace_policy"), 1);
}

TEST_F(PipelineChanges, EvidenceSnapshotsAreReadByExactIdAndListedNewestFirst) {
    open_kb();
    // Row i is stamped i minutes after midnight, from 00:00 to 09:59, and the surfaces alternate:
    // 300 odd rows are generate_sql, 300 even ones nl_pipeline_draft.
    for (int i = 0; i < 600; ++i)
        exec(fmt::format("INSERT INTO evidence_pack_snapshots (snapshot_id, call_id, surface, query, pack_json, "
                         "created_at) VALUES ('s{0}', 'c', '{1}', 'q', '{{}}', '2024-01-01 {2:02}:{3:02}:00')",
                         i, i % 2 ? "generate_sql" : "nl_pipeline_draft", i / 60, i % 60));
    // Stored again: the pack replaces the row and moves it to the front.
    ASSERT_TRUE(insert_evidence_pack_snapshot(*kb_, "s0", "c2", "generate_sql", Json{{"query", "again"}}));

    auto got = value("get_pipeline_evidence_snapshot", {{"snapshotId", "s0"}});
    EXPECT_EQ(got["call_id"], "c2");
    // The query column is filled from the pack's own "query" field, as no separate query is passed
    // in.
    EXPECT_EQ(got["query"], "again");
    EXPECT_EQ(got["pack_json"], R"({"query":"again"})");
    // Ids are neither trimmed nor case-folded, and a miss answers null, not an error.
    for (const std::string id : {"S0", " s0", "s0 "})
        EXPECT_TRUE(value("get_pipeline_evidence_snapshot", {{"snapshotId", id}}).is_null()) << id;

    struct Case {
        Json args;
        std::size_t rows;
    };
    // The default page is 50 and limits are held between 1 and 500. A null limit or surface acts
    // like a missing one, but an empty surface is compared literally and finds nothing. With a
    // limit of 400 the 301 matching rows all fit, so that count comes from the filter.
    const std::vector<Case> cases = {
        {Json::object(), 50},
        {{{"limit", 0}}, 1},
        {{{"limit", -5}}, 1},
        {{{"limit", 1000}}, 500},
        {{{"limit", nullptr}, {"surface", nullptr}}, 50},
        {{{"surface", "generate_sql"}, {"limit", 400}}, 301},
        {{{"surface", ""}}, 0},
    };
    for (const auto& c : cases) {
        auto rows = value("list_pipeline_evidence_snapshots", c.args);
        ASSERT_EQ(rows.size(), c.rows) << c.args;
        // The empty surface returns no rows, so there is no first element to look at.
        if (c.rows > 0) EXPECT_EQ(rows[0]["snapshot_id"], "s0") << c.args;
    }
    EXPECT_EQ(value("list_pipeline_evidence_snapshots", {{"surface", "generate_sql"}, {"limit", 500}}).size(), 301u);
}

TEST_F(PipelineChanges, EmbeddingStatusCountsOnlyTheFixedModelAndBackfillEmbedsNothing) {
    open_kb();
    auto empty = value("get_embedding_status");
    EXPECT_EQ(empty["available"], false);
    EXPECT_EQ(empty["model_id"], "bge-small-en-v1.5");
    EXPECT_EQ(empty["cached_vectors"], 0);
    EXPECT_TRUE(empty["last_error"].is_string());
    // The third row reuses key a under another model. The table accepts that, and the status must
    // leave it out, giving 2 and not 3.
    exec("INSERT INTO embedding_cache (cache_key, model_id, vector) VALUES ('a', 'bge-small-en-v1.5', x'00'), "
         "('b', 'bge-small-en-v1.5', x'00'), ('a', 'bge-base-en-v1.5', x'00')");
    EXPECT_EQ(value("get_embedding_status")["cached_vectors"], 2);

    Json ten = Json::object();
    ten["tables"] = Json::array();
    for (int i = 0; i < 10; ++i) ten["tables"].push_back({{"name", fmt::format("t{}", i)}});
    const Json first = value("backfill_schema_embeddings", {{"schemaJson", "not json"}});
    EXPECT_EQ(first["embedded"], 0);
    EXPECT_EQ(first["cached_hit"], 0);
    EXPECT_TRUE(first["skipped_reason"].is_string());
    // Unparsable text, an empty object and ten named tables all get the identical answer,
    // including the reason for skipping, so the schema's content makes no difference here.
    for (const std::string schema : {std::string("{}"), ten.dump()})
        EXPECT_EQ(value("backfill_schema_embeddings", {{"schemaJson", schema}}), first) << schema;
    // The three rows inserted by hand are still all there is; no backfill call added to the cache.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM embedding_cache"), 3);
}

}  // namespace
}  // namespace korvu
