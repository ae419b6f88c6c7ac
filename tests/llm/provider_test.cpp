// One provider request against the loopback fake: the bytes each provider is
// sent, the answer paths, and the error texts with the key hidden.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/llm/models.hpp"
#include "app/llm/provider.hpp"
#include "app/llm/schemas.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmMatch;
using fakes::LlmProviderFake;
using fakes::LlmReply;
using fakes::LlmRequestKind;

constexpr const char* kKey = "sk-test-0123456789";

class ProviderTest : public ::testing::Test {
protected:
    ProviderTest() : endpoints_(fake_.base_url()) { state_->http.chat_timeout_s = 2; }

    LlmConfig config(std::string provider, std::string model) {
        LlmConfig c;
        c.provider = std::move(provider);
        c.model = std::move(model);
        c.api_key = kKey;
        c.base_url = fake_.base_url();
        return c;
    }
    Result<std::string> call(const LlmConfig& c, std::string system, std::vector<ChatMessage> messages,
                             std::string op = "generate_sql", bool json = false, std::uint32_t max_tokens = 512) {
        return llm_provider_call(*state_, c, system, messages, op, max_tokens, json);
    }

    LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_;
    std::shared_ptr<LlmState> state_ = LlmState::with_config(LlmConfig{});
};

const std::vector<ChatMessage> kTurns{{"user", "q"}, {"ai", "a"}, {"system", "s"}, {"Assistant", "b"}};

TEST_F(ProviderTest, WireFormPerProvider) {
    struct Case {
        const char* provider;
        const char* model;
        const char* system;
        bool with_turns;
        const char* operation;
        bool json;
        const char* path;
        const char* body;
    };
    const Case cases[] = {
        {"openai", "gpt-4o", "S", true, "generate_sql", false, "/v1/chat/completions",
         R"({"model":"gpt-4o","messages":[{"role":"system","content":"S"},{"role":"user","content":"q"},)"
         R"({"role":"assistant","content":"a"},{"role":"user","content":"s"},{"role":"user","content":"b"}],"temperature":0.0})"},
        {"openai", "gpt-4o", "", false, "generate_sql", true, "/v1/chat/completions",
         R"({"model":"gpt-4o","messages":[{"role":"system","content":""}],"temperature":0.0,"response_format":{"type":"json_object"}})"},
        // The director plan's schema is not strict-compatible: a plain JSON object request.
        {"openai", "gpt-4o", "", false, "agent_director_plan", true, "/v1/chat/completions",
         R"({"model":"gpt-4o","messages":[{"role":"system","content":""}],"temperature":0.0,"response_format":{"type":"json_object"}})"},
        {"openai", "gpt-3.5-turbo", "", false, "decompose_analysis", true, "/v1/chat/completions",
         R"({"model":"gpt-3.5-turbo","messages":[{"role":"system","content":""}],"temperature":0.0,"response_format":{"type":"json_object"}})"},
        // Reasoning models refuse a temperature.
        {"openai", "o4-mini", "", false, "generate_sql", false, "/v1/chat/completions",
         R"({"model":"o4-mini","messages":[{"role":"system","content":""}]})"},
        {"anthropic", "claude-x", "", true, "generate_sql", true, "/v1/messages",
         R"({"model":"claude-x","max_tokens":512,"system":"","messages":[{"role":"user","content":"q"},)"
         R"({"role":"assistant","content":"a"},{"role":"user","content":"s"},{"role":"user","content":"b"}]})"},
        {"anthropic", "claude-x", "S", false, "generate_sql", false, "/v1/messages",
         R"({"model":"claude-x","max_tokens":512,"system":"S","messages":[]})"},
        {"gemini", "gemini-2.0-flash", "S", true, "narrative_generate", true, "/v1beta/models/gemini-2.0-flash:generateContent",
         R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"text":"q"}]},)"
         R"({"role":"model","parts":[{"text":"a"}]},{"role":"user","parts":[{"text":"s"}]},{"role":"user","parts":[{"text":"b"}]}],)"
         R"("generationConfig":{"responseMimeType":"application/json"}})"},
        {"gemini", "gemini-2.0-flash", "", false, "generate_sql", false, "/v1beta/models/gemini-2.0-flash:generateContent",
         R"({"systemInstruction":{"parts":[{"text":""}]},"contents":[]})"},
        {"ollama", "llama3", "", false, "decompose_analysis", true, "/api/chat",
         R"({"model":"llama3","messages":[{"role":"system","content":""}],"stream":false})"},
    };
    for (const auto& c : cases) {
        fake_.clear_requests();
        auto answer = call(config(c.provider, c.model), c.system, c.with_turns ? kTurns : std::vector<ChatMessage>{},
                           c.operation, c.json);
        ASSERT_TRUE(answer) << c.provider << " " << c.model << ": " << answer.error().message();
        EXPECT_EQ(*answer, "SELECT 1");
        auto seen = fake_.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, c.path);
        EXPECT_EQ(seen[0].body, c.body) << c.provider << " " << c.model << " " << c.operation;
        EXPECT_EQ(seen[0].header("content-type"), "application/json");
    }
    auto seen = fake_.requests();
    (void)seen;
}

// The wire table above relies on the fake refusing what OpenAI refuses; the
// earlier forms of these requests are refused here.
TEST_F(ProviderTest, FakeRefusesWhatOpenAiRefuses) {
    struct Case {
        const char* body;
        int status;
    };
    const Case cases[] = {
        {R"({"model":"o1-mini","messages":[],"temperature":0.0})", 400},
        {R"({"model":"o1-mini","messages":[]})", 200},
        {R"({"model":"gpt-4o","messages":[],"response_format":{"type":"json_schema","json_schema":{"name":"n","strict":true,)"
         R"("schema":{"type":"object","additionalProperties":false,"properties":{"a":{"type":"string"},"b":{"type":"object"}},"required":["a"]}}}})",
         400},
        {R"({"model":"gpt-4o","messages":[],"response_format":{"type":"json_object"}})", 200},
    };
    for (const auto& c : cases) {
        http::Request r;
        r.method = "POST";
        r.url = fake_.base_url() + "/v1/chat/completions";
        r.headers = {{"content-type", "application/json"}};
        r.body = c.body;
        auto response = http::perform(r);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status) << c.body;
    }
    // The strict schema this client would have sent for the director plan is one of them.
    auto strict = Json{{"model", "gpt-4o"},
                       {"messages", Json::array()},
                       {"response_format",
                        {{"type", "json_schema"},
                         {"json_schema", {{"name", "n"}, {"strict", true}, {"schema", *build_output_json_schema("agent_director_plan")}}}}}};
    http::Request r;
    r.method = "POST";
    r.url = fake_.base_url() + "/v1/chat/completions";
    r.body = strict.dump();
    EXPECT_EQ(http::perform(r)->status, 400);
}

TEST_F(ProviderTest, HeadersCarryTheKeyTheProviderWay) {
    for (const char* p : {"openai", "anthropic", "gemini", "ollama"}) ASSERT_TRUE(call(config(p, "m"), "", {}));
    auto seen = fake_.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(seen[1].header("x-api-key"), kKey);
    EXPECT_EQ(seen[1].header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(seen[2].header("x-goog-api-key"), kKey);
    for (const auto& h : {"authorization", "x-api-key", "x-goog-api-key"}) EXPECT_EQ(seen[3].header(h), "") << h;
}

TEST_F(ProviderTest, StrictSchemaOnlyWhereOpenAiTakesIt) {
    for (const char* model : {"gpt-4o", "GPT-4.1-mini", "o3-mini"}) {
        fake_.clear_requests();
        ASSERT_TRUE(call(config("openai", model), "", {}, "decompose_analysis", true)) << model;
        auto body = Json::parse(fake_.requests().at(0).body);
        EXPECT_EQ(body["response_format"]["type"], "json_schema") << model;
        EXPECT_EQ(body["response_format"]["json_schema"]["name"], "korvudb_decompose_analysis_contract");
        EXPECT_EQ(body["response_format"]["json_schema"]["strict"], true);
        EXPECT_EQ(body["response_format"]["json_schema"]["schema"]["additionalProperties"], false);
    }
    // Gemini gets the schema with every "additionalProperties" taken out.
    fake_.clear_requests();
    ASSERT_TRUE(call(config("gemini", "g"), "", {}, "agent_replan_check", true));
    const auto& body = fake_.requests().at(0).body;
    EXPECT_NE(body.find(R"("generationConfig":{"responseMimeType":"application/json","responseSchema":{"type":"object")"),
              std::string::npos);
    EXPECT_EQ(body.find("additionalProperties"), std::string::npos);
}

TEST_F(ProviderTest, GeminiModelStaysOnePathSegment) {
    auto request = build_chat_request(config("gemini", "a/b?c#d"), "", {}, "op", 1, false, state_->http);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url, fake_.base_url() + "/v1beta/models/a%2Fb%3Fc%23d:generateContent");
    ASSERT_TRUE(call(config("gemini", "a/b?c#d"), "", {}));
    EXPECT_EQ(fake_.requests().at(0).model, "a/b?c#d");
}

TEST_F(ProviderTest, AnswerPathsAndEmptySuccesses) {
    struct Case {
        const char* provider;
        const char* body;
        const char* answer;
    };
    const Case cases[] = {
        {"openai", R"({"choices":[]})", ""},
        {"openai", R"({"choices":[{"message":{"content":7}}]})", ""},
        {"openai", R"({"choices":[{"message":{"content":"x"}}]})", "x"},
        {"anthropic", R"({"content":[{"type":"tool_use"}]})", ""},
        {"anthropic", R"({"content":[{"text":"y"},{"text":"z"}]})", "y"},
        {"gemini", R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}]})", "g"},
        {"gemini", R"({"candidates":[{"content":{"parts":"nope"}}]})", ""},
        {"ollama", R"({"message":{"content":"o"}})", "o"},
        {"ollama", R"([1,2])", ""},
    };
    for (const auto& c : cases) {
        LlmProviderFake fake;
        fakes::ScopedLlmEndpoints endpoints(fake.base_url());
        fake.on({}, LlmReply::raw(200, c.body));
        auto cfg = config(c.provider, "m");
        cfg.base_url = fake.base_url();
        auto answer = call(cfg, "", {});
        ASSERT_TRUE(answer) << c.provider << " " << c.body << ": " << answer.error().message();
        EXPECT_EQ(*answer, c.answer) << c.provider << " " << c.body;
    }
}

TEST_F(ProviderTest, ErrorTextsHideTheKey) {
    struct Case {
        const char* provider;
        LlmReply reply;
        const char* expected;  //!< the whole error text, or its start when `prefix_only`
        bool prefix_only;
    };
    const std::string echoed = R"({"error":{"message":"Incorrect API key provided: ********. Key ******** is not valid."}})";
    const Case cases[] = {
        {"openai", LlmReply::echo_key(401), nullptr, false},
        {"anthropic", LlmReply::echo_key(401), nullptr, false},
        {"gemini", LlmReply::echo_key(403), nullptr, false},
        {"ollama", LlmReply::text_error(404, "model 'llama9' not found"), "Ollama API Error: 404 Not Found", false},
        {"ollama", LlmReply::text_error(500, "boom"), "Ollama API Error: 500 Internal Server Error", false},
        {"openai", LlmReply::raw(200, std::string("<html>") + kKey + "</html>", "text/html"),
         "error decoding response body: ", true},
        {"ollama", LlmReply::raw(200, "not json", "text/plain"), "error decoding response body: ", true},
    };
    const char* labels[] = {"OpenAI", "Anthropic", "Gemini"};
    int i = 0;
    for (const auto& c : cases) {
        LlmProviderFake fake;
        fakes::ScopedLlmEndpoints endpoints(fake.base_url());
        fake.on({}, c.reply);
        auto cfg = config(c.provider, "m");
        cfg.base_url = fake.base_url();
        auto answer = call(cfg, "", {});
        ASSERT_FALSE(answer) << c.provider;
        const auto& text = answer.error().message();
        EXPECT_EQ(text.find(kKey), std::string::npos) << text;
        if (!c.expected) EXPECT_EQ(text, std::string(labels[i]) + " API Error: " + echoed);
        else if (c.prefix_only) EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
        else EXPECT_EQ(text, c.expected);
        ++i;
    }
}

TEST_F(ProviderTest, SendFailuresAndRefusals) {
    // A provider name is matched exactly; nothing is sent for an unknown one.
    for (const char* p : {"OpenAI", "Ollama", ""}) {
        auto r = call(config(p, "m"), "", {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Unknown provider");
    }
    EXPECT_EQ(fake_.requests().size(), 0u);

    // A provider that never answers ends at the time limit, as an error.
    fake_.on({.provider = "openai"}, LlmReply::hang());
    auto hung = call(config("openai", "m"), "", {});
    ASSERT_FALSE(hung);
    EXPECT_FALSE(hung.error().message().empty());

    // A closed port: the client's own text, key hidden.
    auto closed = config("ollama", "m");
    closed.base_url = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    EXPECT_FALSE(call(closed, "", {}));

    // The key never travels over plain http to a host that is not loopback.
    ::setenv("KORVUDB_ANTHROPIC_ENDPOINT", "http://192.0.2.1:9", 1);
    auto refused = call(config("anthropic", "m"), "", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message().find(kKey), std::string::npos);
}

TEST_F(ProviderTest, OfflineStubAnswersWithoutARequest) {
    auto cfg = config("local_embedded", "llama3");
    auto r = call(cfg, "", {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, "Offline stub (model `llama3`).\n```sql\nSELECT * FROM employees LIMIT 10;\n```\n[CHART_TYPE: table]");
    EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(ProviderTest, ModelListings) {
    MemoryCredentialStore store;
    struct Case {
        const char* provider;
        const char* key;
        std::optional<LlmReply> reply;  //!< none: the fake's default listing
        std::vector<std::string> expected;
        int requests;
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"openai", "", std::nullopt, {"gpt-4o", "gpt-4-turbo", "gpt-3.5-turbo"}, 0},
        {"openai", "k",
         LlmReply::raw(200, fakes::llm_listing_body("openai", {"gpt-4o", "o1-mini", "o3", "o4-mini",
                                                               "text-embedding-3-small", "gpt-3.5-turbo", "gpt-4o"})),
         {"o3", "o1-mini", "gpt-4o", "gpt-4o", "gpt-3.5-turbo"}, 1},
        {"openai", "k", LlmReply::raw(200, fakes::llm_listing_body("openai", {"dall-e-3"})), {"gpt-4o"}, 1},
        {"openai", "k", LlmReply::raw(200, "<html>"), {"gpt-4o"}, 1},
        {"anthropic", "k", LlmReply::echo_key(401),
         {"claude-3-7-sonnet-20250219", "claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022", "claude-3-opus-20240229"}, 1},
        {"gemini", "k",
         LlmReply::raw(200, fakes::llm_listing_body("gemini", {"models/gemini-1.5-pro", "models/gemini-2.0-flash"})),
         {"gemini-2.0-flash", "gemini-1.5-pro"}, 1},
        {"gemini", "k", LlmReply::raw(403, "{}"), {"gemini-2.5-pro", "gemini-2.0-flash", "gemini-1.5-pro-latest"}, 1},
        {"ollama", "", LlmReply::raw(200, fakes::llm_listing_body("ollama", {"llama3:latest", "codellama:7b"})),
         {"llama3:latest", "codellama:7b"}, 1},
        {"ollama", "", LlmReply::raw(200, R"({"models":[]})"), {"llama3"}, 1},
        {"local_embedded", "", std::nullopt,
         {"Meta-Llama-3-8B-Instruct.gguf", "CodeLlama-7b-Instruct.gguf", "Mistral-7B-Instruct-v0.2.gguf"}, 0},
        {"Gemini", "k", std::nullopt, V{}, 0},
    };
    for (const auto& c : cases) {
        LlmProviderFake fake;
        fakes::ScopedLlmEndpoints endpoints(fake.base_url());
        if (c.reply) fake.on({.kind = LlmRequestKind::Listing}, *c.reply);
        auto cfg = config(c.provider, "m");
        cfg.api_key = c.key;
        cfg.base_url = fake.base_url();
        EXPECT_EQ(list_provider_models(cfg, *state_, &store), c.expected) << c.provider;
        EXPECT_EQ(static_cast<int>(fake.requests().size()), c.requests) << c.provider;
    }
    // Unreachable providers fall back to their short lists.
    ::setenv("KORVUDB_OPENAI_ENDPOINT", ("http://127.0.0.1:" + std::to_string(fakes::free_port())).c_str(), 1);
    EXPECT_EQ(list_provider_models(config("openai", "m"), *state_, &store), (V{"gpt-4o", "gpt-4-turbo"}));
    auto ollama = config("ollama", "m");
    ollama.base_url = "http://127.0.0.1:" + std::to_string(fakes::free_port());
    EXPECT_EQ(list_provider_models(ollama, *state_, &store), V{"llama3"});
}

TEST_F(ProviderTest, ABaseWithOrWithoutItsVersionGivesOneVersionInThePath) {
    struct Case {
        const char* provider;
        const char* variable;
        const char* base;
        const char* url;
    };
    const Case cases[] = {
        {"openai", "KORVUDB_OPENAI_ENDPOINT", "http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1/chat/completions"},
        {"openai", "KORVUDB_OPENAI_ENDPOINT", "http://127.0.0.1:9/v1/", "http://127.0.0.1:9/v1/chat/completions"},
        {"openai", "KORVUDB_OPENAI_ENDPOINT", "http://127.0.0.1:9", "http://127.0.0.1:9/v1/chat/completions"},
        {"openai", "KORVUDB_OPENAI_ENDPOINT", "http://127.0.0.1:9/proxy/v1", "http://127.0.0.1:9/proxy/v1/chat/completions"},
        {"openai", "KORVUDB_OPENAI_ENDPOINT", "http://127.0.0.1:9/v10", "http://127.0.0.1:9/v10/v1/chat/completions"},
        {"anthropic", "KORVUDB_ANTHROPIC_ENDPOINT", "http://127.0.0.1:9/v1/", "http://127.0.0.1:9/v1/messages"},
        {"gemini", "KORVUDB_GEMINI_ENDPOINT", "http://127.0.0.1:9/v1beta",
         "http://127.0.0.1:9/v1beta/models/m:generateContent"},
    };
    for (const auto& c : cases) {
        ::setenv(c.variable, c.base, 1);
        auto request = build_chat_request(config(c.provider, "m"), "", {}, "op", 1, false, state_->http);
        ::unsetenv(c.variable);
        ASSERT_TRUE(request) << c.base;
        EXPECT_EQ(request->url, c.url) << c.base;
    }
}

TEST_F(ProviderTest, MaskedKeyIsTheSameProvidersOnly) {
    MemoryCredentialStore store;
    auto current = config("openai", "gpt-4o");
    current.api_key = "sk-openai-current";
    *state_->config->lock() = current;
    ASSERT_TRUE(store.set(credential_service(kLlmKeyArea), llm_key_account("anthropic"), "sk-ant-stored"));

    struct Case {
        const char* provider;
        const char* sent;
        const char* expected;
    };
    const Case cases[] = {
        {"openai", "********", "sk-openai-current"},
        {"anthropic", "********", "sk-ant-stored"},  // that provider's own entry, never OpenAI's key
        {"gemini", "********", ""},
        {"openai", "*******", "*******"},
        {"openai", "*********", "*********"},
    };
    for (const auto& c : cases) {
        auto cfg = config(c.provider, "m");
        cfg.api_key = c.sent;
        auto key = resolve_masked_key(cfg, *state_, &store);
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, c.expected) << c.provider << " " << c.sent;
    }
    // A masked key for a provider with nothing stored lists without a request.
    auto gemini = config("gemini", "m");
    gemini.api_key = "********";
    EXPECT_EQ(list_provider_models(gemini, *state_, &store),
              (std::vector<std::string>{"gemini-2.5-pro", "gemini-2.0-flash", "gemini-1.5-pro"}));
    EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST(Masking, EveryOccurrenceExactCase) {
    EXPECT_EQ(mask_api_key("k=sk-1 and sk-1", "sk-1"), "k=******** and ********");
    EXPECT_EQ(mask_api_key("SK-1 stays", "sk-1"), "SK-1 stays");
    EXPECT_EQ(mask_api_key("nothing", ""), "nothing");
    EXPECT_EQ(mask_api_key("aaaa", "aa"), "****************");
}

}  // namespace
}  // namespace korvu::llm
