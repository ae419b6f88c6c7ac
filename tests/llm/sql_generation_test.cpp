// SQL generation through the dispatcher against the provider fake: the
// generate-validate-retry loop, the fallback query, the prompt's business
// context and schema evidence, the conversation memory and the streamed
// replay as chunk events.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <httplib.h>

#include "app/commands/handlers.hpp"
#include "app/commands/handlers_sql_generation.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/events.hpp"
#include "app/dispatch/runtime.hpp"
#include "app/llm/sql_generation.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/shell/serve.hpp"
#include "app/state/app_state.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"
#include "tests/memory/test_dir.hpp"

namespace korvu {
namespace {

using fakes::LlmProviderFake;
using fakes::LlmReply;

// The checks judge answers against this one table: SQL over region and amount of sales passes, any
// other table name is refused.
constexpr const char* kSchema = R"({"engine_kind":"local_datafusion","tables":[
  {"name":"sales","columns":[{"name":"region","type":"VARCHAR"},{"name":"amount","type":"DOUBLE"}]}]})";
// kSchema as a prompt shows it: compact, the engine named as the one that runs the SQL.
constexpr const char* kSchemaShown = R"({"engine_kind":"DuckDB","tables":[)"
                                     R"({"name":"sales","columns":[{"name":"region","type":"VARCHAR"},{"name":"amount","type":"DOUBLE"}]}]})";
// Passes the checks against kSchema. Some tests below send it with a schema that has no sales
// table. There it is refused and the call ends in the fallback, which is enough when only the
// prompt or the stored evidence is looked at.
constexpr const char* kGood = "```sql\nSELECT region, SUM(amount) AS total FROM sales GROUP BY region\n```\n[CHART_TYPE: bar]";
constexpr const char* kUnknownTable = "```sql\nSELECT * FROM nowhere\n```";

// --- Chunker ----------------------------------------------------------------------

TEST(SqlStreamChunks, PiecesEndAtLineFeedsOrEighteenCharacters) {
    const std::string forty(40, 'a');
    // 17 letters and the line feed make exactly 18 characters, so both reasons to end a piece fall
    // on the same spot. They must give one cut, not an empty piece after it.
    const std::string seventeen_lf = std::string(17, 'b') + "\n" + "c";
    std::string e18;
    // Each é is two bytes in UTF-8, so e18 is 36 bytes long. A chunker that counted bytes would
    // cut it after nine characters.
    for (int i = 0; i < 18; ++i) e18 += "é";
    struct Case {
        std::string answer;
        std::vector<std::string> chunks;
    };
    // Forty letters split into 18, 18 and 4. The empty answer gives no piece at all rather than
    // one empty piece, and a carriage return stays with its line feed.
    const Case cases[] = {
        {"", {}},
        {"abc\n", {"abc\n"}},
        {forty, {forty.substr(0, 18), forty.substr(18, 18), forty.substr(36)}},
        {seventeen_lf, {std::string(17, 'b') + "\n", "c"}},
        {"ab\r\ncd", {"ab\r\n", "cd"}},
        // 18 two-byte characters fill one chunk; the 19th starts the next.
        {e18 + "€", {e18, "€"}},
    };
    for (const auto& c : cases) {
        auto got = llm::chunk_sql_stream(c.answer);
        EXPECT_EQ(got, c.chunks) << c.answer;
        std::string joined;
        for (auto& g : got) joined += g;
        // The pieces must rebuild the answer byte for byte, since the page sees a streamed answer
        // only as these pieces put together.
        EXPECT_EQ(joined, c.answer);
    }
}

// --- Through the dispatcher -------------------------------------------------------

class SqlGenerationTest : public ::testing::Test {
protected:
    // The shared state is made once and outlives any single dispatcher. The event hub has to exist
    // before build_dispatcher() runs, because the context handed to the dispatcher takes a copy of
    // the pointer.
    SqlGenerationTest() {
        LlmConfig config;
        config.provider = "openai";
        config.model = "gpt-4o";
        config.api_key = "sk-test-key-123456";
        config.enable_prompt_cache = false;
        llm_ = LlmState::with_config(config);
        app_ = AppState::create();
        events_ = std::make_shared<EventHub>();
        events_->subscribe([this](const std::string& name, const Json& payload) {
            // Commands run on other threads in the stream and cancel tests, so events can arrive
            // while the test thread reads seen_. events_of() takes the same lock.
            std::lock_guard l(events_mu_);
            seen_.emplace_back(name, payload);
        });
        build_dispatcher();
    }
    // May be called again within a test. real_evidence_ and fixed_pruned_ are read here, so a test
    // sets them first and then rebuilds. The app, model state and event hub carry over into the
    // new dispatcher, while the previous one is dropped.
    void build_dispatcher() {
        auto table = std::make_shared<CommandTable>();
        llm::SqlGenerationSeams seams = real_evidence_ ? schema_evidence_seams() : llm::SqlGenerationSeams{};
        // Comes after the choice of seams, so a fixed schema replaces the evidence builder even
        // when the real one was asked for.
        if (fixed_pruned_) {
            // Notes the request for the test to inspect and answers with a pack of known content.
            // The made-up dropped table lets a test recognise this very pack in the stored
            // snapshot.
            seams.build_evidence = [this](const llm::EvidenceRequest& r) {
                last_evidence_ = r;
                llm::EvidencePack p;
                p.query = r.query;
                p.pruned_schema_json = *fixed_pruned_;
                p.dropped_tables = {"dropped_one"};
                return p;
            };
        }
        register_sql_generation_commands_with(*table, seams);
        register_eval_commands_with(*table, seams);
        register_mapping_draft_commands(*table);
        Context ctx;
        ctx.app = app_;
        ctx.llm = llm_;
        ctx.events = events_;
        dispatcher_ = std::make_unique<Dispatcher>(table, ctx, runtime_);
    }
    // Tests opt in to the knowledge base by calling this. Without it the app has none, which the
    // reasoning test uses to see the command refuse. kb_ keeps a second handle on the same base,
    // so tests can write and read rows directly.
    void open_kb() {
        auto kb = KnowledgeBase::open(dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        kb_ = *kb;
        *app_->kb->lock() = kb_;
    }
    // Runs a whole batch, so several statements can be joined in one string, as the business
    // context test does with its fifty inserts.
    void exec(const std::string& sql) {
        auto c = kb_->connection();
        ASSERT_TRUE(c);
        auto r = (*c)->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().message();
    }
    // Reads any single integer, not only counts: message_count and pass are read through it too.
    // The query has to produce a value, which COUNT(*) does even on an empty table.
    std::int64_t count(const std::string& sql) {
        auto c = kb_->connection();
        return *(*c)->query_one<std::int64_t>(sql);
    }
    std::string text(const std::string& sql) {
        auto c = kb_->connection();
        return *(*c)->query_one<std::string>(sql);
    }
    // Builds the smallest argument object the generation commands accept. Tests add further keys
    // such as requestId, analysisMode or compactSchema to the result.
    static Json ask(const std::string& question, const char* schema = kSchema) {
        return {{"messages", Json::array({{{"role", "user"}, {"content", question}}})}, {"schema", schema}};
    }
    // Returns only when the command has ended. A test that has to act while a generation runs must
    // therefore make this call on another thread.
    CommandOutcome call(const std::string& name, Json args) { return dispatcher_->invoke_blocking(name, std::move(args)); }
    //! The chat messages of the n-th provider request (system first).
    Json sent_messages(std::size_t n) {
        auto reqs = fake_.requests();
        // Records the failure but goes on, and the line below then returns an empty array instead
        // of reading past the end. The index counts from the last clear_requests(), so tests that
        // clear between calls start again at 0.
        EXPECT_GT(reqs.size(), n);
        return reqs.size() > n ? Json::parse(reqs[n].body)["messages"] : Json::array();
    }
    // Copies the matching events in the order they arrived and drops the lock on return. Filtering
    // by name and request id keeps streams that run at the same time apart.
    std::vector<Json> events_of(const std::string& request_id) {
        std::lock_guard l(events_mu_);
        std::vector<Json> out;
        for (auto& [name, p] : seen_)
            if (name == "korvu://generate_sql_chunk" && p["requestId"] == request_id) out.push_back(p);
        return out;
    }
    // Changes the live configuration under its lock. The dispatcher's context shares the same
    // state object, so the next call sees the change without a rebuild.
    void set_config(const std::function<void(LlmConfig&)>& change) {
        auto g = llm_->config->lock();
        change(*g);
    }

    LlmProviderFake fake_;
    // Built after fake_, whose address it needs, and destroyed before it.
    fakes::ScopedLlmEndpoints endpoints_{fake_.base_url()};
    testing::TempDir dir_;
    Runtime runtime_{4, 16};
    std::shared_ptr<AppState> app_;
    std::shared_ptr<LlmState> llm_;
    std::shared_ptr<EventHub> events_;
    std::shared_ptr<KnowledgeBase> kb_;
    // Declared after runtime_, app_, llm_ and events_, so it is destroyed before them; the runtime
    // it was built with is still there at that point.
    std::unique_ptr<Dispatcher> dispatcher_;
    // Like real_evidence_ below, this takes effect only at the next build_dispatcher().
    std::optional<std::string> fixed_pruned_;
    bool real_evidence_ = false;
    // Filled only by the fixed evidence builder, so it stays empty for as long as that builder has
    // not been asked.
    std::optional<llm::EvidenceRequest> last_evidence_;
    // Guards seen_, which the event subscriber fills from whatever thread emits.
    std::mutex events_mu_;
    std::vector<std::pair<std::string, Json>> seen_;
};

TEST_F(SqlGenerationTest, RejectedAnswerIsAskedAgainWithOneFeedbackMessage) {
    open_kb();
    fake_.on({.call = 0}, LlmReply::answer(kUnknownTable));
    // The good query is wrapped in prose and ends in stray blanks, to show what is kept of an
    // accepted answer.
    fake_.on({.call = 1}, LlmReply::answer(std::string("Here you go:\n") + kGood + "\nHope it helps.  \n"));
    auto out = call("generate_sql", ask("Total by region?"));
    ASSERT_TRUE(out.ok) << out.text;
    // The prose around the block survives. Only the blanks and the line feed at the very end are
    // trimmed.
    EXPECT_EQ(Json::parse(out.text), std::string("Here you go:\n") + kGood + "\nHope it helps.");
    ASSERT_EQ(fake_.chat_count(), 2);
    const Json first = sent_messages(0), second = sent_messages(1);
    // The retry repeats the first request and adds a single message. The refused answer is not
    // sent back as an assistant turn.
    ASSERT_EQ(second.size(), first.size() + 1);
    EXPECT_EQ(second.back()["role"], "user");
    const std::string feedback = second.back()["content"];
    EXPECT_TRUE(feedback.starts_with("Validation feedback from previous attempt:\nSQL block 1 failed validation: "))
        << feedback;
    // Only the fixed head and tail of the feedback are pinned. The reason between them comes from
    // the checks and may be worded freely.
    EXPECT_TRUE(feedback.ends_with("\nReturn corrected SQL response with fenced sql block(s), preserving intent."));
    // The memory keeps the question and the accepted answer, never the feedback.
    auto stored = Json::parse(text("SELECT messages_json FROM llm_conversation_context"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "Total by region?");
    EXPECT_EQ(stored[1]["role"], "assistant");
}

TEST_F(SqlGenerationTest, TwoRejectionsEndInTheFallbackOrItsError) {
    // A table name that makes the template query too large for the guard.
    const std::string huge =
        R"({"engine_kind":"local_datafusion","tables":[{"name":")" + std::string(20001, 't') + R"(","columns":[]}]})";
    struct Case {
        const char* schema;
        bool ok;
        std::string expect;  //!< prefix of the answer or the error
    };
    // The three ways out after two refusals. With a table in the schema the template query is
    // returned as a success. With no table there is nothing to build it from, so the checks' last
    // reason becomes the error. With the oversized name the template query is built but the guard
    // refuses it, which gives an error of its own.
    const Case cases[] = {
        {kSchema, true, "I could not produce a fully validated model response after retries, so I am returning a "
                        "deterministic safe fallback query.\n\n```sql\nSELECT * FROM \"sales\" LIMIT 200\n```\n"
                        "[CHART_TYPE: table]"},
        {R"({"engine_kind":"local_datafusion","tables":[]})", false,
         "LLM SQL response failed validation after retries: No SQL block was returned."},
        {huge.c_str(), false,
         "LLM SQL response failed validation after retries and fallback was invalid: Generated SQL is too large; "
         "simplify filters or reduce decomposition depth."},
    };
    for (const auto& c : cases) {
        // Refused against every schema: no block at all, or a table the schema lacks.
        fake_.set_default_answer(c.ok ? kUnknownTable : "Here is some prose and no query.");
        // Clearing per case lets chat_count() below count this case alone.
        fake_.clear_requests();
        auto out = call("generate_sql", ask("anything", c.schema));
        EXPECT_EQ(out.ok, c.ok) << out.text;
        // A successful outcome carries the answer as a JSON string, while an error is plain text
        // and must not be parsed.
        const std::string got = out.ok ? Json::parse(out.text).get<std::string>() : out.text;
        EXPECT_TRUE(got.starts_with(c.expect)) << got;
        // One first attempt and one retry. The fallback is made from the schema and costs no
        // further model call.
        EXPECT_EQ(fake_.chat_count(), 2);
        // The fallback names why the checks refused and what they refused, for the page to show.
        if (c.ok) {
            EXPECT_NE(got.find("\n[CHECK_FAILED: \""), std::string::npos) << got;
            EXPECT_NE(got.find("\n[REJECTED_SQL: \"SELECT * FROM nowhere\"]"), std::string::npos) << got;
        }
    }
}

TEST_F(SqlGenerationTest, ProviderErrorOnTheSecondAttemptEndsTheCall) {
    open_kb();
    fake_.on({.call = 0}, LlmReply::answer(kUnknownTable));
    fake_.on({.call = 1}, LlmReply::text_error(500, "upstream down"));
    // Every model of the route fails on the second attempt.
    fake_.on({.call = 2}, LlmReply::text_error(500, "upstream down"));
    fake_.on({.call = 3}, LlmReply::text_error(500, "upstream down"));
    auto out = call("generate_sql", ask("Total by region?"));
    ASSERT_FALSE(out.ok);
    // A provider error is not a refused answer. The call ends with that error, and neither the
    // fallback query nor the message about an invalid fallback may appear.
    EXPECT_EQ(out.text.find("fallback"), std::string::npos) << out.text;
    EXPECT_EQ(out.text.find("I could not produce"), std::string::npos);
    // The first answer did arrive, but it was refused, so nothing of this call is remembered.
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_conversation_context"), 0);
}

TEST_F(SqlGenerationTest, ArgumentsAreReadBeforeAnyRequest) {
    // The schema is present, so the message must name `messages` as the key that is missing.
    auto missing = call("generate_sql", {{"schema", kSchema}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.text.find("`messages`"), std::string::npos) << missing.text;
    fake_.set_default_answer(kGood);
    // null for an optional key is the key missing.
    auto args = ask("q");
    args["compactSchema"] = nullptr;
    args["analysisMode"] = nullptr;
    EXPECT_TRUE(call("generate_sql", args).ok);
    // A single request for both calls: the one without messages never got as far as the provider.
    EXPECT_EQ(fake_.chat_count(), 1);
}

TEST_F(SqlGenerationTest, PromptCarriesPrunedSchemaContextAndModeContract) {
    fixed_pruned_ = R"({"tables":[{"name":"sales","columns":[{"name":"amount"}]}]})";
    // The evidence builder is chosen when the dispatcher is built, so the one made in the
    // constructor would ignore fixed_pruned_.
    build_dispatcher();
    open_kb();
    // A glossary entry has to be stored before the call, since the prompt is put together from the
    // knowledge base during it.
    exec("INSERT INTO knowledge (term, definition) VALUES ('GMV', 'sum of amount')");
    fake_.set_default_answer(kGood);

    auto args = ask("Show a dashboard of sales");
    args["analysisMode"] = "basic sql";
    args["decompositionPlan"] = "step 1: group";
    ASSERT_TRUE(call("generate_sql", args).ok);
    const std::string system = sent_messages(0)[0]["content"];
    EXPECT_NE(system.find("Here is the JSON schema:\n" + *fixed_pruned_ + "\n"), std::string::npos);
    EXPECT_NE(system.find("- **GMV**: sum of amount\n"), std::string::npos);
    EXPECT_NE(system.find("### Query decomposition plan (execute faithfully in your SQL) ###\nstep 1: group\n"),
              std::string::npos);
    EXPECT_NE(system.find("Mode contract: BASIC SQL mode."), std::string::npos);
    EXPECT_NE(system.find("Chart registry (id \u2014 data shape hint)"), std::string::npos);
    EXPECT_NE(system.find("- For DuckDB / Postgres-style engines"), std::string::npos);
    ASSERT_TRUE(last_evidence_);
    // The evidence builder is asked with the text of the user's question, not with the whole
    // message list.
    EXPECT_EQ(last_evidence_->query, "Show a dashboard of sales");
    // One snapshot per call, filed under the command's name and with a call id that starts with
    // it, so a stored pack can be traced to the kind of call that used it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_pack_snapshots WHERE surface = 'generate_sql' "
                    "AND call_id LIKE 'generate_sql:%'"),
              1);
    const std::string id = text("SELECT snapshot_id FROM evidence_pack_snapshots");
    EXPECT_TRUE(std::regex_match(id, std::regex("eps_sql_[0-9]+_[0-9a-f]{8}"))) << id;
    auto pack = Json::parse(text("SELECT pack_json FROM evidence_pack_snapshots"));
    // The invented table name shows that the pack used for the prompt is the one that was stored.
    EXPECT_EQ(pack["dropped_tables"], Json::array({"dropped_one"}));

    // The full schema goes in whole and stores no snapshot.
    args["compactSchema"] = false;
    // Taken out so that the same arguments can also show that the plan section is left out
    // entirely when there is no plan.
    args.erase("decompositionPlan");
    fake_.clear_requests();
    ASSERT_TRUE(call("generate_sql", args).ok);
    const std::string full = sent_messages(0)[0]["content"];
    EXPECT_NE(full.find(std::string("Here is the JSON schema:\n") + kSchemaShown + "\n"), std::string::npos);
    EXPECT_EQ(full.find("decomposition plan"), std::string::npos);
    // Still the one row of the first call. With compactSchema false no pack is stored.
    EXPECT_EQ(count("SELECT COUNT(*) FROM evidence_pack_snapshots"), 1);
}

TEST_F(SqlGenerationTest, TheAppsEvidenceBuilderPrunesTheSchemaToTheQuestion) {
    // Forty tables, one of them the question's: the prompt gets a cut schema
    // that keeps it, and the stored pack says what was dropped and why.
    Json tables = Json::array();
    // The engine's record form: the descriptive type, the engine's own words beside it.
    tables.push_back({{"name", "orders"},
                      {"columns", Json::array({{{"name", "region"}, {"data_type", "Utf8"}, {"raw_data_type", "VARCHAR"}},
                                               {{"name", "revenue"}, {"data_type", "Decimal128(15, 2)"},
                                                {"raw_data_type", "DECIMAL(15,2)"}, {"normalized_type", "decimal"}}})}});
    // With orders this makes forty tables. None of these names or columns shares a word with the
    // question, so they are the ones to drop.
    for (int i = 0; i < 39; ++i)
        tables.push_back({{"name", "archive_" + std::to_string(i)},
                          {"columns", Json::array({{{"name", "payload"}, {"data_type", "VARCHAR"}}})}});
    const std::string schema = Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
    real_evidence_ = true;
    build_dispatcher();
    open_kb();
    // This schema has no sales table, so the answer is refused and the call ends in the fallback.
    // The checks below read the first request and the stored pack, which do not depend on the
    // answer.
    fake_.set_default_answer(kGood);

    ASSERT_TRUE(call("generate_sql", ask("revenue of orders by region", schema.c_str())).ok);
    const std::string system = sent_messages(0)[0]["content"];
    const auto at = system.find("Here is the JSON schema:\n");
    ASSERT_NE(at, std::string::npos);
    // 25 is the length of the heading with its own line feed. Searching from there finds the end
    // of the next line, and the compact schema sits on that one line.
    const std::string prompt_schema = system.substr(at, system.find('\n', at + 25) - at);
    EXPECT_NE(prompt_schema.find("\"orders\""), std::string::npos);
    // The cut text still includes the heading and is smaller even so.
    EXPECT_LT(prompt_schema.size(), schema.size());
    // The model reads SQL type words and the engine that runs the SQL.
    EXPECT_NE(prompt_schema.find(R"j({"name":"revenue","data_type":"DECIMAL(15,2)"})j"), std::string::npos) << prompt_schema;
    EXPECT_NE(prompt_schema.find(R"("engine_kind":"DuckDB")"), std::string::npos) << prompt_schema;
    // Searched for in the whole system prompt, not only in the schema line, so these words may not
    // slip in through any other section either.
    for (const char* absent : {"local_datafusion", "Utf8", "Decimal128"})
        EXPECT_EQ(system.find(absent), std::string::npos) << absent;

    auto pack = Json::parse(text("SELECT pack_json FROM evidence_pack_snapshots"));
    EXPECT_EQ(pack["query"], "revenue of orders by region");
    // The snapshot has to explain the cut: what was left out, and for each node it keeps, why it
    // was chosen. The first node stands for the rest here.
    EXPECT_FALSE(pack["dropped_tables"].empty());
    ASSERT_FALSE(pack["nodes"].empty());
    EXPECT_TRUE(pack["nodes"][0].contains("reasons")) << pack["nodes"][0].dump();
}

TEST_F(SqlGenerationTest, ModeWarningsAnnotateTheAnswer) {
    // Valid against kSchema, so the checks accept it. It is just a plain listing, which draws a
    // remark when the advanced mode was asked for.
    fake_.set_default_answer("```sql\nSELECT region FROM sales\n```");
    auto args = ask("list regions");
    args["analysisMode"] = "advanced_sql";
    auto out = call("generate_sql", args);
    ASSERT_TRUE(out.ok) << out.text;
    const std::string answer = Json::parse(out.text);
    // A mode mismatch does not refuse the answer. The call succeeds and the remark is added after
    // a blank line as the last thing in the text.
    EXPECT_NE(answer.find("\n\n[Note: "), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("]"));
}

TEST_F(SqlGenerationTest, StreamPassesTheModelsWordsOnAsChunkEvents) {
    const std::string answer = std::string("Totals per region follow below.\n") + kGood;
    fake_.set_default_answer(answer);
    auto args = ask("Total by region?");
    args["requestId"] = "req-1";
    auto out = call("generate_sql_stream", args);
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(Json::parse(out.text), answer);
    auto evs = events_of("req-1");
    ASSERT_GE(evs.size(), 2u);
    std::string joined;
    // Stops before the last event, which is the closing one and is checked on its own. Writing i +
    // 1 < size keeps the unsigned comparison correct when there are no events.
    for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
        const std::string chunk = evs[i]["chunk"];
        EXPECT_FALSE(chunk.empty());
        EXPECT_FALSE(evs[i]["done"].get<bool>());
        EXPECT_TRUE(evs[i]["error"].is_null());
        joined += chunk;
    }
    EXPECT_EQ(joined, answer);
    // Comparing the dumped text pins the key order and the explicit null as well as the values.
    EXPECT_EQ(evs.back().dump(), R"({"requestId":"req-1","chunk":"","done":true,"error":null})");

    // A failed generation: the words the model wrote, then one closing event
    // with the error, the same command error.
    fake_.set_default_answer("no query here");
    // With no tables there is no template query to fall back on, so the refusal has to surface as
    // an error.
    auto bad = ask("x", R"({"engine_kind":"local_datafusion","tables":[]})");
    bad["requestId"] = "req-2";
    auto failed = call("generate_sql_stream", bad);
    ASSERT_FALSE(failed.ok);
    auto evs2 = events_of("req-2");
    ASSERT_GE(evs2.size(), 1u);
    std::string written;
    for (std::size_t i = 0; i + 1 < evs2.size(); ++i) {
        EXPECT_FALSE(evs2[i]["done"].get<bool>());
        written += evs2[i]["chunk"].get<std::string>();
    }
    // A refused answer is asked for again and the fake gives the same words each time, yet the
    // page must receive them only once.
    EXPECT_EQ(written, "no query here");
    EXPECT_TRUE(evs2.back()["done"].get<bool>());
    // The page can learn of the failure from the event or from the command's reply, and both must
    // say the same.
    EXPECT_EQ(evs2.back()["error"], failed.text);
}

TEST_F(SqlGenerationTest, StreamsOverTheBridgeAreToldApartByRequestId) {
    // Well beyond 18 characters and full of line feeds, so each stream sends many pieces and the
    // two have room to interleave.
    std::string long_answer = "Here is the query you asked for, with a chart.\n";
    for (int i = 0; i < 6; ++i) long_answer += "A line of prose that is longer than one chunk, number " + std::to_string(i) + ".\n";
    long_answer += kGood;
    fake_.set_default_answer(long_answer);
    BridgeServer server(*dispatcher_, *events_);
    // Port 0 lets the system pick a free one, and start() returns the port to connect to.
    auto port = server.start(0);
    ASSERT_TRUE(port) << port.error().message();

    std::mutex mu;
    std::string received;
    httplib::Client reader_client("127.0.0.1", *port);
    std::thread reader([&] {
        // This request stays open for as long as the receiver returns true, so it needs a thread
        // and a client of its own. Returning false ends the read.
        reader_client.Get(("/ipc/events?k=" + server.key()).c_str(), [&](const char* data, size_t len) {
            std::lock_guard l(mu);
            received.append(data, len);
            // Both streams closed: stop reading.
            std::size_t closed = 0;
            // Counts over everything received so far instead of the newest piece, because the
            // marker may be split between two reads. Advancing by one past each match keeps the
            // search from finding the same one again.
            for (std::size_t at = 0; (at = received.find("\"done\":true", at)) != std::string::npos; ++at) ++closed;
            return closed < 2;
        });
    });
    // The streams must not begin before the reader is listening, or their first chunks could be
    // missed. A ping is sent every 10 ms until something arrives, for about two seconds at most.
    for (int i = 0; i < 200; ++i) {
        {
            std::lock_guard l(mu);
            if (!received.empty()) break;
        }
        events_->emit("test:ping", Json::object());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    auto invoke = [&](const std::string& id) {
        // A client for each call, as the two calls run on separate threads.
        httplib::Client c("127.0.0.1", *port);
        auto args = ask("Total by region?");
        args["requestId"] = id;
        auto r = c.Post("/ipc/invoke/generate_sql_stream", {{"X-Korvu-Key", server.key()}}, args.dump(),
                        "application/json");
        return r ? Json::parse(r->body) : Json();
    };
    Json a, b;
    std::thread ta([&] { a = invoke("req-a"); });
    std::thread tb([&] { b = invoke("req-b"); });
    ta.join();
    tb.join();
    // The reader ends by itself once it has seen both closing events, so it is joined before the
    // server stops. Stopping first could cut off the last events.
    reader.join();
    server.stop();
    ASSERT_TRUE(a["ok"]) << a.dump();
    ASSERT_TRUE(b["ok"]) << b.dump();

    std::map<std::string, std::vector<Json>> by_id;
    std::size_t at = 0;
    while (true) {
        // An event on the wire is a name line followed by a data line. Matching both together
        // skips the pings, and the JSON ends at the next line feed because it is written on one
        // line.
        const auto start = received.find("event: korvu://generate_sql_chunk\ndata: ", at);
        if (start == std::string::npos) break;
        const auto data = start + std::string("event: korvu://generate_sql_chunk\ndata: ").size();
        const auto end = received.find('\n', data);
        const Json p = Json::parse(received.substr(data, end - data));
        by_id[p["requestId"]].push_back(p);
        at = end;
    }
    for (const auto& [id, answer] : {std::pair{std::string("req-a"), a}, std::pair{std::string("req-b"), b}}) {
        const auto& evs = by_id[id];
        ASSERT_GE(evs.size(), 2u) << id;
        std::string joined;
        for (std::size_t i = 0; i + 1 < evs.size(); ++i) {
            joined += evs[i]["chunk"].get<std::string>();
        }
        // Both streams carry the same words, so a piece filed under the wrong id would make one
        // text too long and the other too short.
        EXPECT_EQ(joined, answer["value"].get<std::string>());
        EXPECT_TRUE(evs.back()["done"].get<bool>());
    }
}

// --- Stopping a stream -----------------------------------------------------------------

constexpr const char* kStopped = "Model call stopped: query was cancelled";

TEST_F(SqlGenerationTest, CancelCutsTheModelCallOffWhereverItWaits) {
    open_kb();
    using Clock = std::chrono::steady_clock;
    struct Case {
        std::string what;
        std::string question;
        std::function<void()> arrange;
        int requests;  //!< chat requests the fake sees: none after the stop
    };
    // Each case names a point where a call can be waiting when the stop arrives. The delays are
    // ten seconds, so a call that ignored the stop would overrun the five-second limit checked
    // below.
    const Case cases[] = {
        {"waiting for the head", "slow head please",
         [&] { fake_.on({.contains = "slow head please"}, LlmReply::answer(kGood).after(10000)); }, 1},
        // The first pieces are in; the next one is ten seconds away.
        {"between the pieces of the body", "slow pieces please", [&] { fake_.set_stream_timing(0, 10000); }, 1},
        {"in the retry after a refused answer", "retry round please",
         [&] {
             // The first reply comes at once and is refused, which puts the call into its second
             // request, the slow one, when the stop arrives.
             fake_.on({.call = 0, .contains = "retry round please"}, LlmReply::answer(kUnknownTable));
             fake_.on({.call = 1, .contains = "retry round please"}, LlmReply::answer(kGood).after(10000));
         },
         2},
    };
    // The usage log is not emptied between cases, so the successes of earlier cases have to be
    // added to what the next one expects.
    std::int64_t answered_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.clear_requests();
        // Undoes the slow pieces of the second case, which would otherwise delay the third.
        fake_.set_stream_timing(0, 0);
        c.arrange();
        auto args = ask(c.question);
        args["requestId"] = "stop-" + c.question;
        const auto started = Clock::now();
        // The async policy forces a thread right away. With the default policy the call might not
        // start until get(), and the stop would come before it.
        auto running = std::async(std::launch::async, [&] { return call("generate_sql_stream", args); });
        // The call has reached the model before it is stopped.
        while (fake_.chat_count() < c.requests && Clock::now() - started < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The fake counts a request when it arrives. The extra pause lets the call settle into the
        // wait its case describes, for instance with the first pieces already delivered.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto cancel = call("cancel_sql_generation", {{"requestId", args["requestId"]}});
        ASSERT_TRUE(cancel.ok) << cancel.text;
        // The reply says whether a running generation with this id was found, not whether it has
        // ended yet. running.get() waits for that.
        EXPECT_EQ(cancel.text, "true");
        auto out = running.get();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        // The clock started before the call, so this covers reaching the model and the stop
        // together. Five seconds is half of the reply delay.
        EXPECT_LT(took, 5000) << "the stopped call waited for the model";
        ASSERT_FALSE(out.ok);
        EXPECT_EQ(out.text, kStopped);
        auto evs = events_of(args["requestId"]);
        ASSERT_FALSE(evs.empty());
        EXPECT_EQ(evs.back()["error"], kStopped);
        EXPECT_EQ(fake_.chat_count(), c.requests) << "no attempt starts after the stop";
        // Nothing of the stopped call is kept as an answer (the refused first
        // answer of the retry case came back whole), and its id is gone.
        EXPECT_EQ(count("SELECT COUNT(*) FROM llm_conversation_context"), 0);
        // Each stopped case has its last request cut off, so requests - 1 were answered: 0, 0 and
        // then 1 for the retry case. The refused answer counts as a successful model call, the
        // stopped one does not.
        EXPECT_EQ(count("SELECT COUNT(*) FROM llm_usage_logs WHERE success = 1 AND operation = 'generate_sql'"),
                  answered_before + c.requests - 1);
        answered_before += c.requests - 1;
        // An id left in this list would make a later cancel report a call that is long over.
        EXPECT_TRUE(llm_->running_generations->snapshot().running.empty());
        // A cancel for an id that is not running is remembered for a call yet to come, as the next
        // test shows. Every case has its own id, so this leftover stops none of them.
        EXPECT_EQ(call("cancel_sql_generation", {{"requestId", args["requestId"]}}).text, "false");
    }
    fake_.set_stream_timing(0, 0);
}

TEST_F(SqlGenerationTest, CancelStopsOnlyTheStreamItNames) {
    // An id nobody runs is no fault; a missing one is the decoder's.
    auto unknown = call("cancel_sql_generation", {{"requestId", "never-ran"}});
    ASSERT_TRUE(unknown.ok) << unknown.text;
    EXPECT_EQ(unknown.text, "false");
    auto missing = call("cancel_sql_generation", Json::object());
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.text,
              "invalid args `requestId` for command `cancel_sql_generation`: command cancel_sql_generation missing "
              "required key requestId");

    // The steady reply takes 0.8 seconds, longer than the 200 ms pause before the cancel, so both
    // calls should still be waiting when one is stopped.
    fake_.on({.contains = "the slow one"}, LlmReply::answer(kGood).after(10000));
    fake_.on({.contains = "the steady one"}, LlmReply::answer(kGood).after(800));
    auto slow_args = ask("the slow one");
    slow_args["requestId"] = "stream-a";
    auto steady_args = ask("the steady one");
    // The other id is a prefix of this one, so a match by prefix would stop both streams.
    steady_args["requestId"] = "stream-a2";
    auto slow = std::async(std::launch::async, [&] { return call("generate_sql_stream", slow_args); });
    auto steady = std::async(std::launch::async, [&] { return call("generate_sql_stream", steady_args); });
    const auto started = std::chrono::steady_clock::now();
    // Both requests have to be with the model first, otherwise the cancel could act on a call that
    // has not started.
    while (fake_.chat_count() < 2 && std::chrono::steady_clock::now() - started < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Ids are matched whole: neither a prefix nor another stream's id stops a call.
    EXPECT_EQ(call("cancel_sql_generation", {{"requestId", "stream"}}).text, "false");
    EXPECT_EQ(call("cancel_sql_generation", {{"requestId", "stream-a"}}).text, "true");
    auto stopped = slow.get();
    ASSERT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.text, kStopped);
    auto answered = steady.get();
    ASSERT_TRUE(answered.ok) << answered.text;
    EXPECT_EQ(Json::parse(answered.text), kGood);
    // The steady stream must also close without an error, not merely return its answer.
    EXPECT_TRUE(events_of("stream-a2").back()["error"].is_null());
    EXPECT_TRUE(llm_->running_generations->snapshot().running.empty());

    // Stop can reach the core before the call it names: that call starts
    // stopped and never asks the model.
    auto early_args = ask("the early one");
    early_args["requestId"] = "stream-early";
    // Nothing runs under this id yet, hence false, but the stop is kept and applied to the next
    // call that brings the id.
    EXPECT_EQ(call("cancel_sql_generation", {{"requestId", "stream-early"}}).text, "false");
    const auto asked_before = fake_.chat_count();
    auto early = call("generate_sql_stream", early_args);
    ASSERT_FALSE(early.ok);
    EXPECT_EQ(early.text, kStopped);
    // The stop is honoured before the first request, so no model call is spent on it.
    EXPECT_EQ(fake_.chat_count(), asked_before);
    // The early cancel is spent: the same id runs again.
    fake_.on({.contains = "the early one"}, LlmReply::answer(kGood));
    EXPECT_TRUE(call("generate_sql_stream", early_args).ok);
    // Early cancels are kept only a few at a time.
    for (int i = 0; i < 200; ++i) call("cancel_sql_generation", {{"requestId", fmt::format("gone-{}", i)}});
    // Stops for ids that never start would pile up without a bound. Of the 200 sent here at most
    // 64 may still be held.
    EXPECT_LE(llm_->running_generations->snapshot().early.size(), 64u);
}

// --- Conversation memory ------------------------------------------------------------

TEST_F(SqlGenerationTest, MemoryClampsAndCuts) {
    struct Case {
        std::uint32_t max_messages, ttl;
        std::size_t kept;
        std::int64_t stored_ttl;
    };
    // The message limit is held between 2 and 50 and the lifetime between 60 and 86400 seconds,
    // one day. The last row lies inside both ranges and passes unchanged; in the third only the
    // message limit is cut, from 100 to 50.
    const Case cases[] = {{0, 10, 2, 60}, {1, 100000, 2, 86400}, {100, 1800, 50, 1800}, {12, 1800, 12, 1800}};
    for (const auto& c : cases) {
        LlmConfig cfg;
        cfg.context_reuse_max_messages = c.max_messages;
        cfg.context_reuse_ttl_seconds = c.ttl;
        EXPECT_EQ(llm::sql_memory_max_messages(cfg), c.kept);
        EXPECT_EQ(llm::sql_memory_ttl_seconds(cfg), c.stored_ttl);
    }
    open_kb();
    fake_.set_default_answer(kGood);
    const std::string long_question(10000, 'q');
    ASSERT_TRUE(call("generate_sql", ask("first")).ok);
    ASSERT_TRUE(call("generate_sql", ask(long_question)).ok);
    // The second request resumed from memory: first question, answer, the cut question.
    const Json sent = sent_messages(1);
    // The system message, the first question, its answer and the new question. The page sent only
    // the new question, so the two in the middle came from memory.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1]["content"], "first");
    // The question goes out shortened from 10000 to 4000 characters, so a single long message
    // cannot fill the prompt.
    EXPECT_EQ(sent[3]["content"].get<std::string>().size(), 4000u);
    auto stored = Json::parse(text("SELECT messages_json FROM llm_conversation_context"));
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_EQ(count("SELECT message_count FROM llm_conversation_context"), 4);
}

TEST_F(SqlGenerationTest, ExpiredOrUnreadableMemoryIsNotUsed) {
    open_kb();
    fake_.set_default_answer(kGood);
    const LlmConfig cfg = llm_->config->snapshot();
    // The key is derived from the session and the configuration. It is computed here the way the
    // command does it, to find the row again further down.
    const std::string key = llm::sql_memory_session_key(llm_->session_id, cfg);
    // An expired row of the pair: deleted, and the page's messages go out unchanged.
    ASSERT_TRUE(call("generate_sql", ask("first")).ok);
    // Backdating the row takes it past its lifetime without waiting.
    exec("UPDATE llm_conversation_context SET created_at = datetime('now', '-2 hours')");
    fake_.clear_requests();
    ASSERT_TRUE(call("generate_sql", ask("second")).ok);
    EXPECT_EQ(sent_messages(0).size(), 2u);  // system + the question
    // The row was rewritten from the unchanged messages.
    auto stored = Json::parse(text("SELECT messages_json FROM llm_conversation_context"));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["content"], "second");

    // A row that is not a list of messages: the page's messages go out unchanged.
    exec("UPDATE llm_conversation_context SET messages_json = '{\"not\":\"messages\"}'");
    // Requests are counted from here again, so that index 0 below is the request for this
    // question.
    fake_.clear_requests();
    ASSERT_TRUE(call("generate_sql", ask("third")).ok);
    EXPECT_EQ(sent_messages(0).size(), 2u);
    // Still one row under the same key: the unreadable one was replaced, not joined by a second.
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_conversation_context WHERE session_key = '" + key + "'"), 1);

    // Reuse off: nothing is read or written.
    set_config([](LlmConfig& c) { c.enable_context_reuse = false; });
    // Starting from an empty table means that any row found afterwards was written by the call
    // with reuse switched off.
    exec("DELETE FROM llm_conversation_context");
    ASSERT_TRUE(call("generate_sql", ask("fourth")).ok);
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_conversation_context"), 0);
}

TEST_F(SqlGenerationTest, MemoryHoldsOnlyAcceptedAnswersAndStaysOutOfAPagesOwnHistory) {
    open_kb();
    // A stand-in query after two refusals is no turn to remember.
    fake_.set_default_answer(kUnknownTable);
    // The call itself succeeds, because the fallback query is returned. The row count below shows
    // that success alone does not make an answer worth remembering.
    auto refused = call("generate_sql", ask("Total by region?"));
    ASSERT_TRUE(refused.ok) << refused.text;
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_conversation_context"), 0);

    fake_.set_default_answer(kGood);
    ASSERT_TRUE(call("generate_sql", ask("remembered")).ok);
    ASSERT_EQ(count("SELECT message_count FROM llm_conversation_context"), 2);
    // Kept as text, so the last check notices any change to the stored turns, not only a change in
    // their number.
    const std::string before = text("SELECT messages_json FROM llm_conversation_context");

    // The page sends the turns it showed: they go out as they are, nothing remembered is added, nothing recorded.
    Json args = {{"messages", Json::array({{{"role", "user"}, {"content", "earlier"}},
                                           {{"role", "assistant"}, {"content", "shown answer"}},
                                           {{"role", "user"}, {"content", "now"}}})},
                 {"schema", kSchema},
                 {"historyFromPage", true}};
    // Cleared so that sent_messages(0) is the request with the page's own history.
    fake_.clear_requests();
    ASSERT_TRUE(call("generate_sql", args).ok);
    const Json sent = sent_messages(0);
    ASSERT_EQ(sent.size(), 4u);  // system + the page's three
    EXPECT_EQ(sent[1]["content"], "earlier");
    EXPECT_EQ(sent[3]["content"], "now");
    EXPECT_EQ(text("SELECT messages_json FROM llm_conversation_context"), before);
}

// --- Business context -------------------------------------------------------------------

TEST_F(SqlGenerationTest, BusinessContextBlocksAndCaps) {
    open_kb();
    const std::string sig = "sig1";
    // Without any stored definitions the text is empty, so there is nothing to put in the prompt.
    EXPECT_EQ(llm::build_sql_business_context(*kb_, sig).text, "");
    // The number is padded to two digits, so sorting by name gives metric00 to metric49 in numeric
    // order. The expressions carry blanks and a line feed around SUM(x), which must be gone in the
    // prompt.
    std::string sql;
    for (int i = 0; i < 50; ++i)
        sql += fmt::format("INSERT INTO semantic_metric (metric_id, schema_signature, name, expression_sql) "
                           "VALUES ('m{0}', 'sig1', 'metric{0:02}', '  SUM(x)\n ');",
                           i);
    // The two terms differ only in case and point to different columns, which makes them compete
    // for one key in the synonym map.
    sql += "INSERT INTO semantic_synonym (synonym_id, schema_signature, term, canonical) VALUES "
           "('s1','sig1','Rev','revenue'),('s2','sig1','rev','revenue_net');";
    sql += "INSERT INTO semantic_join (join_id, schema_signature, left_table, left_key, right_table, right_key, "
           "cardinality) VALUES ('j1','sig1','orders','cid','customers','id','n:1');";
    sql += "INSERT INTO semantic_entity (entity_id, schema_signature, name, table_binding) VALUES "
           "('e1','sig1','Customer','crm.customers');";
    exec(sql);
    auto ctx = llm::build_sql_business_context(*kb_, sig);
    EXPECT_EQ(ctx.text.find("Business Context"), std::string::npos);
    EXPECT_NE(ctx.text.find("- metric00 [grain=row, dialect=generic] :: SUM(x)\n"), std::string::npos) << ctx.text;
    // Fifty metrics are stored and metric00 to metric31 are shown, so the cap is 32.
    EXPECT_NE(ctx.text.find("metric31"), std::string::npos);
    EXPECT_EQ(ctx.text.find("metric32"), std::string::npos);
    EXPECT_NE(ctx.text.find("- \"Rev\" \u2192 revenue [global]\n"), std::string::npos);
    EXPECT_NE(ctx.text.find("- orders.cid \u21d4 customers.id (n:1)\n"), std::string::npos);
    EXPECT_NE(ctx.text.find("- Customer \u2192 table crm.customers [grain=row]\n"), std::string::npos);
    // Terms are keyed in lower case, so `Rev` and `rev` share one entry and the later one,
    // revenue_net, wins. The text above still shows the term as it was written.
    EXPECT_EQ(ctx.synonyms.size(), 1u);
    EXPECT_EQ(ctx.synonyms["rev"], "revenue_net");
    // Collected from both sides of the join and from the entity's binding. A name with a schema in
    // front is kept whole.
    EXPECT_EQ(ctx.semantic_tables, (std::set<std::string>{"orders", "customers", "crm.customers"}));
    // Another signature's layer is not read.
    EXPECT_EQ(llm::build_sql_business_context(*kb_, "other").text, "");
}

// --- Reasoning command and evaluation ---------------------------------------------------

TEST_F(SqlGenerationTest, ReasoningCommandRunsTheLoopWithTheCritic) {
    // Unlike generate_sql, which other tests run without a knowledge base, this command refuses to
    // start without one.
    EXPECT_EQ(call("generate_sql_with_reasoning", ask("q")).text, "Knowledge base not initialized");
    open_kb();
    fake_.on({.call = 0}, LlmReply::answer(kUnknownTable));
    fake_.on({.call = 1}, LlmReply::answer(kGood));
    fake_.on({.call = 2}, LlmReply::answer(R"({"verdict":"Approve","reasons":[]})"));
    auto args = ask("Total by region?");
    args["enableCritic"] = true;
    args["requestId"] = "req-r";
    auto out = call("generate_sql_with_reasoning", args);
    ASSERT_TRUE(out.ok) << out.text;
    const Json r = Json::parse(out.text);
    EXPECT_EQ(r["status"], "success");
    // The two generations are the iterations. The critic's review is a third model call but does
    // not count as one.
    EXPECT_EQ(r["iterations"], 2);
    // Bare SQL, without the fence and the chart tag the model wrote around it.
    EXPECT_EQ(r["final_sql"], "SELECT region, SUM(amount) AS total FROM sales GROUP BY region");
    ASSERT_EQ(fake_.chat_count(), 3);
    // The second generation carries the repair prompt; the critic sees the full schema.
    const Json second = sent_messages(1);
    EXPECT_TRUE(second.back()["content"].get<std::string>().find("Validator hint: Unknown table reference") !=
                std::string::npos);
    const std::string critic_user = sent_messages(2).back()["content"];
    EXPECT_NE(critic_user.find(kSchemaShown), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM llm_usage_logs WHERE operation = 'critic'"), 1);

    auto latest = call("get_latest_reasoning_trace", {{"requestId", "req-r"}});
    ASSERT_TRUE(latest.ok);
    const Json trace = Json::parse(latest.text);
    EXPECT_EQ(trace["trace"]["trace_id"], r["trace_id"]);
    // The refused attempt is kept in the trace next to the accepted one.
    EXPECT_EQ(trace["iterations"].size(), 2u);

    // A request id is made when none is given: 16 lowercase hex digits.
    args.erase("requestId");
    args["enableCritic"] = false;
    fake_.set_default_answer(kGood);
    auto again = call("generate_sql_with_reasoning", args);
    ASSERT_TRUE(again.ok);
    // The result does not carry the generated request id, so it is read from the trace row that
    // the returned trace id points to.
    const std::string rid = text("SELECT request_id FROM reasoning_trace WHERE trace_id = '" +
                                 Json::parse(again.text)["trace_id"].get<std::string>() + "'");
    EXPECT_TRUE(std::regex_match(rid, std::regex("[0-9a-f]{16}"))) << rid;
}

TEST_F(SqlGenerationTest, ReasoningStepsStopAtTheHardBudgetLimit) {
    open_kb();
    set_config([](LlmConfig& c) {
        // The limit applies only when it is enforced. The counter is then set to the limit of 5
        // directly, so the very first model call is already one too many.
        c.enforce_budget_hard_limit = true;
        c.per_session_max_calls = 5;
    });
    *llm_->session_calls->lock() = 5;
    fake_.set_default_answer(kGood);
    auto args = ask("Total by region?");
    args["enableCritic"] = true;
    auto out = call("generate_sql_with_reasoning", args);
    ASSERT_TRUE(out.ok) << out.text;
    const Json r = Json::parse(out.text);
    // Running out of budget is reported in the result, not as a command error. Each of the three
    // iterations fails before its request goes out, which is why the fake sees none.
    EXPECT_EQ(r["status"], "exhausted");
    EXPECT_EQ(r["iterations"], 3);
    EXPECT_EQ(r["last_repair_class"], "unclassified");
    EXPECT_NE(r["last_error"].get<std::string>().find("LLM hard limit reached"), std::string::npos) << r.dump();
    EXPECT_EQ(fake_.chat_count(), 0);
}

TEST_F(SqlGenerationTest, EvalCasesAreStoredRunAndScored) {
    open_kb();
    // The created_at sent here is a dummy. The decoder demands the key, but the checks below show
    // that storing a case again does not put this text in place of the stored date.
    auto upsert = [&](const std::string& id, const std::string& expected, const std::string& question = "q") {
        Json c = {{"case_id", id}, {"question", question}, {"schema_signature", "sig-none"},
                  {"expected_sql", expected}, {"category", "general"}, {"created_at", "ignored"}};
        auto out = call("upsert_eval_case", {{"case", c}});
        EXPECT_TRUE(out.ok) << out.text;
        EXPECT_EQ(out.text, "null");
    };
    upsert("c1", "x");
    // A date far from today, so that a timestamp renewed by the second upsert would stand out.
    exec("UPDATE nl_sql_eval_cases SET created_at = '2020-01-01 00:00:00' WHERE case_id = 'c1'");
    upsert("c1", "SELECT region FROM sales", "second question");
    auto listed = Json::parse(call("list_eval_cases", Json::object()).text);
    // The same case_id updates the row in place: the question changes, the date stays, and no
    // second case appears.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["question"], "second question");
    EXPECT_EQ(listed[0]["created_at"], "2020-01-01 00:00:00");
    auto missing = call("upsert_eval_case", {{"case", {{"case_id", "c"}, {"question", "q"}, {"schema_signature", "s"},
                                                         {"expected_sql", ""}, {"category", "g"}}}});
    EXPECT_NE(missing.text.find("missing field `created_at`"), std::string::npos) << missing.text;
    // A case in the wrong form is refused whole, under its record's own name, and stores nothing.
    for (const auto& [value, error] : std::vector<std::pair<Json, std::string>>{
             {Json::array({"c2", "q", "s", "", "g"}), "invalid length 5, expected struct NlSqlEvalCase with 6 elements"},
             {Json("c2"), "invalid type: string \"c2\", expected struct NlSqlEvalCase"},
         }) {
        auto refused = call("upsert_eval_case", {{"case", value}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "invalid args `case` for command `upsert_eval_case`: " + error);
    }
    EXPECT_EQ(Json::parse(call("list_eval_cases", Json::object()).text).size(), 1u);

    struct Case {
        std::string expected;
        std::string answer;
        bool pass;
        std::string generated;
    };
    // With an expected query the comparison ignores case and spacing, but a trailing semicolon
    // still counts as a difference. With a blank one there is nothing to compare: ordinary SQL and
    // even no SQL pass, while the query containing `error` fails. An expected query without any
    // generated SQL fails.
    const Case cases[] = {
        {"select REGION\n  from sales", "```sql\nSELECT region FROM sales\n```", true, "SELECT region FROM sales"},
        {"SELECT region FROM sales;", "```sql\nSELECT region FROM sales\n```", false, "SELECT region FROM sales"},
        {"", "```sql\nSELECT region FROM sales\n```", true, "SELECT region FROM sales"},
        {"", "```sql\nSELECT error_count FROM sales\n```", false, "SELECT error_count FROM sales"},
        {"   ", "no sql here", true, ""},
        {"SELECT 1", "no sql here", false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "case" + std::to_string(n++);
        upsert(id, c.expected);
        fake_.set_default_answer(c.answer);
        auto out = call("run_eval_case", {{"caseId", id}, {"runTag", "nightly"}});
        ASSERT_TRUE(out.ok) << out.text;
        const Json r = Json::parse(out.text);
        EXPECT_EQ(r["pass"], c.pass) << c.expected << " / " << c.answer;
        EXPECT_EQ(r["generated_sql"], c.generated);
        EXPECT_EQ(r["created_at"], "");
        EXPECT_TRUE(r["dry_run_ok"].is_null());
        const std::string rid = r["result_id"];
        // The result id doubles as the request id of the reasoning trace, which ties an evaluation
        // result to the steps that led to it.
        EXPECT_EQ(text("SELECT request_id FROM reasoning_trace WHERE trace_id = '" + r["trace_id"].get<std::string>() +
                       "'"),
                  rid);
        // The flag is stored as an integer, 1 or 0.
        EXPECT_EQ(count("SELECT pass FROM nl_sql_eval_results WHERE result_id = '" + rid + "'"), c.pass ? 1 : 0);
    }
    auto unknown = call("run_eval_case", {{"caseId", "nope"}, {"runTag", "t"}});
    EXPECT_EQ(unknown.text, "Eval case nope not found");
}

// --- Mapping draft ------------------------------------------------------------------------

TEST_F(SqlGenerationTest, MappingDraftIsRepairedOnceWithOneWarning) {
    const std::string spec =
        R"({"mapping_id":"map1","version":1,"source":{"dataset_id":"src","layer":"bronze"},)"
        R"("target":{"dataset_id":"tgt","layer":"silver"},"transforms":[{"op":"cast","column":"a","to_type":"INT"}],)"
        R"("validation":{"rules":[]},"quarantine":{"mode":"off"},"merge":{"strategy":"append"},"notes":"kept"})";
    // The first draft lacks nearly every field and is refused. The second is complete, so a single
    // repair round is enough.
    fake_.on({.call = 0}, LlmReply::answer(R"({"mapping_id":"m"})"));
    fake_.on({.call = 1}, LlmReply::answer(spec));
    Json context = {{"source_dataset_id", "src"}, {"target_dataset_id", "tgt"}, {"source_layer", "bronze"},
                    {"target_layer", "silver"}, {"source_columns", Json::array({"a", "b"})},
                    {"target_columns", Json::array()}};
    auto out = call("draft_mapping_from_nl", {{"intent", "cast a\nkeep b"}, {"context", context}});
    ASSERT_TRUE(out.ok) << out.text;
    const Json pair = Json::parse(out.text);
    // The reply is a pair: the spec as JSON text, which has to be parsed once more, and the list
    // of warnings.
    ASSERT_TRUE(pair.is_array() && pair.size() == 2u);
    // The notes field must come through the repair and the parsing unharmed.
    EXPECT_EQ(Json::parse(pair[0].get<std::string>())["notes"], "kept");
    ASSERT_EQ(pair[1].size(), 1u);
    const Json first = sent_messages(0);
    EXPECT_TRUE(first[0]["content"].get<std::string>().starts_with(
        "You design source-to-target mapping specs for Korvudb. Reply ONLY with a single JSON object"));
    // The intent keeps its own line feed, and an empty column list leaves its label with nothing
    // after it.
    EXPECT_EQ(first[1]["content"], "Intent:\ncast a\nkeep b\n\nSource: src (layer=bronze)\nSource columns: a, b\n"
                                   "Target: tgt (layer=silver)\nTarget columns: ");

    // The empty list above was accepted, so this shows that the key itself is required even when
    // there are no columns to name.
    context.erase("target_columns");
    auto bad = call("draft_mapping_from_nl", {{"intent", "x"}, {"context", context}});
    EXPECT_NE(bad.text.find("missing field `target_columns`"), std::string::npos) << bad.text;
}

TEST_F(SqlGenerationTest, EvidenceOverAWarehouseOfSharedColumnNamesKeepsTheRealKeys) {
    // Two thousand tables that all hold the same six names: pairing tables by
    // a shared name once made millions of keys and took minutes and
    // gigabytes. The stored pack holds the joins of the question's tables.
    const std::vector<std::string> shared = {"id", "status", "created_at", "amount", "currency", "region"};
    auto table = [&](const std::string& name, std::vector<std::string> own) {
        Json columns = Json::array();
        // Skips the first shared name because `id` is already in every caller's own list.
        // Appending all six would give each table that column twice.
        own.insert(own.end(), shared.begin() + 1, shared.end());
        for (const std::string& c : own) columns.push_back({{"name", c}, {"data_type", "VARCHAR"}});
        return Json{{"name", name}, {"columns", columns}};
    };
    Json tables = Json::array();
    for (int t = 0; t < 2000; ++t) tables.push_back(table("fact" + std::to_string(t), {"id"}));
    tables.push_back(table("sales", {"id"}));
    tables.push_back(table("customers", {"id", "email"}));
    // The only table with `<stem>_id` columns, so it is the only source of real keys. Its email
    // column is also in customers and serves as the false lead.
    tables.push_back(table("orders", {"id", "customer_id", "warehouse_id", "email"}));
    tables.push_back(table("warehouses", {"id", "city"}));
    const std::string schema = Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
    real_evidence_ = true;
    build_dispatcher();
    open_kb();
    fake_.set_default_answer(kGood);

    ASSERT_TRUE(call("generate_sql", ask("orders per customers", schema.c_str())).ok);
    auto pack = Json::parse(text("SELECT pack_json FROM evidence_pack_snapshots"));
    std::vector<std::string> keys;
    // The pack holds other kinds of edges too. Those with a `reason` in their payload are the
    // inferred keys, and they are written out as from.column->to.column for the comparison.
    for (const Json& e : pack["edges"])
        if (e["payload"].contains("reason"))
            keys.push_back(fmt::format("{}.{}->{}.{}", e["from"]["id"].get<std::string>(),
                                       e["payload"]["from_column"].get<std::string>(), e["to"]["id"].get<std::string>(),
                                       e["payload"]["to_column"].get<std::string>()));
    // `email` in both tables is an attribute they share, not a key that joins them.
    EXPECT_EQ(keys, (std::vector<std::string>{"orders.customer_id->customers.id", "orders.warehouse_id->warehouses.id"}));
    std::vector<std::string> labels;
    for (const Json& n : pack["nodes"]) labels.push_back(n["node"]["label"]);
    EXPECT_NE(std::find(labels.begin(), labels.end(), "warehouses"), labels.end());  // by `<stem>_id` alone
    // Two thousand of the 2004 tables have such names. Their columns match those of the question's
    // tables, which must not be enough to bring them in.
    for (const std::string& label : labels) EXPECT_FALSE(label.starts_with("fact")) << label;
}

TEST_F(SqlGenerationTest, AWarehouseSchemaThatChangesIsReadAgain) {
    // A large schema's value and what is derived from it are kept between
    // questions; a column renamed in the text must reach the prompt, the key
    // inference and the checks of the very next question, and going back to
    // the old text must find the old schema again.
    auto warehouse = [](const std::string& order_column) {
        Json tables = Json::array();
        // These tables are here for bulk: they push the text past the size from which schemas are
        // kept.
        for (int t = 0; t < 1000; ++t)
            tables.push_back({{"name", "fact" + std::to_string(t)},
                              {"columns", Json::array({{{"name", "id"}, {"data_type", "INTEGER"}},
                                                       {{"name", "label"}, {"data_type", "VARCHAR"}}})}});
        tables.push_back({{"name", "customers"}, {"columns", Json::array({{{"name", "id"}, {"data_type", "INTEGER"}}})}});
        tables.push_back({{"name", "orders"},
                          {"columns", Json::array({{{"name", "id"}, {"data_type", "INTEGER"}},
                                                   {{"name", order_column}, {"data_type", "INTEGER"}}})}});
        return Json{{"engine_kind", "local_datafusion"}, {"tables", tables}}.dump();
    };
    const std::string before = warehouse("customer_id");
    // Both column names have 11 letters, so the two texts are equally long and a comparison by
    // length alone would mix them up.
    const std::string after = warehouse("client_code");
    ASSERT_GE(before.size(), 64u * 1024u);  // large enough to be kept
    ASSERT_EQ(before.size(), after.size());   // told apart by their text alone
    real_evidence_ = true;
    build_dispatcher();
    open_kb();
    // Reads the column that only the second schema has, so the same answer has to be refused for
    // one text and accepted for the other.
    fake_.set_default_answer("```sql\nSELECT client_code FROM orders\n```\n[CHART_TYPE: table]");

    struct Case {
        const std::string* schema;
        bool accepted;   // the answer's column exists in this schema
        bool keyed;      // orders.customer_id -> customers.id is inferred
    };
    // The two texts alternate twice. The third and fourth rounds go back to a schema seen before,
    // where a stale entry would give the other schema's result.
    const Case cases[] = {{&before, false, true}, {&after, true, false}, {&before, false, true}, {&after, true, false}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The request log is not cleared here, so its size before the call is the index of the
        // call's first request. Refused rounds add two requests, accepted ones only one.
        const std::size_t sent = fake_.requests().size();
        // Leaves only this round's pack in the table, so the query below cannot pick up an earlier
        // one.
        exec("DELETE FROM evidence_pack_snapshots");
        auto out = call("generate_sql", ask("orders per customers", c.schema->c_str()));
        ASSERT_TRUE(out.ok) << out.text;
        // Both outcomes are a success for the caller, because a refused answer ends in the
        // fallback query. The tag in the text tells them apart.
        EXPECT_EQ(Json::parse(out.text).get<std::string>().find("CHECK_FAILED") == std::string::npos, c.accepted)
            << i << out.text;
        const std::string system = sent_messages(sent)[0]["content"];
        // The system message comes from the schema and not from the model's answer, so finding
        // client_code in it means that the prompt was built from the current text.
        EXPECT_EQ(system.find("client_code") != std::string::npos, !c.keyed) << i;
        EXPECT_EQ(system.find("customer_id") != std::string::npos, c.keyed) << i;
        const std::string pack = text("SELECT pack_json FROM evidence_pack_snapshots");
        // The key to customers exists only while the column is called customer_id. After the
        // rename the inference has to drop it.
        EXPECT_EQ(pack.find("\"from_column\":\"customer_id\"") != std::string::npos, c.keyed) << i;
    }
}

}  // namespace
}  // namespace korvu
