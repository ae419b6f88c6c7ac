#pragma once
// A stand-in for the four LLM providers on one loopback port, in process:
//
//   POST /v1/chat/completions              OpenAI chat        GET /v1/models   OpenAI or Anthropic listing
//   POST /v1/messages                      Anthropic messages    (Anthropic when the request has x-api-key)
//   POST /v1beta/models/<m>:generateContent Gemini             GET /v1beta/models Gemini listing
//   POST /api/chat                         Ollama chat        GET /api/tags    Ollama listing
//
// Point the hosted providers at it with `ScopedLlmEndpoints` (sets
// KORVUDB_OPENAI_ENDPOINT, _ANTHROPIC_ and _GEMINI_ for its lifetime) and
// Ollama with `base_url = fake.base_url()`.
//
// Every chat answers `default_answer()` in the provider's own reply shape
// unless a rule matches. Rules are tried in the order added; the first whose
// provider, kind, model and call index match gives the reply:
//
//   fake.on({.provider = "openai", .model = "gpt-4o-mini"}, Reply::text_error(500, "down"));
//   fake.on({.call = 1}, Reply::answer("second answer").after(200));
//   fake.on({.kind = Kind::Listing, .provider = "gemini"}, Reply::raw(200, R"({"models":[]})"));
//   fake.on({}, Reply::hang());             // never answers (until the fake is destroyed)
//   fake.on({}, Reply::echo_key(401));      // the request's key, twice, in the error body
//
// A chat request that asks to stream ("stream": true, or Gemini's
// streamGenerateContent) gets its answer in the provider's streamed form:
// server-sent events (OpenAI's end with "data: [DONE]") or, for Ollama, JSON
// lines, cut into pieces of a few characters. `set_stream_timing` holds back
// the first piece (and a whole unstreamed answer) and spaces the pieces out,
// as a model's first token and its writing speed would.
//
// The call index counts chat requests per provider from 0. Like OpenAI, the
// fake refuses with 400 a "temperature" sent to an o1/o3/o4 model and a strict
// json_schema whose objects are not all closed and fully required.
// Every request is recorded (`requests()`), bodies and headers as received.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.hpp"

namespace korvu::fakes {

enum class LlmRequestKind { Chat, Listing };

struct LlmReply {
    enum class Body { AnswerText, Raw, EchoKey, Hang };
    Body body = Body::AnswerText;
    int status = 200;
    std::string text;  //!< the answer text (AnswerText) or the whole body (Raw)
    std::string content_type = "application/json";
    int delay_ms = 0;

    //! A 2xx chat reply whose answer path holds `answer`.
    static LlmReply answer(std::string answer);
    static LlmReply raw(int status, std::string body, std::string content_type = "application/json");
    static LlmReply text_error(int code, std::string body) { return raw(code, std::move(body), "text/plain"); }
    //! An error body that repeats the request's key twice.
    static LlmReply echo_key(int status);
    //! Never answers while the fake lives.
    static LlmReply hang();
    LlmReply after(int ms) && {
        delay_ms = ms;
        return std::move(*this);
    }
};

struct LlmMatch {
    std::optional<LlmRequestKind> kind;  //!< none: chat and listing
    std::string provider;                //!< "openai", "anthropic", "gemini", "ollama"; empty: any
    std::string model;                   //!< empty: any (chat requests only carry one)
    int call = -1;                       //!< the provider's chat call index; -1: any
    std::string contains;                //!< the request body holds this text; empty: any
    std::vector<std::string> also_contains;  //!< and each of these
};

struct LlmRecordedRequest {
    std::string provider;
    LlmRequestKind kind;
    std::string method;
    std::string path;
    std::string model;
    std::string body;
    std::multimap<std::string, std::string> headers;  //!< names lower-cased
    std::string header(const std::string& name) const;
};

class LlmProviderFake {
public:
    using Kind = LlmRequestKind;
    using Reply = LlmReply;

    LlmProviderFake();
    ~LlmProviderFake();

    std::string base_url() const { return server_.base_url(); }
    int port() const { return server_.port(); }

    void on(LlmMatch match, LlmReply reply);
    void set_default_answer(std::string text);
    //! Every chat answer waits `first_token_ms` before its first piece, and a
    //! streamed one `piece_ms` between pieces.
    void set_stream_timing(int first_token_ms, int piece_ms);
    std::string default_answer() const;

    std::vector<LlmRecordedRequest> requests() const;
    //! Chat requests so far, of one provider or all (empty).
    int chat_count(const std::string& provider = {}) const;
    void clear_requests();

private:
    void serve(const httplib::Request& req, httplib::Response& res, const std::string& provider, Kind kind);

    mutable std::mutex mu_;
    std::vector<std::pair<LlmMatch, LlmReply>> rules_;
    std::string default_answer_ = "SELECT 1";
    int first_token_ms_ = 0;
    int piece_ms_ = 0;
    std::vector<LlmRecordedRequest> requests_;
    std::map<std::string, int> chat_calls_;
    std::atomic<bool> stopping_{false};
    LoopbackServer server_;
};

//! The answer body of each provider's reply shape around `text`.
std::string llm_reply_body(const std::string& provider, const std::string& text);
//! One event (or, for Ollama, one line) of that body; `last` closes the stream.
std::string llm_stream_event(const std::string& provider, const std::string& piece, bool last);
//! A listing body of each provider's shape with these names.
std::string llm_listing_body(const std::string& provider, const std::vector<std::string>& names);

//! Sets the three hosted-provider endpoint variables to `base` and restores
//! what they were on destruction.
class ScopedLlmEndpoints {
public:
    explicit ScopedLlmEndpoints(const std::string& base);
    ~ScopedLlmEndpoints();
    ScopedLlmEndpoints(const ScopedLlmEndpoints&) = delete;
    ScopedLlmEndpoints& operator=(const ScopedLlmEndpoints&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace korvu::fakes
