// Sink profiles and materialisation pointers through the whole core with an
// in-memory credential store: secrets in the options stay out of the
// knowledge base and every answer, the size guard's edge, the listing's
// clamps, and pointers that would climb out of their prefix.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_entries.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu {
namespace {

// The core and the test share one credential store and one open knowledge base, so a test can run
// a command and then look behind it: at the stored entry, the table rows or the raw files.
class SinkProfiles : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        core_ = build_core(store_);
        // The database is a real file in the temporary directory because kb_bytes() reads it from
        // disk. The same handle goes into the app's slot, so the commands and the tests' own SQL
        // work on one database.
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    // core_ belongs to the base class and would otherwise outlive this fixture's members, the
    // temporary directory among them.
    void TearDown() override { core_.reset(); }
    static Json profile(const std::string& id, Json extra = Json::object()) {
        // One prefix ends in a slash and the other does not, so the pointer test covers both forms
        // of joining.
        Json p = {{"profileId", id}, {"name", id}, {"landingPrefix", "s3://lake/landing/"},
                  {"curatedPrefix", "s3://lake/curated"}};
        // Keys in extra replace the defaults of the same name, which lets a case spoil a prefix
        // without building a whole profile.
        for (auto& [k, v] : extra.items()) p[k] = v;
        return {{"profile", p}};
    }
    //! Every byte the knowledge base keeps on disk, journals included.
    std::string kb_bytes() {
        (void)(*kb_->connection())->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
        std::string all;
        for (const char* name : {"knowledge.db", "knowledge.db-wal", "knowledge.db-journal"}) {
            // A journal file that does not exist adds nothing: the failed stream yields no bytes,
            // and each pass has its own string stream, so the failure does not carry over.
            std::ifstream in(dir_.path() / name, std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }

    std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
    testing::TempDir dir_;
    // Declared after dir_ and so destroyed before it, which drops this handle while the directory
    // object still exists.
    std::shared_ptr<KnowledgeBase> kb_;
};

TEST_F(SinkProfiles, OptionSecretsLiveInTheCredentialStoreOnly) {
    const std::string secret = "wJalrXUtnFEMI-sink-secret-1";
    const std::string account = "pk-sink-service-account-2";
    const Json options = {{"region", "eu-west-1"}, {"secret_access_key", secret}, {"service_account_input", account}};
    const Json saved = ok("upsert_sink_profile", profile("p1", {{"optionsJson", to_json_text(options)}}));
    const Json shown = Json::parse(saved["optionsJson"].get<std::string>());
    EXPECT_EQ(shown["region"], "eu-west-1");
    EXPECT_EQ(shown["secret_access_key"], "********");
    EXPECT_EQ(shown["service_account_input"], "********");
    // Without a reference of its own the profile still answers null here, although its secrets sit
    // under an entry named after its id, sink_profile_p1, as read below.
    EXPECT_EQ(saved["credentialsRef"], nullptr);

    // The page sends the masks back with one plain field changed.
    Json edited = shown;
    edited["region"] = "eu-central-1";
    ok("upsert_sink_profile", profile("p1", {{"optionsJson", to_json_text(edited)}}));
    auto stored = load_connection_secret(*store_, "ws_default", "sink_profile_p1");
    ASSERT_TRUE(stored && *stored);
    // Masks sent back stand for the stored values, so the edit must leave both secrets as they
    // were. The region is not part of the entry, because only masked options move to the store.
    EXPECT_EQ(Json::parse(**stored), Json({{"secret_access_key", secret}, {"service_account_input", account}}));

    // A named entry is used when the profile gives one.
    ok("upsert_sink_profile", profile("p2", {{"credentialsRef", "lake_keys"},
                                             {"optionsJson", to_json_text(Json{{"token", "tok-value-3"}})}}));
    auto named = load_connection_secret(*store_, "ws_default", "lake_keys");
    ASSERT_TRUE(named && *named);
    EXPECT_EQ(Json::parse(**named)["token"], "tok-value-3");

    const std::string answers = ok("list_sink_profiles", Json::object()).dump() +
                                ok("get_default_sink_profile", Json::object()).dump();
    // Searching the raw bytes covers every table and column at once, which a query on the options
    // column alone would not.
    const std::string disk = kb_bytes();
    for (const std::string& s : {secret, account, std::string("tok-value-3")}) {
        EXPECT_EQ(disk.find(s), std::string::npos) << s;
        EXPECT_EQ(answers.find(s), std::string::npos) << s;
    }
}

TEST_F(SinkProfiles, MaskWithNothingStoredIsRefusedBeforeAnyWrite) {
    const Json options = {{"password", "********"}};
    EXPECT_EQ(err("upsert_sink_profile", profile("p1", {{"optionsJson", to_json_text(options)}})),
              "no stored value to keep for `password`; enter it again");
    // The zero count shows that the refusal leaves no half-saved profile behind.
    EXPECT_EQ(*(*kb_->connection())->query_one<std::int64_t>("SELECT COUNT(*) FROM sink_profiles"), 0);
}

TEST_F(SinkProfiles, RefusalsAndGuardsInOrder) {
    // The two quotes count too: 262,142 letters plus 2 make 262,144 bytes, exactly the limit. One
    // trailing space makes 262,145, the first size refused.
    const std::string limit_text = "\"" + std::string(262'142, 'a') + "\"";
    struct Case {
        Json extra;
        std::string error;  //!< empty: accepted
    };
    // The order of checks shows in the third case, which has both a blank prefix and oversized
    // options: the prefix error must win. A prefix of only a space and a tab counts as empty.
    const std::vector<Case> cases = {
        {{{"optionsJson", limit_text}}, ""},
        {{{"optionsJson", limit_text + " "}},
         "KB metadata contract violation: 'sink_profiles.options_json' payload is 262145 bytes (limit 262144 bytes)"},
        {{{"landingPrefix", " \t"}, {"optionsJson", limit_text + " "}}, "sink profile landing_prefix cannot be empty"},
        {{{"curatedPrefix", ""}}, "sink profile curated_prefix cannot be empty"},
        {{{"optionsJson", ""}, {"credentialsRef", ""}}, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case saves under its own id, p1 to p5, so the accepted ones add up as separate rows
        // instead of overwriting each other.
        const auto args = profile("p" + std::to_string(++n), c.extra);
        if (c.error.empty()) ok("upsert_sink_profile", args);
        else EXPECT_EQ(err("upsert_sink_profile", args), c.error) << c.extra.dump().substr(0, 60);
    }
    EXPECT_EQ(*(*kb_->connection())->query_one<std::int64_t>("SELECT COUNT(*) FROM sink_profiles"), 2);
}

TEST_F(SinkProfiles, ListingClampsItsLimitAndPutsTheDefaultFirst) {
    for (int i = 0; i < 3; ++i) ok("upsert_sink_profile", profile("p" + std::to_string(i)));
    // Saving p1 again updates it, so the list stays at three. It was inserted second, so neither
    // insertion order nor its reverse would put it first by chance.
    ok("upsert_sink_profile", profile("p1", {{"isDefault", true}}));
    // Limits below one act as one: 0 and -5 each return a single row, which must still be the
    // default. A limit of 5000 is accepted and returns the three rows there are.
    const std::pair<Json, std::size_t> cases[] = {
        {Json::object(), 3}, {{{"limit", 0}}, 1}, {{{"limit", -5}}, 1}, {{{"limit", 5000}}, 3}, {{{"limit", 2}}, 2}};
    for (const auto& [args, size] : cases) {
        const Json rows = ok("list_sink_profiles", args);
        EXPECT_EQ(rows.size(), size) << args.dump();
        EXPECT_EQ(rows[0]["profileId"], "p1");
        EXPECT_EQ(rows[0]["isDefault"], true);
    }
    EXPECT_EQ(ok("get_default_sink_profile", Json::object())["profileId"], "p1");
}

TEST_F(SinkProfiles, PointersJoinUnderTheirPrefixAndNeverClimbOut) {
    const std::string climbing = "relative_path must not contain '..' segments or backslashes";
    // The request itself is valid, so the missing default profile is the only thing left to
    // complain about.
    EXPECT_EQ(err("resolve_materialization_pointer", {{"request", {{"layer", "landing"}, {"relativePath", "x"}}}}),
              "No default sink profile configured");
    ok("upsert_sink_profile", profile("p1", {{"isDefault", true}}));
    struct Case {
        Json request;
        std::string answer;  //!< the sink URI, or the error text
    };
    // The layer is trimmed and matched without regard to case. Leading slashes of the path go and
    // a trailing one stays, while a path of slashes alone gives the bare prefix. Only a whole
    // segment of two dots counts as climbing, so a..b and c.. pass.
    const std::vector<Case> cases = {
        {{{"layer", " Curated "}, {"relativePath", "/orders/2024/"}}, "s3://lake/curated/orders/2024/"},
        {{{"layer", "landing"}, {"relativePath", "///"}}, "s3://lake/landing"},
        {{{"layer", "landing"}, {"relativePath", "a..b/c.."}}, "s3://lake/landing/a..b/c.."},
        {{{"layer", "landing"}, {"relativePath", ".."}}, climbing},
        {{{"layer", "landing"}, {"relativePath", "orders/../../secrets"}}, climbing},
        {{{"layer", "landing"}, {"relativePath", "orders\\2024"}}, climbing},
        {{{"layer", "raw"}, {"relativePath", ""}}, "layer must be either 'landing' or 'curated'"},
        {{{"layer", "landing"}, {"relativePath", " "}}, "relative_path cannot be empty"},
        {{{"layer", "landing"}, {"relativePath", "x"}, {"profileId", ""}}, "sink profile '' not found"},
    };
    for (const auto& c : cases) {
        auto out = call("resolve_materialization_pointer", {{"request", c.request}});
        // One field serves both outcomes: a climbing path that resolved after all would have its
        // URI compared with the error text and fail.
        if (out.ok) EXPECT_EQ(Json::parse(out.text)["sinkUri"], c.answer) << c.request.dump();
        else EXPECT_EQ(out.text, c.answer) << c.request.dump();
    }
}

}  // namespace
}  // namespace korvu
