#pragma once
// One request to one model of the configured provider: OpenAI chat
// completions, Anthropic messages, Gemini generateContent, a local Ollama
// service, or the labelled offline stub "local_embedded". No retry and no
// fallback here; `call_llm` decides on the error text it gets back.
//
// The hosted providers are reached at their public hosts unless
// KORVUDB_OPENAI_ENDPOINT, KORVUDB_ANTHROPIC_ENDPOINT or
// KORVUDB_GEMINI_ENDPOINT names another base (read on every request, https or
// loopback http only). Every error text has the key masked, then passes the
// secret redaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/records/llm_forms.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"

namespace korvu {
class StopSignal;
struct LlmState;
struct LlmHttpSettings;
}  // namespace korvu

namespace korvu::llm {

inline constexpr std::string_view kKeyMask = "********";

//! Every occurrence of `key` in `text` replaced by "********" (none when the key is empty).
std::string mask_api_key(std::string_view text, std::string_view key);
//! Masked, then redacted: the form in which provider errors leave this layer.
std::string provider_error_text(std::string_view text, std::string_view key);

//! OpenAI models that take a strict JSON-schema answer format: names holding
//! "gpt-4o" or "gpt-4.1", or starting "o1" or "o3" (lower-cased).
bool supports_strict_json_schema(std::string_view model);
//! Reasoning models refuse a "temperature": names starting "o1", "o3" or "o4".
bool refuses_temperature(std::string_view model);

//! The base URL of a hosted provider ("openai", "anthropic", "gemini"): its
//! override variable when set (trailing "/" and the version segment the
//! request paths add, "/v1" or Gemini's "/v1beta", dropped), else the public host.
std::string hosted_base_url(std::string_view provider);

//! The HTTP request of one chat call, built without sending: URL, headers and
//! the compact body in its fixed key order. Fails "Unknown provider" for a
//! provider outside the four that send requests. `stream` asks for the
//! provider's own streamed form (server-sent events; lines of JSON for Ollama).
Result<http::Request> build_chat_request(const LlmConfig& config, std::string_view system,
                                         std::span<const ChatMessage> messages, std::string_view operation,
                                         std::uint32_t max_tokens, bool json_mode, const LlmHttpSettings& limits,
                                         bool stream = false);

//! Receives each piece of answer text in the order the provider wrote it.
using DeltaSink = std::function<void(std::string_view delta)>;

//! Reads a streamed answer from body bytes as they arrive, in any pieces: a
//! line (and so a character) split between two reads is joined before it is
//! decoded. OpenAI, Anthropic and Gemini write server-sent events (`data:`
//! lines; OpenAI ends with `data: [DONE]`, Anthropic with `message_stop`);
//! Ollama writes one JSON object a line and ends with `"done":true`. An error
//! object in the stream ends it with that error.
class StreamDecoder {
public:
    explicit StreamDecoder(std::string provider) : provider_(std::move(provider)) {}
    //! Takes the next bytes; false once the stream has ended or failed.
    bool feed(std::string_view bytes, const DeltaSink& sink);
    //! Decodes a last line that came without its line feed.
    void finish(const DeltaSink& sink);
    bool ended() const { return ended_; }
    const std::optional<std::string>& error() const { return error_; }
    //! Every delta so far, joined.
    const std::string& text() const { return text_; }

private:
    void line(std::string_view line, const DeltaSink& sink);
    void payload(std::string_view payload, const DeltaSink& sink);

    std::string provider_;
    std::string pending_;
    std::string text_;
    std::optional<std::string> error_;
    bool ended_ = false;
};

//! The answer text at the provider's path of a decoded 2xx body; empty when
//! the path is missing or ends in something other than a string.
std::string answer_text(std::string_view provider, const Json& body);

//! The error of a call whose stop signal was raised. It holds the page's
//! words for a stopped run, so the page files it as a cancellation.
inline constexpr std::string_view kLlmCallStopped = "Model call stopped: query was cancelled";

//! Sends one chat request for `config.model` and gives the answer text or the
//! error text. "local_embedded" answers its stub after one second. With
//! `on_delta` the provider is asked to stream and each piece is passed on as
//! it arrives; the answer is still the whole text. A raised `stop` ends the
//! request where it stands (the stub's pause too) with kLlmCallStopped.
Result<std::string> llm_provider_call(const LlmState& state, const LlmConfig& config, std::string_view system,
                                      std::span<const ChatMessage> messages, std::string_view operation,
                                      std::uint32_t max_tokens, bool json_mode, const DeltaSink& on_delta = nullptr,
                                      const StopSignal* stop = nullptr);

//! The stub answer of "local_embedded".
std::string offline_stub_answer(std::string_view model);

}  // namespace korvu::llm
