// The planning and drafting commands through the dispatcher, with the
// provider fake behind an Ollama configuration and a real knowledge base.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "app/lib.hpp"
#include "app/llm/drift_guide.hpp"
#include "app/llm/prose.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "query_engine/local_files.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

using fakes::LlmReply;

// Runs planning and drafting commands by name through the dispatcher of a built core, then checks
// the answers, the stored rows and the text the model was sent. The fixture points the core at a
// temporary HOME and at a fake provider, and sent() reads the prompts back from the requests that
// fake recorded. Each test begins without a knowledge base, so refusals can be checked first;
// open_kb must run before exec or text is used. Where a test looks at several rounds of prompts,
// it clears the recorded requests between them.
class PlanningCommands : public ::testing::Test {
protected:
    // HOME is copied into a string before setenv, because the pointer from getenv may not survive
    // a change to the environment. It is redirected before build_core, so whatever the core
    // derives from HOME while being built lands in the temporary directory.
    void SetUp() override {
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        ::setenv("HOME", home_.path().c_str(), 1);
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        LlmConfig c;
        c.provider = "ollama";
        c.model = "llama3";
        // The configured provider address is the fake's own, so chat requests arrive where the
        // tests can record and answer them.
        c.base_url = fake_.base_url();
        c.enable_prompt_cache = false;
        *core_->llm->config->lock() = c;
    }
    void TearDown() override {
        if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    }
    // Shares one knowledge base between the core and the fixture, so rows written by exec are seen
    // by the commands and rows written by commands are seen by text. A failed ASSERT leaves only
    // this helper, not the calling test.
    void open_kb() {
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *core_->app->kb->lock() = kb_;
    }
    void exec(const std::string& sql) {
        auto c = kb_->connection();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute_batch(sql)) << sql;
    }
    // The outer optional is the row and the inner one the column value, so a missing row and a
    // stored NULL give different marker strings. A failed query also reads as no row. It returns a
    // value, so it cannot use the ASSERT macros.
    std::string text(const std::string& sql) {
        auto c = kb_->connection();
        auto v = (*c)->query_optional<std::optional<std::string>>(sql);
        if (!v || !*v) return "<no row>";
        return (*v)->value_or("<null>");
    }
    // Expects success and parses the reply. On failure it records the error text and returns a
    // null Json, the same value a command answering null gives, so the recorded failure is what
    // tells them apart.
    Json value(const std::string& name, Json args = Json::object()) {
        auto o = core_->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_TRUE(o.ok) << name << ": " << o.text;
        return o.ok ? Json::parse(o.text) : Json();
    }
    // The mirror of value: expects a refusal and returns its text for comparison. A command that
    // succeeds by mistake has its answer printed in the failure message.
    std::string error(const std::string& name, Json args = Json::object()) {
        auto o = core_->dispatcher->invoke_blocking(name, std::move(args));
        EXPECT_FALSE(o.ok) << name << " answered " << o.text;
        return o.text;
    }
    //! The user and system texts of every chat request, in order.
    std::vector<std::pair<std::string, std::string>> sent() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& r : fake_.requests()) {
            // Requests of other kinds are skipped, so an index into the result counts chat turns
            // only.
            if (r.kind != fakes::LlmRequestKind::Chat) continue;
            auto body = Json::parse(r.body);
            // Takes the first message as the system text and the last as the user text. Anything
            // between them in a longer conversation is left out.
            out.emplace_back(body["messages"][0]["content"], body["messages"].back()["content"]);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the knowledge base and the core are released
    // before the fake provider, and the temporary directories go last. Keep the directories at the
    // top.
    korvu::testing::TempDir home_;
    korvu::testing::TempDir kb_dir_;
    std::optional<std::string> old_home_;
    fakes::LlmProviderFake fake_;
    // Initialised from the fake's address, so it has to be declared after fake_.
    fakes::ScopedLlmEndpoints endpoints_{fake_.base_url()};
    std::unique_ptr<Core> core_;
    std::shared_ptr<KnowledgeBase> kb_;
};

// Follows drafts through their life: a seed inserts a row, an outcome marks it, and a listing
// reads rows back by kind and limit. The counts near the end depend on which of the earlier seeds
// were accepted.
TEST_F(PlanningCommands, NlDraftRecords) {
    EXPECT_EQ(error("list_recent_nl_drafts", {{"kind", "dq"}}), "Knowledge base not initialized");
    // The outcome is invalid as well, but the missing knowledge base is reported, so that check
    // comes first.
    EXPECT_EQ(error("record_nl_draft_outcome", {{"draftId", "x"}, {"outcome", "nope"}}), "Knowledge base not initialized");
    open_kb();
    // The generated text is deliberately not valid JSON. It is stored as given and must come back
    // letter for letter in the listing below.
    const Json seed = {{"draftId", "d1"}, {"kind", "dq"}, {"intent", "i"}, {"generatedJson", "{not json"}};
    EXPECT_EQ(value("record_nl_draft_seed", seed), Json(nullptr));
    Json again = seed;
    again["intent"] = "changed";
    // A second seed with a used id is refused by the table's unique constraint, and the first row
    // keeps its intent instead of being overwritten.
    EXPECT_NE(error("record_nl_draft_seed", again).find("UNIQUE"), std::string::npos);
    EXPECT_EQ(text("SELECT intent FROM nl_artifact_drafts WHERE draft_id = 'd1'"), "i");

    // 262144 bytes is exactly the limit and is accepted; one byte more is refused. Draft d3
    // exceeds it in both fields, and the error names the intent.
    Json big = {{"draftId", "d2"}, {"kind", "dq"}, {"intent", std::string(262144, 'x')}, {"generatedJson", "{}"}};
    EXPECT_EQ(value("record_nl_draft_seed", big), Json(nullptr));
    big["draftId"] = "d3";
    big["intent"] = std::string(262145, 'x');
    big["generatedJson"] = std::string(262145, 'x');
    EXPECT_EQ(error("record_nl_draft_seed", big),
              "KB metadata contract violation: 'nl_artifact_drafts.intent' payload is 262145 bytes (limit 262144 bytes)");

    // Outcome words are matched with case, so Accepted is refused where accepted passes.
    EXPECT_EQ(error("record_nl_draft_outcome", {{"draftId", "d1"}, {"outcome", "Accepted"}}),
              "outcome must be one of: drafted, accepted, edited, rejected");
    // An outcome for an id that was never seeded is not an error; the command answers null just as
    // it does for a known draft.
    EXPECT_EQ(value("record_nl_draft_outcome", {{"draftId", "unknown"}, {"outcome", "accepted"}}), Json(nullptr));
    EXPECT_EQ(value("record_nl_draft_outcome", {{"draftId", "d1"}, {"outcome", "accepted"}}), Json(nullptr));

    // Seven rows are enough to tell the default limit of 5 from a large limit that returns
    // everything.
    for (int i = 0; i < 7; ++i)
        value("record_nl_draft_seed", {{"draftId", "m" + std::to_string(i)}, {"kind", "map"}, {"intent", "i"},
                                       {"generatedJson", "{}"}, {"warningsJson", "[]"}, {"model", "llama3"}});
    struct Case {
        Json limit;
        std::size_t rows;
    };
    // A missing limit gives 5 rows. Zero and negative limits are raised to 1, so 0 and -4 both
    // return one row, while 1000 returns the 7 that exist.
    const Case cases[] = {{Json(nullptr), 5}, {0, 1}, {-4, 1}, {3, 3}, {1000, 7}};
    for (const auto& c : cases) {
        Json args = {{"kind", "map"}};
        if (!c.limit.is_null()) args["limit"] = c.limit;
        EXPECT_EQ(value("list_recent_nl_drafts", args).size(), c.rows) << c.limit;
    }
    auto listed = value("list_recent_nl_drafts", {{"kind", "dq"}});
    // Only d1 and d2 are there, since d3 was refused for its size.
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& d : listed) {
        // Picks d1 by id, so the test does not depend on the order of the listing.
        if (d["draft_id"] != "d1") continue;
        EXPECT_EQ(d["generated_json"], "{not json");
        EXPECT_EQ(d["outcome"], "accepted");
        EXPECT_TRUE(d["outcome_at"].is_string());
        EXPECT_TRUE(d["warnings_json"].is_null());
    }
    EXPECT_EQ(value("list_recent_nl_drafts", {{"kind", "none"}}), Json::array());
    // Without a kind (or with null) every kind is read, to the limit.
    EXPECT_EQ(value("list_recent_nl_drafts", Json::object()).size(), 5u);
    auto all = value("list_recent_nl_drafts", {{"kind", nullptr}, {"limit", 100}});
    std::set<std::string> kinds;
    for (const auto& d : all) kinds.insert(d["kind"].get<std::string>());
    // Two dq drafts and seven map drafts make nine, below the limit of 100.
    EXPECT_EQ(all.size(), 9u);
    EXPECT_EQ(kinds, (std::set<std::string>{"dq", "map"}));
}

// Checks how columns are split between local and cloud from the stored preference and the column
// tags of one profile. The command only counts; the test looks at no provider traffic.
TEST_F(PlanningCommands, RoutingPreview) {
    EXPECT_EQ(error("preview_routing_for_columns", {{"profileKey", "p"}, {"columns", Json::array()}}),
              "Knowledge base not initialized");
    open_kb();
    // Both columns carry a tag, but the phone tag belongs to another profile and must not affect a
    // preview for p.
    exec("INSERT INTO pii_column_tags (tag_id, profile_key, table_name, column_name, pii_class, signals, confidence, "
         "created_at, updated_at) VALUES ('t1', 'p', 'orders', 'email', 'email', '[]', 0.9, 'x', 'x'), "
         "('t2', 'other', 'orders', 'phone', 'phone', '[]', 0.9, 'x', 'x')");
    // Columns may come as a pair of strings or as an object, and one request can mix both forms.
    const Json columns = Json::array({Json::array({"orders", "email"}), Json{{"table_name", "orders"}, {"column_name", "phone"}},
                                      Json{{"table_name", "orders"}, {"column_name", "EMAIL"}}});
    struct Case {
        const char* preference;  // nullptr: none stored
        Json columns;
        Json expected;
    };
    // Under prefer_cloud, orders.email matches the tag of profile p and stays local, while the
    // other two go to the cloud: 1 local, 2 cloud, 1 forced. With no stored preference all three
    // are local and none counts as forced. The upper-case preference is echoed back but routes
    // like local_only.
    const Case cases[] = {
        {nullptr, columns, {{"local", 3}, {"cloud", 0}, {"pii_forced_local", 0}, {"preference", "local_only"}}},
        {"prefer_cloud", columns, {{"local", 1}, {"cloud", 2}, {"pii_forced_local", 1}, {"preference", "prefer_cloud"}}},
        {"PREFER_CLOUD", columns, {{"local", 3}, {"cloud", 0}, {"pii_forced_local", 0}, {"preference", "PREFER_CLOUD"}}},
        {"prefer_cloud", Json::array(), {{"local", 0}, {"cloud", 0}, {"pii_forced_local", 0}, {"preference", "prefer_cloud"}}},
    };
    for (const auto& c : cases) {
        // The knowledge base lasts for the whole loop, so the previous case's preference has to go
        // first. Without this the nullptr case would depend on its place in the list.
        exec("DELETE FROM schema_meta WHERE key = 'embed.provider_preference'");
        if (c.preference)
            exec(std::string("INSERT INTO schema_meta (key, value) VALUES ('embed.provider_preference', '") + c.preference + "')");
        // Comparing the dumps fixes the order of the keys as well as their values.
        EXPECT_EQ(value("preview_routing_for_columns", {{"profileKey", "p"}, {"columns", c.columns}}).dump(),
                  c.expected.dump());
    }
}

// Covers the three ways through the command: a fixed answer when there is no drift, a parse error
// for malformed input, and a model call whose prompt is compared in full.
TEST_F(PlanningCommands, DriftGuide) {
    EXPECT_EQ(value("suggest_drift_remediation", {{"profileKey", "pg"}, {"driftsJson", "[]"}}),
              Json(std::string(llm::kNoDriftText)));
    // The fixed text is given without asking the model.
    EXPECT_EQ(fake_.chat_count(), 0);
    // Each of these fails while the drift list is being parsed, including a well-formed entry with
    // an unknown kind. The word line comes from the position in the parser's message.
    for (const char* bad : {"", "{}", R"([{"table":"t","column":"c","kind":"renamed"}])"}) {
        auto e = error("suggest_drift_remediation", {{"profileKey", "pg"}, {"driftsJson", bad}});
        EXPECT_NE(e.find("line"), std::string::npos) << bad << ": " << e;
    }
    fake_.set_default_answer("## Guide");
    // Three added columns make 3 additive changes; the dropped table and the changed type make 2
    // breaking ones. Only some entries carry types or a suggestion, to show that the optional
    // parts of a line disappear cleanly.
    const std::string drifts =
        R"([{"table":"a","column":"x","kind":"added_column","new_type":"INT"},)"
        R"({"table":"a","column":"y","kind":"added_column"},{"table":"a","column":"z","kind":"added_column"},)"
        R"({"table":"old","column":"*","kind":"dropped_table"},)"
        R"({"table":"b","column":"v","kind":"type_changed","old_type":"INT","new_type":"TEXT","suggestion":"cast it"}])";
    EXPECT_EQ(value("suggest_drift_remediation", {{"profileKey", ""}, {"driftsJson", drifts}}), Json("## Guide"));
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, llm::kDriftSystemPrompt);
    // Kinds lose their underscore in the prompt, so added_column reads addedcolumn. A dropped
    // table is written by its table name alone, without the star from its column field, and a
    // column without a new type gets no bracket.
    EXPECT_EQ(s[0].second,
              "\nProfile: ``\n\nBreaking changes: 2\nAdditive changes: 3\n\nDetected drifts:\n"
              "- [addedcolumn] column `a.x` (now INT)\n- [addedcolumn] column `a.y`\n- [addedcolumn] column `a.z`\n"
              "- [droppedtable] table `old`\n"
              "- [typechanged] column `b.v` (INT \u2192 TEXT) \u2014 heuristic: cast it\n\nProduce a remediation guide.");
}

// Sends four requests first and then checks the recorded prompts by position, so the order of the
// calls below decides which index belongs to which input.
TEST_F(PlanningCommands, ProseAnswersAndTheirPrompts) {
    fake_.set_default_answer("  The data covers sales.\n");
    // No knowledge base: the answers still come, untrimmed.
    EXPECT_EQ(value("answer_conversationally_cmd", {{"userQuery", ""}, {"schemaJson", std::string(3001, 's')}}),
              Json("  The data covers sales.\n"));
    // Exactly 3000 characters pass whole, while the 3001 sent just before lose their last one.
    // Both prompts therefore show the same schema text.
    value("answer_conversationally_cmd", {{"userQuery", "what?"}, {"schemaJson", std::string(3000, 's')}});
    // A context and a direction made only of white space count as missing, and each is replaced by
    // its standard sentence.
    value("generate_narrative", {{"widgetsContext", " \n "}, {"narrativePrompt", " \n"}});
    // The direction is trimmed but the widgets text is not: its two leading newlines follow the
    // one after the label, which gives the three newlines expected below.
    value("generate_narrative", {{"widgetsContext", "\n\nRevenue 10"}, {"narrativePrompt", "  be brief  "}});
    auto s = sent();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].first, llm::kConversationalSystemPrompt);
    EXPECT_EQ(s[0].second, "Schema:\n" + std::string(3000, 's') + "\n\nQuestion: ");
    EXPECT_EQ(s[1].second, "Schema:\n" + std::string(3000, 's') + "\n\nQuestion: what?");
    EXPECT_EQ(s[2].first,
              "You are a data storytelling assistant. You write clear, insightful narratives that explain dashboard data "
              "to business audiences. Write in plain prose (2-4 paragraphs). Lead with the most important finding. "
              "Reference specific metrics and trends from the widgets. Avoid generic filler. Do not use markdown headers "
              "or bullet lists \u2014 write flowing paragraphs. When the user gives a direction, follow it closely while "
              "staying grounded in the data context.");
    EXPECT_EQ(s[2].second,
              "No dashboard widgets loaded.\n\nDirection: Write a concise data narrative that highlights the key findings "
              "and trends across these charts.");
    EXPECT_EQ(s[3].second, "Dashboard widgets:\n\n\nRevenue 10\n\nDirection: be brief");
    // A cut inside a character ends before it.
    EXPECT_EQ(llm::conversational_user_message("q", std::string(2999, 's') + "\u00e9"),
              "Schema:\n" + std::string(2999, 's') + "\n\nQuestion: q");
}

// The page passes the whole schema to the Director, the planner and the
// descriptive answer; each prompt shows it cut to the question (the 7th
// column of a narrow table included), in the engine's own type words, with
// the engine named as the one that runs the SQL.
TEST_F(PlanningCommands, PlanningPromptsSeeThePrunedSchema) {
    open_kb();
    Json tables = Json::array();
    const std::vector<std::pair<std::string, std::string>> orders = {
        {"order_id", "BIGINT"}, {"customer_id", "BIGINT"}, {"order_date", "DATE"}, {"status", "VARCHAR"},
        {"channel", "VARCHAR"}, {"unit_price", "DECIMAL(15,2)"}, {"units", "INTEGER"}};
    Json columns = Json::array();
    // Every column claims data_type Utf8, while the engine's own word sits in raw_data_type. The
    // prompt must show the raw word under data_type, so a Utf8 in it means the wrong field was
    // used.
    for (const auto& [name, type] : orders)
        columns.push_back({{"name", name}, {"data_type", "Utf8"}, {"nullable", true}, {"raw_data_type", type},
                           {"normalized_type", "string"}});
    tables.push_back({{"name", "orders"}, {"columns", columns}});
    // Thirty unrelated tables push the schema past 3000 characters, the length at which the
    // conversational prompt is cut. The size check below makes sure the padding still does that if
    // the tables change.
    for (int i = 0; i < 30; ++i)
        tables.push_back({{"name", "misc_" + std::to_string(i)},
                          {"columns", {{{"name", "label"}, {"data_type", "Utf8"}, {"nullable", true}}}}});
    const std::string schema = Json{{"tables", tables}, {"engine_kind", "local_datafusion"}}.dump();
    ASSERT_GT(schema.size(), 3000u);

    struct Case {
        const char* command;
        Json args;
    };
    const std::string goal = "revenue of orders by status";
    const Case cases[] = {
        {"plan_analysis_execution", {{"userQuery", goal}, {"schema", schema}}},
        {"execute_decomposed_analysis", {{"goal", goal}, {"schema", schema}}},
        {"answer_conversationally_cmd", {{"userQuery", goal}, {"schemaJson", schema}}},
    };
    // The answer is shaped like a plan for the commands that read one. The answers themselves are
    // not checked here, only what was asked.
    fake_.set_default_answer(
        R"({"assumptions":[],"steps":[{"id":1,"title":"t","intent":"i","query_hint":"h"}],"merge_strategy":"m"})");
    for (const Case& c : cases) {
        fake_.clear_requests();
        core_->dispatcher->invoke_blocking(c.command, c.args);
        auto chats = sent();
        ASSERT_FALSE(chats.empty()) << c.command;
        // A command may send more than one chat request, and each of them has to show the pruned
        // schema.
        for (const auto& [system, user] : chats) {
            // The closing brace straight after the type matters: it shows that nullable and the
            // other column fields were left out.
            EXPECT_NE(user.find(R"({"name":"units","data_type":"INTEGER"})"), std::string::npos) << c.command << user;
            EXPECT_NE(user.find(R"("engine_kind":"DuckDB")"), std::string::npos) << c.command << user;
            for (const char* absent : {"misc_3", "Utf8", "local_datafusion", "raw_data_type"}) {
                EXPECT_EQ(user.find(absent), std::string::npos) << c.command << " shows " << absent;
                EXPECT_EQ(system.find(absent), std::string::npos) << c.command << " shows " << absent;
            }
        }
    }
}

// A shop of three tables whose question words name none of them: the
// measure and time words find `orders` (price and units, a date), and the
// planner, the SQL prompt and the page's retrieval all choose the same
// tables, though the page appends its own directives to the planner's goal.
// Each prompt names the engine by the SQL it speaks and shows the schema once.
TEST_F(PlanningCommands, EveryPromptOfAQuestionSeesTheSameTablesOnce) {
    open_kb();
    // Gives every column the same Utf8 data_type, so type words such as DOUBLE in a prompt can
    // only have come from raw_data_type.
    auto table = [](const char* name, std::vector<std::pair<const char*, const char*>> columns) {
        Json out = Json::array();
        for (const auto& [column, type] : columns)
            out.push_back({{"name", column}, {"data_type", "Utf8"}, {"nullable", true}, {"raw_data_type", type}});
        return Json{{"name", name}, {"columns", out}};
    };
    const std::string schema =
        Json{{"engine_kind", "local_datafusion"},
             {"tables", Json::array({table("customers", {{"customer_id", "BIGINT"}, {"name", "VARCHAR"},
                                                         {"email", "VARCHAR"}, {"city", "VARCHAR"}}),
                                     table("stores", {{"store_id", "BIGINT"}, {"name", "VARCHAR"}, {"region", "VARCHAR"}}),
                                     table("orders", {{"order_id", "BIGINT"}, {"customer_id", "BIGINT"},
                                                      {"store_id", "BIGINT"}, {"order_date", "DATE"},
                                                      {"units", "INTEGER"}, {"price", "DOUBLE"}})})}}
            .dump();
    // The page's planner goal: the question, then its catalog directive.
    const std::string directive =
        "Agent catalog grounding: no catalog dataset currently selected. Prefer stable table names from current "
        "schema and avoid ad hoc connection switching.";
    // The tables of the first schema JSON that follows `marker` in `text`.
    auto tables_after = [](const std::string& text, const std::string& marker) {
        std::set<std::string> names;
        auto at = text.find(marker);
        // A missing marker gives an empty set, which then fails the comparison with the chosen
        // tables instead of passing unnoticed.
        if (at == std::string::npos) return names;
        at += marker.size();
        // Takes the schema as the rest of one line and parses it without exceptions. If the JSON
        // was cut short or spread over several lines, the result is an empty set and the caller
        // prints the whole prompt.
        auto parsed = Json::parse(text.substr(at, text.find('\n', at) - at), nullptr, false);
        if (parsed.is_discarded()) return names;
        for (const auto& t : parsed["tables"]) names.insert(t["name"].get<std::string>());
        return names;
    };
    auto occurrences = [](const std::string& text, const std::string& word) {
        std::size_t n = 0;
        for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
        return n;
    };
    // The system and user messages of the first chat request since the last
    // clear, joined (a remembered earlier answer may quote a column again).
    auto first_prompt = [&]() {
        for (const auto& r : fake_.requests()) {
            if (r.kind != fakes::LlmRequestKind::Chat) continue;
            std::string all;
            // The parsed body needs a name of its own, because the loop below walks a reference
            // into it.
            const Json body = Json::parse(r.body);
            for (const auto& m : body["messages"])
                if (m["role"] != "assistant") all += m["content"].get<std::string>() + "\n";
            return all;
        }
        return std::string();
    };

    // This is an answer for SQL generation, yet the planner receives it too and must still
    // succeed, as the check on planned.ok shows.
    fake_.set_default_answer("```sql\nSELECT order_date, units * price AS revenue FROM orders\n```\n[CHART_TYPE: line]");
    for (const std::string question : {"monthly revenue trend in 2024", "how are we doing lately?"}) {
        SCOPED_TRACE(question);
        fake_.clear_requests();
        auto planned = core_->dispatcher->invoke_blocking("plan_analysis_execution",
                                                          {{"userQuery", question + "\n\n" + directive}, {"schema", schema}});
        EXPECT_TRUE(planned.ok) << planned.text;
        const std::string planner = first_prompt();
        // Without clearing, first_prompt would return the planner's request again and the two
        // prompts would agree trivially.
        fake_.clear_requests();
        core_->dispatcher->invoke_blocking(
            "generate_sql",
            {{"messages", Json::array({{{"role", "user"}, {"content", question}}})}, {"schema", schema}});
        const std::string generation = first_prompt();
        Json retrieved = value("retrieve_schema_context", {{"schema", schema}, {"question", question}});

        // The lookup relies on the label line before the schema, and the planner and the SQL
        // prompt use different labels. Rewording either label means changing it here too.
        const std::set<std::string> chosen = tables_after(planner, "Schema JSON:\n");
        EXPECT_EQ(chosen, std::set<std::string>{"orders"}) << planner;
        EXPECT_EQ(tables_after(generation, "Here is the JSON schema:\n"), chosen) << generation;
        std::set<std::string> kept;
        // The page's retrieval reports its tables by name, so it is compared directly without
        // parsing a prompt.
        for (const auto& t : retrieved["kept_tables"]) kept.insert(t.get<std::string>());
        EXPECT_EQ(kept, chosen);

        for (const std::string* prompt : {&planner, &generation}) {
            // order_date is a column of orders alone and appears in neither question, so a single
            // occurrence means the schema was written once.
            EXPECT_EQ(occurrences(*prompt, "order_date"), 1u) << *prompt;
            EXPECT_EQ(occurrences(*prompt, "local_datafusion"), 0u) << *prompt;
            EXPECT_NE(prompt->find("DuckDB"), std::string::npos);
        }
        EXPECT_NE(retrieved["schema_json"].get<std::string>().find(R"("engine_kind":"DuckDB")"), std::string::npos)
            << retrieved["schema_json"];
        EXPECT_NE(retrieved["schema_json"].get<std::string>().find(R"({"name":"price","data_type":"DOUBLE"})"),
                  std::string::npos)
            << retrieved["schema_json"];
    }

    // The pipeline drafter names the engine the same way, in its note and its grounding.
    fake_.clear_requests();
    // A minimal spec without nodes is enough, as only the prompts are examined and the command's
    // result is ignored.
    fake_.set_default_answer(R"({"version":2,"nodes":[],"edges":[]})");
    core_->dispatcher->invoke_blocking(
        "draft_pipeline_from_nl",
        {{"goal", "monthly revenue per store"},
         {"context", {{"dialect_note", "Target engine: local_datafusion."},
                      {"engine_kind", "local_datafusion"},
                      {"schema_json", schema}}}});
    // Guards the checks for absent text, which would all pass if no chat request had been sent. It
    // turns true only when some message carries the rewritten engine note.
    bool drafted = false;
    for (const auto& r : fake_.requests()) {
        if (r.kind != fakes::LlmRequestKind::Chat) continue;
        const Json body = Json::parse(r.body);
        for (const auto& m : body["messages"]) {
            const std::string content = m["content"];
            // The raw engine name could slip through in three places: the dialect note, the engine
            // line of the grounding and the schema JSON. Each has its own wording and is searched
            // for separately.
            EXPECT_EQ(content.find("Target engine: local_datafusion"), std::string::npos) << content;
            EXPECT_EQ(content.find("Engine: local_datafusion"), std::string::npos) << content;
            EXPECT_EQ(content.find(R"("engine_kind":"local_datafusion")"), std::string::npos) << content;
            drafted = drafted || content.find("Target engine: DuckDB.") != std::string::npos;
        }
    }
    EXPECT_TRUE(drafted);
}

// Drafts come back as a pair, the draft first and a list of warnings second. The test compares
// prompts with and without a context and then forces one repair round.
TEST_F(PlanningCommands, DqAndWrangleDrafts) {
    fake_.set_default_answer(R"({"scope":"global","expectations":[{"id":"e1","expectation":"not_null","column":"id"}]})");
    auto dq = value("draft_dq_rule_from_nl", {{"intent", "ids are never null"}});
    ASSERT_TRUE(dq.is_array());
    // The first answer was usable, so there are no warnings.
    EXPECT_EQ(dq[1], Json::array());
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // With no dialect note the space before it remains, hence the blank ahead of the newline. With
    // a note the same place reads DuckDB. and then the newline.
    EXPECT_TRUE(s[0].first.starts_with("You design data-quality rules for Korvudb. \nReply ONLY with a single JSON object "
                                       "satisfying this schema:\n{"));
    EXPECT_TRUE(s[0].first.ends_with("Set name_suggestion to a short human label."));
    // A missing context gives the placeholders for table and columns. In the next call the context
    // names an empty table, and the prompt shows it as empty without a placeholder.
    EXPECT_EQ(s[0].second, "Intent:\nids are never null\n\nTable: (unspecified)\nColumns: (unknown)");

    fake_.clear_requests();
    value("draft_dq_rule_from_nl",
          {{"intent", "i"}, {"context", {{"table", ""}, {"columns", {"id", "amount"}}, {"dialect_note", "DuckDB."}}}});
    s = sent();
    EXPECT_TRUE(s[0].first.starts_with("You design data-quality rules for Korvudb. DuckDB.\nReply ONLY"));
    EXPECT_EQ(s[0].second, "Intent:\ni\n\nTable: \nColumns: id, amount");
    // The context itself is optional, but one that carries only columns is refused as invalid
    // arguments.
    EXPECT_NE(error("draft_dq_rule_from_nl", {{"intent", "i"}, {"context", {{"columns", Json::array()}}}})
                  .find("invalid args `context` for command `draft_dq_rule_from_nl`"),
              std::string::npos);

    fake_.clear_requests();
    fake_.set_default_answer(R"({"note":"nothing"})");
    // The default answer contains no wrangle action, so the command asks again. This rule matches
    // the repair request by its wording and returns a real cast, which makes two requests and one
    // warning.
    fake_.on({.contains = "Your previous response"}, LlmReply::answer(R"({"casts":[{"column":"amount","to_type":"DOUBLE"}]})"));
    auto patch = value("draft_wrangle_patch_from_nl",
                       {{"intent", "amount as double"}, {"context", {{"dataset_id", "ds_orders"}, {"columns", {"id", "amount", "created_at"}}}}});
    ASSERT_EQ(patch[1].size(), 1u);
    EXPECT_TRUE(patch[1][0].get<std::string>().starts_with("Initial response repaired: "));
    s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(s[0].first.starts_with("You design wrangle patches (cleanup actions on a dataset) for Korvudb. Reply ONLY"));
    EXPECT_EQ(s[0].second, "Intent:\namount as double\n\nDataset: ds_orders\nColumns: id, amount, created_at");
    // Unlike the rule draft, a wrangle patch cannot be drafted without a context.
    EXPECT_NE(error("draft_wrangle_patch_from_nl", {{"intent", "i"}}).find("invalid args `context`"), std::string::npos);
}

// A rule draft names the columns of the table it is about: the one the
// context names, else the one the intent names, from the active engine.
TEST_F(PlanningCommands, DqDraftsSeeTheColumnsOfTheirTable) {
    korvu::testing::TempDir data;
    std::ofstream(data.path() / "orders.csv") << "id,total,city\n1,2.5,Oslo\n";
    // Both tables have an id column, while city and total exist only in orders. The cases below
    // use that to separate a column that identifies a table from one that does not.
    std::ofstream(data.path() / "order_lines.csv") << "id,order_id,qty\n1,1,3\n";
    auto engine = LocalFilesEngine::create(data.path().string());
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->load_tables());
    *core_->app->engine->lock() = *engine;
    fake_.set_default_answer(R"({"scope":"global","expectations":[{"id":"e1","expectation":"not_null","column":"id"}]})");

    // Names a table but lists no columns, so they have to come from the engine. The upper-case
    // name also shows that the prompt uses the engine's spelling.
    const Json empty_context = {{"table", "ORDER_LINES"}, {"columns", Json::array()}, {"dialect_note", ""}};
    struct Case {
        const char* what;
        Json args;
        std::string prompt;
    };
    // Each case compares the full user prompt, because the table and the columns have to agree.
    // Where the context already lists total, the prompt keeps that one column instead of the
    // engine's three.
    const Case cases[] = {
        {"the intent names the table",
         {{"intent", "orders.total must be between 0 and 1,000,000"}},
         "Intent:\norders.total must be between 0 and 1,000,000\n\nTable: orders\nColumns: id, total, city"},
        {"the longer name wins where both are named",
         {{"intent", "order_lines qty matches orders"}},
         "Intent:\norder_lines qty matches orders\n\nTable: order_lines\nColumns: id, order_id, qty"},
        {"the context's table, case ignored",
         {{"intent", "ids are never null"}, {"context", empty_context}},
         "Intent:\nids are never null\n\nTable: order_lines\nColumns: id, order_id, qty"},
        {"columns the context lists stay",
         {{"intent", "orders total"}, {"context", {{"table", "orders"}, {"columns", {"total"}}, {"dialect_note", ""}}}},
         "Intent:\norders total\n\nTable: orders\nColumns: total"},
        {"the table whose columns the intent names",
         {{"intent", "city must never be null"}},
         "Intent:\ncity must never be null\n\nTable: orders\nColumns: id, total, city"},
        {"a word that only contains a table name names none, nor does a column two tables share",
         {{"intent", "reorders are rare; id is set"}},
         "Intent:\nreorders are rare; id is set\n\nTable: (unspecified)\nColumns: (unknown)"},
    };
    for (const auto& c : cases) {
        fake_.clear_requests();
        value("draft_dq_rule_from_nl", c.args);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u) << c.what;
        EXPECT_EQ(s[0].second, c.prompt) << c.what;
    }
}

// Goes through argument checks, the grounding taken from the catalog and contracts, and the
// reading of the model's answer, in the order the command meets them.
TEST_F(PlanningCommands, TransformProposals) {
    struct Case {
        Json args;
        std::string error;
    };
    // One byte over the limit of 128. The last refusal uses exactly 128 bytes, which passes the id
    // check and so reaches the knowledge base error.
    const std::string id129(129, '.');
    // No knowledge base is open yet, so the first four errors show that arguments are checked
    // before it is needed. In the first case both arguments are bad and the sources are reported.
    const Case refusals[] = {
        {{{"sourceDatasetIds", Json::array()}, {"targetDatasetId", " "}},
         "propose_transforms: at least one source_dataset_id required"},
        {{{"sourceDatasetIds", {"a"}}, {"targetDatasetId", "  "}}, "propose_transforms: target_dataset_id required"},
        {{{"sourceDatasetIds", {id129}}, {"targetDatasetId", "t"}},
         "invalid source_dataset_id `" + id129 + "`: DatasetId is 129 bytes (max 128)"},
        {{{"sourceDatasetIds", {"a"}}, {"targetDatasetId", "t\x01"}},
         "invalid target_dataset_id `t\x01`: DatasetId contains invalid characters (control chars or NUL)"},
        {{{"sourceDatasetIds", {std::string(128, 'd')}}, {"targetDatasetId", "t"}}, "knowledge base not initialized"},
    };
    for (const auto& c : refusals) EXPECT_EQ(error("propose_transforms", c.args), c.error) << c.args.dump();

    open_kb();
    // Only ds_orders is put in the catalog and given a contract. The target and the second source
    // are unknown, which brings out the fallback lines in the prompt.
    exec("INSERT INTO catalog_datasets (dataset_id, name, layer, sink_uri) VALUES ('ds_orders', 'Orders', 'bronze', 's3://b/o')");
    // 3,499 ASCII bytes then a two-byte character: the character straddles byte 3,500 and is dropped whole.
    const std::string odcs = std::string(3499, 'c') + "\u00e9" + "tail";
    exec("INSERT INTO semantic_contracts (id, dataset_id, version, status, name, odcs_json, created_at, updated_at) "
         "VALUES ('c1', 'ds_orders', '1.0.0', 'draft', 'n', '" + odcs + "', '2026-01-01', '2026-01-01')");
    // Two of the four proposals survive: one is dropped for its empty id and one for its missing
    // kind. In the first, a rationale that is not a string becomes empty and the confidence HIGH
    // becomes med.
    fake_.set_default_answer(
        "```json\n{\"proposals\":[{\"node\":{\"id\":\"clean\",\"kind\":\"sql\"},\"rationale\":5,\"confidence\":\"HIGH\"},"
        "{\"node\":{\"id\":\"\",\"kind\":\"sql\"}},{\"node\":{\"id\":\"x\"}},"
        "{\"node\":{\"id\":\"dq\",\"kind\":\"dq\"},\"rationale\":\"why\",\"confidence\":\"low\"}]}\n```");
    // The hint is trimmed, but the dataset id keeps the spaces around raw, as the expected prompt
    // shows. The run target kind is sent in upper case.
    auto out = value("propose_transforms", {{"sourceDatasetIds", {"ds_orders", " raw "}}, {"targetDatasetId", "gold"},
                                            {"userHint", "  keep ids  "}, {"runTargetKind", "GCP_BIGQUERY"}});
    EXPECT_EQ(out.dump(),
              R"([{"node":{"id":"clean","kind":"sql"},"rationale":"","confidence":"med"},)"
              R"({"node":{"id":"dq","kind":"dq"},"rationale":"why","confidence":"low"}])");
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // The upper-case kind appears in the prompt as given, but the dialect chosen for it is ANSI
    // SQL (DuckDB).
    EXPECT_NE(s[0].first.find("include `sql` with a ANSI SQL (DuckDB) SELECT."), std::string::npos);
    EXPECT_EQ(s[0].second,
              "User hint: keep ids\n\nRun target: GCP_BIGQUERY (SQL dialect: ANSI SQL (DuckDB))\n\nTarget dataset:\n"
              "- dataset_id: gold\n  (not in catalog \u2014 treat dataset_id as a table reference)\n"
              "  (no semantic contract registered)\n\nSource datasets:\n"
              "- dataset_id: ds_orders\n  name: Orders\n  layer: bronze\n  sink_uri: s3://b/o\n  contract_odcs:\n" +
                  std::string(3499, 'c') + "\n... [truncated]\n\n"
              "- dataset_id:  raw \n  (not in catalog \u2014 treat dataset_id as a table reference)\n"
              "  (no semantic contract registered)\n\n");

    struct Answer {
        const char* text;
        std::size_t proposals;
    };
    // An empty array is a valid answer with no proposals. The transforms key is accepted in place
    // of proposals, but not when proposals is present with the wrong type: the second answer gives
    // 0 and the third gives 1.
    const Answer answers[] = {{"```json\n[]\n```", 0},
                              {R"({"proposals":{},"transforms":[{"node":{"id":"a","kind":"sql"}}]})", 0},
                              {R"({"transforms":[{"node":{"id":"a","kind":"sql"}}]})", 1}};
    for (const auto& a : answers) {
        fake_.set_default_answer(a.text);
        EXPECT_EQ(value("propose_transforms", {{"sourceDatasetIds", {"a"}}, {"targetDatasetId", "t"}}).size(), a.proposals)
            << a.text;
    }
    // A code fence around the JSON is accepted, but here words before a bare array make the answer
    // an error.
    fake_.set_default_answer("Here: []");
    EXPECT_TRUE(error("propose_transforms", {{"sourceDatasetIds", {"a"}}, {"targetDatasetId", "t"}})
                    .starts_with("LLM did not return JSON: "));
}

// Builds the model first without an engine, then without a knowledge base, and then with both.
// After that, failed rebuilds must leave the stored row alone and a good one must replace it.
TEST_F(PlanningCommands, SemanticModelStoresPayloadAndSignature) {
    EXPECT_EQ(error("build_semantic_model"), "No engine configured");
    EXPECT_EQ(fake_.chat_count(), 0);

    korvu::testing::TempDir data;
    std::ofstream(data.path() / "orders.csv") << "id,amount\n1,2.5\n";
    auto engine = LocalFilesEngine::create(data.path().string());
    ASSERT_TRUE(engine);
    ASSERT_TRUE((*engine)->load_tables());
    *core_->app->engine->lock() = *engine;

    // The object sits between words and leaves out optional fields, and its confidence is a whole
    // number. The stored payload must have the words removed, the defaults filled in and the
    // confidence written as 1.0.
    fake_.set_default_answer(
        R"(Sure. {"entities":[{"name":"Order","table":"orders","grain":"one order"}],"relationships":[{"from_entity":"Order","to_entity":"Order","confidence":1}]} Done.)");
    // The engine is present now, so the next missing piece is reported.
    EXPECT_EQ(error("build_semantic_model"), "Knowledge base not initialized");
    open_kb();
    auto stored = value("build_semantic_model");
    ASSERT_TRUE(stored.is_string());
    const std::string payload = stored;
    EXPECT_NE(payload.find("\"candidate_measures\": []"), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"confidence\": 1.0"), std::string::npos) << payload;
    EXPECT_NE(payload.find("\"notes\": \"\""), std::string::npos) << payload;
    // The command returns the very text it stored, not a second rendering of it.
    EXPECT_EQ(text("SELECT payload FROM semantic_model WHERE id = 1"), payload);
    const std::string signature = text("SELECT schema_signature FROM semantic_model WHERE id = 1");
    EXPECT_EQ(signature.size(), 64u);
    auto first_request = Json::parse(fake_.requests().back().body);
    // The schema goes out as indented JSON, hence the newline straight after the opening brace.
    EXPECT_TRUE(std::string(first_request["messages"][1]["content"]).starts_with("Schema:\n{\n"));

    struct Case {
        const char* answer;
        const char* error;
    };
    // Relationships and notes may be left out, as the first answer did, but an explicit null is
    // refused. An entity must have a grain, and the list of entities must not be empty.
    const Case failures[] = {
        {R"({"entities":[]})", "Semantic model must include at least one entity"},
        {R"({"entities":[{"name":"O","table":"orders"}]})", "Semantic model validation failed: missing field `grain`"},
        {R"({"entities":[{"name":"O","table":"orders","grain":"g"}],"notes":null})",
         "Semantic model validation failed: invalid type: null, expected a string"},
        {R"({"entities":[{"name":"O","table":"orders","grain":"g"}],"relationships":null})",
         "Semantic model validation failed: invalid type: null, expected a sequence"},
        {"no json", "LLM response did not contain valid JSON object"},
    };
    for (const auto& f : failures) {
        fake_.set_default_answer(f.answer);
        EXPECT_EQ(error("build_semantic_model"), f.error);
        // Checked after every failure, so an answer that is rejected can never have replaced the
        // good model.
        EXPECT_EQ(text("SELECT payload FROM semantic_model WHERE id = 1"), payload);
    }
    fake_.set_default_answer(R"({"entities":[{"name":"O","table":"orders","grain":"g"}]})");
    value("build_semantic_model");
    // The new answer describes a different entity over the same tables, and the signature stays
    // the same: it follows the schema and not the model's reply.
    EXPECT_EQ(text("SELECT schema_signature FROM semantic_model WHERE id = 1"), signature);
}

}  // namespace
}  // namespace korvu
