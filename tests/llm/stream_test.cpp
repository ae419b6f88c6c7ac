// Streamed answers: the decoder reads each provider's stream form in whatever
// pieces the network hands it, and a provider call passes the pieces on in
// order while it still reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/llm/provider.hpp"
#include "app/state/llm_state.hpp"
#include "tests/fakes/llm_provider_fake.hpp"

namespace korvu::llm {
namespace {

using fakes::LlmProviderFake;
using fakes::LlmReply;

// The pieces hold characters of two, three and four UTF-8 bytes (é, €, 😀), so cuts can fall inside
// each length, and a line feed, which the stream forms also use to end their own lines.
const std::vector<std::string> kPieces{"SELECT ", "région, ", "€ ", "😀", "\nFROM t"};

std::string joined(const std::vector<std::string>& pieces) {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
}

// Only the last piece is flagged as final, so {"a", "b"} gives a plain event for "a" and a closing
// one for "b". With one piece, that single event is also the closing one; an empty list gives an
// empty body with no end mark.
std::string stream_of(const std::string& provider, const std::vector<std::string>& pieces) {
    std::string body;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        body += fakes::llm_stream_event(provider, pieces[i], i + 1 == pieces.size());
    return body;
}

struct Decoded {
    std::vector<std::string> deltas;
    std::optional<std::string> error;
    bool ended = false;
};

//! Feeds `body` cut at `cuts` (byte offsets, ascending).
Decoded decode(const std::string& provider, const std::string& body, const std::vector<std::size_t>& cuts) {
    // Cuts {3, 7} on a ten-byte body feed bytes 0-2, 3-6 and 7-9. An empty list feeds the whole
    // body in one go. A cut below the one before it would make `cut - from` wrap around, hence the
    // ascending order.
    StreamDecoder decoder(provider);
    Decoded out;
    // Each view is copied into a string at once, so the recorded deltas don't depend on how long
    // the decoder keeps its buffer.
    DeltaSink sink = [&](std::string_view d) { out.deltas.emplace_back(d); };
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        if (!decoder.feed(std::string_view(body).substr(from, cut - from), sink)) break;
        from = cut;
    }
    // The rest is fed only while the decoder still wants input; after an end mark or an error the
    // remaining bytes are left unread.
    if (!decoder.ended()) decoder.feed(std::string_view(body).substr(from), sink);
    // The sink is needed here too: a last line without its line feed may give up its text only
    // once the decoder learns that no more bytes follow.
    decoder.finish(sink);
    out.error = decoder.error();
    out.ended = decoder.ended();
    // EXPECT rather than ASSERT, since a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(decoder.text(), joined(out.deltas));
    return out;
}

TEST(StreamDecoder, DeltasInOrderWhereverTheBytesAreCut) {
    for (const char* provider : {"openai", "anthropic", "gemini", "ollama"}) {
        const std::string body = stream_of(provider, kPieces);
        // Every single cut (inside a line, inside "data:", inside a UTF-8
        // character), and the body one byte at a time.
        std::vector<std::vector<std::size_t>> cut_sets;
        // Starting at 1 and stopping before the size keeps both halves non-empty. A five-byte body
        // gives {1}, {2}, {3}, {4}, then below {1, 2, 3, 4}, which feeds five single bytes.
        for (std::size_t at = 1; at < body.size(); ++at) cut_sets.push_back({at});
        std::vector<std::size_t> bytes;
        for (std::size_t at = 1; at < body.size(); ++at) bytes.push_back(at);
        cut_sets.push_back(bytes);
        for (const auto& cuts : cut_sets) {
            auto got = decode(provider, body, cuts);
            // The lists must match piece by piece, so a piece cut in two on the wire must still
            // come out as one delta. A reported cut of 0 means the byte-by-byte run.
            ASSERT_EQ(got.deltas, kPieces) << provider << " cut at " << (cuts.size() == 1 ? cuts[0] : 0);
            ASSERT_FALSE(got.error) << provider;
        }
    }
}

TEST(StreamDecoder, StopsAtTheEndOrAtAProviderError) {
    struct Case {
        const char* what;
        const char* provider;
        std::string body;
        std::vector<std::string> deltas;
        const char* error;  //!< nullptr: none
        // An error counts as an end as well. The one row that expects false is the body that
        // simply stops, with neither an end mark nor an error.
        bool ended;
    };
    // A well-formed event placed after the end: if the decoder read on, "DROP" would show up among
    // the deltas.
    const std::string more = fakes::llm_stream_event("openai", "DROP", false);
    const Case cases[] = {
        {"text after [DONE] is never read", "openai", stream_of("openai", {"a", "b"}) + more, {"a", "b"}, nullptr, true},
        {"keep-alive comments and event names carry nothing", "openai",
         ": ping\n\nevent: x\nid: 3\n" + stream_of("openai", {"a"}), {"a"}, nullptr, true},
        {"an error event mid-stream", "openai",
         fakes::llm_stream_event("openai", "SEL", false) + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n" + more,
         {"SEL"}, R"(OpenAI API Error: {"error":{"message":"overloaded"}})", true},
        {"Anthropic's error event", "anthropic",
         "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\"}}\n\n", {},
         R"(Anthropic API Error: {"type":"error","error":{"type":"overloaded_error"}})", true},
        {"Anthropic's message_stop ends it", "anthropic",
         stream_of("anthropic", {"x"}) + fakes::llm_stream_event("anthropic", "y", false), {"x"}, nullptr, true},
        {"Ollama's done line ends it", "ollama", stream_of("ollama", {"x"}) + fakes::llm_stream_event("ollama", "y", false),
         {"x"}, nullptr, true},
        {"Ollama's error line", "ollama", "{\"error\":\"model not found\"}\n", {},
         R"(Ollama API Error: {"error":"model not found"})", true},
        {"a last line without its line feed", "gemini", "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"z\"}]}}]}",
         {"z"}, nullptr, false},
        {"a broken event", "openai", "data: {\"choices\":\n", {}, "error decoding response body", true},
    };
    for (const auto& c : cases) {
        // With no cuts, the end and the bytes after it arrive in the same feed, so the decoder has
        // to stop in the middle of its input.
        auto got = decode(c.provider, c.body, {});
        EXPECT_EQ(got.deltas, c.deltas) << c.what;
        EXPECT_EQ(got.ended, c.ended) << c.what;
        if (c.error) {
            ASSERT_TRUE(got.error) << c.what;
            // Only the start is compared, which leaves room for further detail after the expected
            // text.
            EXPECT_TRUE(got.error->starts_with(c.error)) << c.what << ": " << *got.error;
        } else {
            EXPECT_FALSE(got.error) << c.what << ": " << *got.error;
        }
    }
}

// Member order matters: `fake_` must exist before `endpoints_` takes its URL, and is destroyed
// after it. gtest builds a new fixture for each test, so scripted replies and recorded requests
// don't carry over.
class ProviderStreamTest : public ::testing::Test {
protected:
    ProviderStreamTest() : endpoints_(fake_.base_url()) { state_->http.chat_timeout_s = 5; }

    LlmConfig config(std::string provider) {
        LlmConfig c;
        c.provider = std::move(provider);
        c.model = "m";
        // The failing-stream test repeats this exact key inside a provider error and expects it
        // masked, so change both together.
        c.api_key = "sk-stream-0123456789";
        c.base_url = fake_.base_url();
        return c;
    }

    LlmProviderFake fake_;
    fakes::ScopedLlmEndpoints endpoints_;
    std::shared_ptr<LlmState> state_ = LlmState::with_config(LlmConfig{});
};

TEST_F(ProviderStreamTest, EachProviderStreamsItsPiecesInOrder) {
    const std::string answer = "SELECT région, SUM(x) AS total FROM sales GROUP BY 1 -- ✓";
    fake_.set_default_answer(answer);
    for (const char* provider : {"openai", "anthropic", "gemini", "ollama"}) {
        std::vector<std::string> deltas;
        auto got = llm_provider_call(*state_, config(provider), "S", std::vector<ChatMessage>{{"user", "q"}}, "generate_sql",
                                     256, false, [&](std::string_view d) { deltas.emplace_back(d); });
        ASSERT_TRUE(got) << provider << ": " << got.error().message();
        EXPECT_EQ(*got, answer) << provider;
        // More than three deltas shows that the answer really came in parts; a single delta
        // holding everything would pass the other checks.
        EXPECT_GT(deltas.size(), 3u) << provider;
        EXPECT_EQ(joined(deltas), answer) << provider;
    }
    const auto sent = fake_.requests();
    // One request per provider, in loop order, so the indexes below stand for openai, anthropic,
    // gemini and ollama. The fatal check also guards that indexing.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_NE(sent[0].body.find(R"("stream":true)"), std::string::npos);
    EXPECT_NE(sent[1].body.find(R"("stream":true)"), std::string::npos);
    // Gemini is asked to stream through the method name in the path, where the other three set a
    // flag in the body.
    EXPECT_NE(sent[2].path.find(":streamGenerateContent"), std::string::npos);
    EXPECT_NE(sent[3].body.find(R"("stream":true)"), std::string::npos);
}

TEST_F(ProviderStreamTest, AServerThatIgnoresStreamingStillAnswers) {
    // The reply is a complete, unstreamed body although the call passes a sink.
    fake_.on({.provider = "openai"}, LlmReply::raw(200, fakes::llm_reply_body("openai", "SELECT 9")));
    std::vector<std::string> deltas;
    auto got = llm_provider_call(*state_, config("openai"), "S", std::vector<ChatMessage>{{"user", "q"}}, "generate_sql",
                                 256, false, [&](std::string_view d) { deltas.emplace_back(d); });
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "SELECT 9");
    // The whole answer still reaches the sink, as one delta, so a caller that listens only there
    // misses nothing.
    EXPECT_EQ(deltas, std::vector<std::string>{"SELECT 9"});
}

TEST_F(ProviderStreamTest, AStreamThatFailsGivesTheProvidersErrorWithTheKeyHidden) {
    // The status is already 200 when the error arrives, so only the event itself can tell of the
    // failure. `call` counts from 0 and gives the two requests of this test different replies.
    fake_.on({.provider = "openai", .call = 0},
             LlmReply::raw(200,
                           fakes::llm_stream_event("openai", "SEL", false) +
                               "data: {\"error\":{\"message\":\"bad key sk-stream-0123456789\"}}\n\n",
                           "text/event-stream"));
    fake_.on({.provider = "openai", .call = 1}, LlmReply::raw(429, R"({"error":{"message":"slow down"}})"));
    std::vector<std::string> deltas;
    auto sink = [&](std::string_view d) { deltas.emplace_back(d); };
    auto failed = llm_provider_call(*state_, config("openai"), "S", std::vector<ChatMessage>{{"user", "q"}},
                                    "generate_sql", 256, false, sink);
    ASSERT_FALSE(failed);
    // The key becomes eight asterisks whatever its own length here (20 characters), and the rest
    // of the provider's JSON stays as sent. A second attempt would have met the "slow down" reply
    // instead.
    EXPECT_EQ(failed.error().message(), R"(OpenAI API Error: {"error":{"message":"bad key ********"}})");
    // Text passed on before the failure is not taken back, so a caller may hold a partial answer
    // along with an error.
    EXPECT_EQ(deltas, std::vector<std::string>{"SEL"});
    // A refusal before any stream is the provider's error body, as unstreamed.
    auto refused = llm_provider_call(*state_, config("openai"), "S", std::vector<ChatMessage>{{"user", "q"}},
                                     "generate_sql", 256, false, sink);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), R"(OpenAI API Error: {"error":{"message":"slow down"}})");
}

}  // namespace
}  // namespace korvu::llm
