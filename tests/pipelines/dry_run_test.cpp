// Dry-run pre-checks: the temp-write guard, the describe limits, and the dry
// run under the policy a knowledge base stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/pipelines/dry_run_checks.hpp"
#include "app/pipelines/dry_run_workspace.hpp"
#include "app/records/value_forms.hpp"
#include "tests/support/kb_fixture.hpp"

namespace korvu {
namespace {

// Checks the dry run from the inside out: the policy check and the spec's request for writes
// alone, then dry_run_validate_spec with a policy and limits given by hand, and last
// dry_run_spec_with_workspace_policy, which takes the policy from the knowledge base. Size and
// graph problems land in validation.errors and make the report invalid; policy problems land in
// policy_warnings and do not. A spec that cannot be normalised gives an error and no report. The
// constants are the exact messages, shared by the direct and the stored-policy tests.
const std::string kDisallowed = "dry_run.allow_writes is true but workspace policy disallows temp writes";
const std::string kNoPrefix = "temp writes require dry_run_workspace_policy.temp_prefix_uri";
const std::string kNoRetention = "temp writes require retention_ttl_seconds > 0";
const std::string kBadCleanup = "cleanup_policy must be delete_prefix or expire_only";

// A policy that passes the check, so that a case can break one field at a time.
DryRunWorkspacePolicy allowing() { return {"delete_prefix", "/tmp/korvu-dry", 3600, true}; }

// No message means that the writes may go ahead or were not requested.
struct PolicyCase {
    const char* name;
    bool requested;
    DryRunWorkspacePolicy policy;
    std::optional<std::string> message;
};

TEST(TempWritePolicy, FirstFailingRuleWins) {
    // The change is made to a fresh copy, so one case cannot leak into the next.
    auto with = [](auto change) {
        DryRunWorkspacePolicy p = allowing();
        change(p);
        return p;
    };
    // The first rule to fail gives the single message: the default policy also lacks a prefix, yet
    // the answer is kDisallowed. Without a request the policy is not held against the spec,
    // however wrong it is. Spaces around cleanup_policy are ignored but its case is not, and a
    // no-break space in the prefix counts as blank.
    const std::vector<PolicyCase> cases = {
        {"not requested, anything goes", false, {"nonsense", std::nullopt, 0, false}, std::nullopt},
        {"default policy", true, DryRunWorkspacePolicy::default_policy(), kDisallowed},
        {"no prefix", true, with([](auto& p) { p.temp_prefix_uri.reset(); }), kNoPrefix},
        {"blank prefix", true, with([](auto& p) { p.temp_prefix_uri = " \t\u00a0"; }), kNoPrefix},
        {"zero retention", true, with([](auto& p) { p.retention_ttl_seconds = 0; }), kNoRetention},
        {"negative retention", true, with([](auto& p) { p.retention_ttl_seconds = -1; }), kNoRetention},
        {"padded expire_only", true, with([](auto& p) { p.cleanup_policy = "  expire_only "; }), std::nullopt},
        {"capital cleanup", true, with([](auto& p) { p.cleanup_policy = "Expire_Only"; }), kBadCleanup},
        {"all set", true, allowing(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(check_temp_write_policy(c.requested, c.policy), c.message) << c.name;
}

TEST(TempWritePolicy, SpecAsksOnlyWithTheBooleanTrue) {
    EXPECT_TRUE(spec_allows_dry_run_writes(Json::parse(R"({"dry_run":{"allow_writes":true}})")));
    // No conversion takes place: the text "true", the number 1 and a dry_run that is itself true
    // do not ask for writes.
    for (const char* spec : {R"({})", R"({"dry_run":{}})", R"({"dry_run":{"allow_writes":"true"}})",
                             R"({"dry_run":{"allow_writes":1}})", R"({"dry_run":true})"})
        EXPECT_FALSE(spec_allows_dry_run_writes(Json::parse(spec))) << spec;
}

// A version 2 spec of `n` nodes whose SQL texts add up to `sql_bytes`.
std::string spec_with_sql(std::size_t n, std::size_t sql_bytes, const Json& extra = Json::object()) {
    Json nodes = Json::array();
    for (std::size_t i = 0; i < n; ++i) {
        // The remainder is handed out one byte per node from the front, so the lengths add up
        // exactly: 256001 bytes over 4 nodes give 64001 once and 64000 three times.
        const std::size_t share = sql_bytes / n + (i < sql_bytes % n ? 1 : 0);
        // A run of x is enough, since these checks count the bytes of the SQL and do not parse it.
        nodes.push_back({{"id", "n" + std::to_string(i)}, {"sql", std::string(share, 'x')}});
    }
    Json spec = {{"version", 2}, {"nodes", nodes}};
    // Extra keys are set last, so one named version or nodes would replace the value built above.
    for (const auto& [k, v] : extra.items()) spec[k] = v;
    return spec.dump();
}

const DryRunDescribeLimits kLimits{200, 256000};

TEST(DryRunChecks, SizeLimitsAreInclusiveAndReportOnlyOne) {
    struct Case {
        const char* name;
        std::string spec;
        std::vector<std::string> errors;
    };
    Json cycle = {{"edges", {{{"from", "n0"}, {"to", "n1"}}, {{"from", "n1"}, {"to", "n0"}}}}};
    Json to_undeclared = {{"edges", {{{"from", "n0"}, {"to", "extra"}}}}};
    // The size error comes after the DAG's own errors. In the last row 200 declared nodes plus the
    // end named extra make 201, and once the node count has failed, the SQL length of 300000 goes
    // unreported.
    const std::vector<Case> cases = {
        {"exactly 256000 bytes", spec_with_sql(4, 256000), {}},
        {"one byte more", spec_with_sql(4, 256001), {"aggregated SQL length 256001 exceeds limit 256000"}},
        {"cycle, then the SQL length",
         spec_with_sql(2, 300000, cycle),
         {"cycle detected in pipeline DAG", "aggregated SQL length 300000 exceeds limit 256000"}},
        {"an undeclared end pushes the node count over",
         spec_with_sql(200, 300000, to_undeclared),
         {"edge references unknown node (to): extra", "node count 201 exceeds dry-run describe limit 200"}},
    };
    for (const auto& c : cases) {
        auto r = dry_run_validate_spec(c.spec, DryRunWorkspacePolicy::default_policy(), kLimits);
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->validation.errors, c.errors) << c.name;
        EXPECT_EQ(r->validation.valid, c.errors.empty()) << c.name;
    }
    // Over both limits: the node count alone.
    auto both = dry_run_validate_spec(spec_with_sql(3, 1000), {}, DryRunDescribeLimits{2, 10});
    ASSERT_TRUE(both);
    EXPECT_EQ(both->validation.errors, std::vector<std::string>{"node count 3 exceeds dry-run describe limit 2"});
    // The DAG's own figures stay as the check found them.
    EXPECT_EQ(both->validation.level_count, 1u);
    EXPECT_EQ(both->validation.max_depth, 1u);
}

TEST(DryRunChecks, PolicyWarningLeavesTheDagValid) {
    // The default policy disallows temp writes, so merely asking for them produces the warning;
    // the graph itself has nothing wrong with it.
    auto asking = spec_with_sql(1, 10, {{"dry_run", {{"allow_writes", true}}}});
    auto r = dry_run_validate_spec(asking, DryRunWorkspacePolicy::default_policy(), kLimits);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->validation.valid);
    EXPECT_EQ(r->policy_warnings, std::vector<std::string>{kDisallowed});

    auto as_text = spec_with_sql(1, 10, {{"dry_run", {{"allow_writes", "true"}}}});
    EXPECT_TRUE(dry_run_validate_spec(as_text, {}, kLimits)->policy_warnings.empty());
}

TEST(DryRunChecks, EmptySpecAndUnreadableText) {
    auto r = dry_run_validate_spec(R"({"version":2,"nodes":[]})", {}, kLimits);
    ASSERT_TRUE(r);
    // The whole JSON text is compared, so a new key, another key order or a changed default breaks
    // this test. Even without nodes the duration estimate is 50 ms.
    EXPECT_EQ(records::to_value_dry_run_report(*r).dump(),
              R"({"validation":{"valid":true,"errors":[],"warnings":[],"node_count":0,"edge_count":0,"max_depth":0,)"
              R"("level_count":0},"estimates":{"duration_ms":50,"rows":0,"bytes":0,"confidence":"heuristic"},)"
              R"("policy_warnings":[]})");
    auto bad = dry_run_validate_spec("not json", {}, kLimits);
    ASSERT_FALSE(bad);
    // Only the prefix is compared, which leaves the detail after it free to vary.
    EXPECT_TRUE(bad.error().message().starts_with("invalid JSON: ")) << bad.error().message();
}

class WorkspaceDryRun : public testing::KbTest {
protected:
    // The values are spliced in as SQL literals, which lets a caller write NULL. The fixed id 1
    // with INSERT OR REPLACE keeps a single row while the cases go round.
    void store_policy(const std::string& values) {
        exec("INSERT OR REPLACE INTO dry_run_workspace_policy (id, temp_prefix_uri, retention_ttl_seconds, "
             "cleanup_policy, allow_temp_writes) VALUES (1, " +
             values + ")");
    }
    std::vector<std::string> warnings_for_writes() {
        auto r = dry_run_spec_with_workspace_policy(*kb, spec_with_sql(1, 10, {{"dry_run", {{"allow_writes", true}}}}));
        EXPECT_TRUE(r) << r.error().message();
        // The marker matches none of the expected lists, so a failed call also fails the
        // comparison, without the missing report being read.
        return r ? r->policy_warnings : std::vector<std::string>{"<failed>"};
    }
};

TEST_F(WorkspaceDryRun, NoStoredRowMeansTheDefaultPolicy) {
    EXPECT_EQ(warnings_for_writes(), std::vector<std::string>{kDisallowed});
    // nullopt stands for the absent row. The default retention of 86400 seconds is one day, and it
    // has no effect on writes while they are disallowed.
    auto policy = dry_run_policy_from_row(std::nullopt);
    EXPECT_EQ(policy.cleanup_policy, "delete_prefix");
    EXPECT_FALSE(policy.temp_prefix_uri);
    EXPECT_EQ(policy.retention_ttl_seconds, 86400);
    EXPECT_FALSE(policy.allow_temp_writes);
}

TEST_F(WorkspaceDryRun, StoredPolicyIsTakenAsWritten) {
    struct Case {
        const char* values;
        std::vector<std::string> warnings;
    };
    // The flag counts as true for 2 as well as for 1. DELETE_PREFIX is not folded to lower case,
    // which is why that row warns although the rest of its policy is in order.
    const std::vector<Case> cases = {
        {"'/tmp/dry', 60, 'delete_prefix', 2", {}},
        {"'/tmp/dry', 60, 'delete_prefix', 0", {kDisallowed}},
        {"'   ', 60, 'delete_prefix', 1", {kNoPrefix}},
        {"NULL, 60, 'delete_prefix', 1", {kNoPrefix}},
        {"'/tmp/dry', 0, 'delete_prefix', 1", {kNoRetention}},
        {"'/tmp/dry', 60, 'DELETE_PREFIX', 1", {kBadCleanup}},
    };
    for (const auto& c : cases) {
        store_policy(c.values);
        EXPECT_EQ(warnings_for_writes(), c.warnings) << c.values;
    }
}

TEST_F(WorkspaceDryRun, ReportsTheLimitsAndTheNormalisersMessage) {
    // No limits are passed to this function, so the message shows which one it applies itself:
    // 256001 bytes are one too many for 256000.
    auto over = dry_run_spec_with_workspace_policy(*kb, spec_with_sql(5, 256001));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->validation.errors, std::vector<std::string>{"aggregated SQL length 256001 exceeds limit 256000"});
    auto bad = dry_run_spec_with_workspace_policy(*kb, R"({"version":2,"nodes":[{"id":""}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "each node requires a non-empty id");
}

TEST_F(WorkspaceDryRun, StoreFailureIsPassedOn) {
    // A missing table has to come out as an error. Treating it like a missing row would put the
    // default policy in place of one that could not be read.
    exec("DROP TABLE dry_run_workspace_policy");
    auto r = dry_run_spec_with_workspace_policy(*kb, spec_with_sql(1, 10));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("no such table"), std::string::npos) << r.error().message();
}

}  // namespace
}  // namespace korvu
