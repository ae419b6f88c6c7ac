/*
 * Carries one chat exchange with a model provider, from request building to the answer text.
 * llm_provider_call answers the embedded provider itself; for the others it builds a request in
 * the provider's format, sends it, and reads either one JSON body or a stream. While streaming,
 * StreamDecoder gathers lines from arbitrary chunks, passes text pieces to the caller's sink and
 * remembers the end or an error. Error texts that may quote a provider or the transport go through
 * provider_error_text, which masks the key, before they are returned.
 */
#include "app/llm/provider.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/llm/schemas.hpp"
#include "app/state/llm_state.hpp"
#include "app/util/redaction.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"

namespace korvu::llm {

namespace {

//! Bodies bigger than this are no answer a model gives; the cap keeps a
//! misbehaving endpoint from filling memory.
constexpr std::uint64_t kMaxAnswerBytes = 64ull << 20;

// Every other role, "system" included, is sent as the user's.
bool is_assistant(std::string_view role) { return role == "assistant" || role == "ai"; }

// Message list for the Ollama and OpenAI formats, where the system text is the first message; the
// other two formats carry it in a field of its own.
Json chat_list(std::string_view system, std::span<const ChatMessage> messages) {
    Json list = Json::array();
    list.push_back(Json{{"role", "system"}, {"content", std::string(system)}});
    for (const auto& m : messages)
        list.push_back(Json{{"role", is_assistant(m.role) ? "assistant" : "user"}, {"content", m.content}});
    return list;
}

bool starts_with_any(const std::string& s, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (s.starts_with(p)) return true;
    return false;
}

// Null means that the provider has no override, and hosted_base_url then goes straight to the
// public host.
const char* override_variable(std::string_view provider) {
    if (provider == "openai") return "KORVUDB_OPENAI_ENDPOINT";
    if (provider == "anthropic") return "KORVUDB_ANTHROPIC_ENDPOINT";
    if (provider == "gemini") return "KORVUDB_GEMINI_ENDPOINT";
    return nullptr;
}

const char* public_host(std::string_view provider) {
    if (provider == "openai") return "https://api.openai.com";
    if (provider == "anthropic") return "https://api.anthropic.com";
    return "https://generativelanguage.googleapis.com";
}

// step and first accept null and return null for a missing key, a wrong type or an empty array.
// Lookups can therefore be nested without checks between them: with "choices": [] first gives
// null, and each outer step hands it on.
const Json* step(const Json* at, const char* key) {
    if (!at || !at->is_object()) return nullptr;
    auto it = at->find(key);
    return it == at->end() ? nullptr : &*it;
}
const Json* first(const Json* at) {
    if (!at || !at->is_array() || at->empty()) return nullptr;
    return &(*at)[0];
}

// Any name besides the first two is labelled Gemini, so callers must deal with Ollama beforehand.
const char* hosted_label(std::string_view provider) {
    return provider == "openai" ? "OpenAI" : provider == "anthropic" ? "Anthropic" : "Gemini";
}

//! The error a provider put in its stream, or none: `{"error": ...}` from
//! OpenAI, Gemini and Ollama, `{"type":"error"}` from Anthropic.
std::optional<std::string> stream_error(const Json& event) {
    if (!event.is_object()) return std::nullopt;
    if (event.contains("error") || event.value("type", Json()) == "error") return event.dump();
    return std::nullopt;
}

//! The answer text one streamed event adds at the provider's path.
const Json* stream_delta(std::string_view provider, const Json& event) {
    // Streamed OpenAI events keep their text under "delta", whole answers under "message";
    // answer_text has the matching paths for whole bodies.
    if (provider == "openai") return step(step(first(step(&event, "choices")), "delta"), "content");
    if (provider == "anthropic") return step(step(&event, "delta"), "text");
    if (provider == "gemini") return step(first(step(step(first(step(&event, "candidates")), "content"), "parts")), "text");
    return step(step(&event, "message"), "content");
}

}  // namespace

// Chunks may break anywhere, even inside a character, so only complete lines are decoded and the
// rest waits in `pending_`. After "data: {" nothing is decoded until a later chunk brings the line
// feed. Returns false once the stream has ended, and further bytes are then ignored.
bool StreamDecoder::feed(std::string_view bytes, const DeltaSink& sink) {
    if (ended_) return false;
    pending_.append(bytes);
    std::size_t from = 0;
    for (;;) {
        const auto nl = pending_.find('\n', from);
        if (nl == std::string::npos) break;
        // The line is a view into `pending_`, which must not change until the call returns.
        line(std::string_view(pending_).substr(from, nl - from), sink);
        from = nl + 1;
        if (ended_) break;
    }
    // Removing the decoded lines once, after the loop, keeps those views valid and avoids moving
    // the remainder for each line.
    pending_.erase(0, from);
    return !ended_;
}

// Decodes a last line that came without a line feed. To be called when the transfer is over, since
// a partial line would be taken for a whole one.
void StreamDecoder::finish(const DeltaSink& sink) {
    if (!ended_ && !pending_.empty()) line(pending_, sink);
    pending_.clear();
}

void StreamDecoder::line(std::string_view text, const DeltaSink& sink) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.empty()) return;
    // Ollama sends one bare JSON document per line, the others server-sent events with a "data:"
    // prefix.
    if (provider_ == "ollama") return payload(text, sink);
    // Event names, ids and ":" comments carry nothing the payload does not.
    if (!text.starts_with("data:")) return;
    text.remove_prefix(5);
    // At most one blank belongs to the prefix; further ones are part of the payload.
    if (text.starts_with(' ')) text.remove_prefix(1);
    payload(text, sink);
}

void StreamDecoder::payload(std::string_view text, const DeltaSink& sink) {
    // This marker is not JSON and has to be caught before parsing, or a normal end would be
    // reported as a decoding error.
    if (text == "[DONE]") {
        ended_ = true;
        return;
    }
    auto event = parse_outside_json(text);
    // An unreadable event ends the stream with an error; text already passed to the sink is not
    // taken back.
    if (!event) {
        error_ = fmt::format("error decoding response body: {}", event.error().message());
        ended_ = true;
        return;
    }
    if (auto failed = stream_error(*event)) {
        error_ = provider_ == "ollama" ? fmt::format("Ollama API Error: {}", *failed)
                                       : fmt::format("{} API Error: {}", hosted_label(provider_), *failed);
        ended_ = true;
        return;
    }
    // Events without text, such as a role announcement or usage figures, have no string at this
    // path and add nothing.
    if (const Json* delta = stream_delta(provider_, *event); delta && delta->is_string()) {
        const auto& piece = delta->get_ref<const std::string&>();
        if (!piece.empty()) {
            text_ += piece;
            if (sink) sink(piece);
        }
    }
    // Tested after the delta, so text in the closing event is still kept. Gemini has no closing
    // event here; its stream normally ends when the connection does.
    if ((provider_ == "ollama" && event->value("done", false) == true) ||
        (provider_ == "anthropic" && event->value("type", Json()) == "message_stop"))
        ended_ = true;
}

std::string mask_api_key(std::string_view text, std::string_view key) {
    // An empty key is found at every position without moving `pos` forward, so the loop below
    // would never finish.
    if (key.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        auto hit = text.find(key, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(kKeyMask);
        // The search goes on behind the match, so the inserted mask is never searched itself.
        pos = hit + key.size();
    }
    out.append(text.substr(pos));
    return out;
}

// The exact key is masked first, while the text is still unaltered; a redaction that changed part
// of it would keep the key from matching.
std::string provider_error_text(std::string_view text, std::string_view key) {
    return redact_secrets(mask_api_key(text, key));
}

// The gpt names may stand anywhere in the model name, the "o" names only at its start: "my-gpt-4o"
// is accepted, "my-o3" is not.
bool supports_strict_json_schema(std::string_view model) {
    std::string m = unicode_lower(model);
    return m.find("gpt-4o") != std::string::npos || m.find("gpt-4.1") != std::string::npos ||
           starts_with_any(m, {"o1", "o3"});
}

// Differs from the strict-schema test by "o4": such a model gets no temperature, yet is not
// offered a strict schema on account of that prefix.
bool refuses_temperature(std::string_view model) { return starts_with_any(unicode_lower(model), {"o1", "o3", "o4"}); }

std::string hosted_base_url(std::string_view provider) {
    const char* var = override_variable(provider);
    if (var) {
        // A variable that is set but empty counts as not set.
        if (const char* v = std::getenv(var); v && *v) {
            std::string base(v);
            while (!base.empty() && base.back() == '/') base.pop_back();
            // OpenAI-compatible servers document their base with the version
            // segment that the request paths add again: "/v1" would become
            // "/v1/v1/chat/completions".
            const std::string_view version = provider == "gemini" ? "/v1beta" : "/v1";
            // Works only because trailing slashes are already gone: "host/v1/" becomes "host/v1"
            // and then "host".
            if (base.ends_with(version)) base.resize(base.size() - version.size());
            return base;
        }
    }
    return public_host(provider);
}

// Fills in address, headers and body for the configured provider without sending anything.
// `json_mode` affects the OpenAI and Gemini bodies only, and `max_tokens` is written only into the
// Anthropic body.
Result<http::Request> build_chat_request(const LlmConfig& config, std::string_view system,
                                         std::span<const ChatMessage> messages, std::string_view operation,
                                         std::uint32_t max_tokens, bool json_mode, const LlmHttpSettings& limits,
                                         bool stream) {
    http::Request r;
    r.method = "POST";
    r.connect_timeout_s = limits.connect_timeout_s;
    r.total_timeout_s = limits.chat_timeout_s;
    r.max_body_bytes = kMaxAnswerBytes;
    Json body = Json::object();
    const std::string& p = config.provider;
    if (p == "ollama") {
        r.url = config.base_url + "/api/chat";
        r.credential_headers.clear();
        body["model"] = config.model;
        body["messages"] = chat_list(system, messages);
        body["stream"] = stream;
    } else if (p == "openai") {
        r.url = hosted_base_url(p) + "/v1/chat/completions";
        r.headers.emplace_back("Authorization", "Bearer " + config.api_key);
        r.credential_headers = {"authorization"};
        body["model"] = config.model;
        body["messages"] = chat_list(system, messages);
        if (!refuses_temperature(config.model)) body["temperature"] = 0.0;
        if (json_mode) {
            auto schema = build_output_json_schema(operation);
            // All three conditions must hold: the operation has a schema, the model is known to
            // take strict ones, and the schema fits the strict rules. Otherwise the request asks
            // for any JSON object, and its shape is not enforced by the provider.
            if (schema && supports_strict_json_schema(config.model) && is_strict_compatible_schema(*schema)) {
                Json format = Json::object();
                format["name"] = fmt::format("korvudb_{}_contract", operation);
                format["strict"] = true;
                format["schema"] = std::move(*schema);
                body["response_format"] = Json{{"type", "json_schema"}, {"json_schema", std::move(format)}};
            } else {
                body["response_format"] = Json{{"type", "json_object"}};
            }
        }
        if (stream) body["stream"] = true;
    } else if (p == "anthropic") {
        r.url = hosted_base_url(p) + "/v1/messages";
        r.headers.emplace_back("x-api-key", config.api_key);
        r.headers.emplace_back("anthropic-version", "2023-06-01");
        r.credential_headers = {"x-api-key"};
        body["model"] = config.model;
        body["max_tokens"] = max_tokens;
        body["system"] = std::string(system);
        Json list = Json::array();
        for (const auto& m : messages)
            list.push_back(Json{{"role", is_assistant(m.role) ? "assistant" : "user"}, {"content", m.content}});
        // The system text is not in this list; it went into the "system" field above.
        body["messages"] = std::move(list);
        if (stream) body["stream"] = true;
    } else if (p == "gemini") {
        // The model name is one path segment: "/", "?" or "#" in it must not
        // reach another path or the query.
        r.url = fmt::format("{}/v1beta/models/{}:{}", hosted_base_url(p), http::uri_encode(config.model, false),
                            stream ? "streamGenerateContent?alt=sse" : "generateContent");
        r.headers.emplace_back("x-goog-api-key", config.api_key);
        r.credential_headers = {"x-goog-api-key"};
        body["systemInstruction"] = Json{{"parts", Json::array({Json{{"text", std::string(system)}}})}};
        Json contents = Json::array();
        // Gemini calls the assistant's side "model".
        for (const auto& m : messages)
            contents.push_back(Json{{"role", is_assistant(m.role) ? "model" : "user"},
                                    {"parts", Json::array({Json{{"text", m.content}}})}});
        body["contents"] = std::move(contents);
        if (json_mode) {
            Json generation = Json::object();
            generation["responseMimeType"] = "application/json";
            if (auto schema = build_output_json_schema(operation)) {
                // The additional-properties keys are removed before the schema is sent as Gemini's
                // responseSchema; the OpenAI branch sends its schema with them.
                strip_additional_properties(*schema);
                generation["responseSchema"] = std::move(*schema);
            }
            body["generationConfig"] = std::move(generation);
        }
    } else {
        // "local_embedded" would end here too, which is why llm_provider_call answers it before
        // building a request.
        return fail("Unknown provider");
    }
    r.headers.emplace_back("content-type", "application/json");
    r.body = to_json_text(body);
    return r;
}

// Takes the first choice, content block or part only. A missing path or a non-string value gives
// an empty string, so an empty answer and an unexpected body look the same to the caller.
std::string answer_text(std::string_view provider, const Json& body) {
    const Json* at = nullptr;
    if (provider == "ollama") at = step(step(&body, "message"), "content");
    else if (provider == "openai") at = step(step(first(step(&body, "choices")), "message"), "content");
    else if (provider == "anthropic") at = step(first(step(&body, "content")), "text");
    else if (provider == "gemini")
        at = step(first(step(step(first(step(&body, "candidates")), "content"), "parts")), "text");
    if (!at || !at->is_string()) return {};
    return at->get<std::string>();
}

std::string offline_stub_answer(std::string_view model) {
    return fmt::format("Offline stub (model `{}`).\n```sql\nSELECT * FROM employees LIMIT 10;\n```\n[CHART_TYPE: table]",
                       model);
}

Result<std::string> llm_provider_call(const LlmState& state, const LlmConfig& config, std::string_view system,
                                      std::span<const ChatMessage> messages, std::string_view operation,
                                      std::uint32_t max_tokens, bool json_mode, const DeltaSink& on_delta,
                                      const StopSignal* stop) {
    // Checked before any work, so a call that is already stopped sends nothing.
    if (stop && stop->raised()) return fail(std::string(kLlmCallStopped));
    if (config.provider == "local_embedded") {
        if (stop) {
            // Waits the same second as the sleep below, but a raised signal ends it early.
            if (stop->wait_for(std::chrono::seconds(1))) return fail(std::string(kLlmCallStopped));
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        std::string stub = offline_stub_answer(config.model);
        // The sink gets the stub in one piece, so streaming callers need no separate case for this
        // provider.
        if (on_delta) on_delta(stub);
        return stub;
    }
    // The presence of a sink decides on streaming; it sets both the request body and the way the
    // response is read.
    const bool streamed = static_cast<bool>(on_delta);
    auto request =
        KORVU_TRY(build_chat_request(config, system, messages, operation, max_tokens, json_mode, state.http, streamed));
    request.stop = stop;
    const bool hosted = config.provider != "ollama";
    // Ollama requests carry no key, so there is none to mask and the string stays empty.
    const std::string key = hosted ? config.api_key : std::string();
    if (hosted) {
        // Runs before http::perform, so an address refused here never receives the key.
        if (auto ok = http::check_endpoint(request.url); !ok)
            return fail(provider_error_text(ok.error().message(), key));
    }
    StreamDecoder decoder(config.provider);
    // An error answer is one JSON body, not a stream: the first bytes are kept
    // for its message.
    constexpr std::size_t kKeptErrorBytes = 64 * 1024;
    std::string kept;
    // Left empty without streaming; the answer is then read from the response body.
    http::BodySink sink;
    // The lambda refers to locals of this function, so it is usable only for the duration of the
    // http::perform call.
    if (streamed)
        sink = [&](const char* data, std::size_t size) {
            // Appends no more than the room left: with 65,530 bytes kept, a chunk of 100 adds 6.
            // The decoder still gets the whole chunk.
            if (kept.size() < kKeptErrorBytes) kept.append(data, std::min(size, kKeptErrorBytes - kept.size()));
            decoder.feed(std::string_view(data, size), on_delta);
            // Reading on after the end would only wait for the server to close.
            return !decoder.ended();
        };
    auto response = http::perform(request, sink);
    // A stop by the caller is told apart first, so that text received before it is not returned as
    // a finished answer.
    if (!response && response.error().stopped) return fail(std::string(kLlmCallStopped));
    // When the sink returns false at the end of the stream, the transfer counts as failed although
    // the answer is complete. This case must come before the general failure below.
    if (streamed && decoder.ended() && !response) {
        // Stopped by the sink at the stream's end, not cut off.
        if (decoder.error()) return fail(provider_error_text(*decoder.error(), key));
        return decoder.text();
    }
    if (!response) return fail(provider_error_text(response.error().message, key));
    // The sink consumed the bytes, so the kept ones take the body's place for the error message
    // and the whole-body case below.
    if (streamed) response->body = std::move(kept);
    if (response->status < 200 || response->status > 299) {
        if (config.provider == "ollama")
            return fail(fmt::format("Ollama API Error: {} {}", response->status, http::reason_phrase(response->status)));
        return fail(provider_error_text(fmt::format("{} API Error: {}", hosted_label(config.provider), response->body), key));
    }
    if (streamed) {
        // Must precede the error test, because an unterminated last line may itself hold the
        // error.
        decoder.finish(on_delta);
        if (decoder.error()) return fail(provider_error_text(*decoder.error(), key));
        // A compatible server that ignores "stream" answers one whole body.
        if (decoder.text().empty() && !decoder.ended()) {
            if (auto whole = parse_outside_json(response->body)) {
                std::string text = answer_text(config.provider, *whole);
                if (!text.empty()) on_delta(text);
                return text;
            }
        }
        return decoder.text();
    }
    auto decoded = parse_outside_json(response->body);
    if (!decoded)
        return fail(provider_error_text(fmt::format("error decoding response body: {}", decoded.error().message()), key));
    return answer_text(config.provider, *decoded);
}

}  // namespace korvu::llm
