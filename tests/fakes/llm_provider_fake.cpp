/*
 * Answers chat and model-listing requests in the wire formats of four LLM providers. The routes
 * all lead to serve(), which records the request, picks the first rule added with on() that
 * matches, and then waits, refuses, streams or sends a whole body. mu_ guards the rules, the
 * records, the counters and the defaults; serve() copies what it needs under it and does its
 * waiting unlocked. stopping_ ends the waits when the fake is destroyed.
 */
#include "llm_provider_fake.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

namespace korvu::fakes {

namespace {

using nlohmann::ordered_json;

// std::tolower is undefined for negative values, hence the unsigned char parameter.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The first of these headers that is present decides, even if its value is empty. Without any of
// them the key is an empty string.
std::string key_of(const httplib::Request& req) {
    if (req.has_header("x-api-key")) return req.get_header_value("x-api-key");
    if (req.has_header("x-goog-api-key")) return req.get_header_value("x-goog-api-key");
    auto auth = req.get_header_value("Authorization");
    if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
    return {};
}

// What OpenAI refuses of a well-formed request: sampling settings on its
// reasoning models, and a strict schema that leaves an object open or a
// property optional.
bool strict_schema_ok(const ordered_json& s) {
    // Lists such as those under "anyOf" are walked element by element, so a bad schema nested in
    // one is found as well.
    if (s.is_array()) {
        for (const auto& e : s)
            if (!strict_schema_ok(e)) return false;
        return true;
    }
    if (!s.is_object()) return true;
    if (s.value("type", ordered_json()) == "object") {
        // An absent additionalProperties counts as true, so an object that does not mention it is
        // refused.
        if (s.value("additionalProperties", ordered_json(true)) != false) return false;
        auto props = s.value("properties", ordered_json::object());
        auto req = s.value("required", ordered_json::array());
        // Each property must also be listed in "required": {"a": {}} under "properties" with no
        // "required" list is refused.
        for (const auto& [name, _] : props.items())
            if (std::find(req.begin(), req.end(), ordered_json(name)) == req.end()) return false;
    }
    // Descends into every value, not only into "properties", so objects under "items" or "$defs"
    // are held to the same rules.
    for (const auto& [_, v] : s.items())
        if (!strict_schema_ok(v)) return false;
    return true;
}

// Returns the error body to send with a 400, or nullopt when the request may go on.
std::optional<std::string> openai_refusal(const ordered_json& body) {
    std::string model = lower(body.value("model", std::string()));
    // Matches at the start of the lowered name only, so "O3-mini" counts as a reasoning model and
    // "gpt-4o" does not.
    bool reasoning = model.rfind("o1", 0) == 0 || model.rfind("o3", 0) == 0 || model.rfind("o4", 0) == 0;
    if (reasoning && body.contains("temperature"))
        return R"({"error":{"message":"Unsupported parameter: 'temperature' is not supported with this model.","type":"invalid_request_error"}})";
    if (body.contains("response_format")) {
        const auto& rf = body["response_format"];
        if (rf.value("type", std::string()) == "json_schema") {
            const auto& js = rf.value("json_schema", ordered_json::object());
            if (js.value("strict", false) && !strict_schema_ok(js.value("schema", ordered_json::object())))
                return R"({"error":{"message":"Invalid schema for response_format: all properties must be required and additionalProperties false.","type":"invalid_request_error"}})";
        }
    }
    return std::nullopt;
}

//! The answer in pieces of a few characters, never inside one.
std::vector<std::string> pieces_of(const std::string& text) {
    constexpr int kCharsPerPiece = 6;
    std::vector<std::string> out;
    std::string piece;
    int chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        piece += text[i];
        // UTF-8 continuation bytes have the form 10xxxxxx, so a character ends where the next byte
        // is not one. For the two bytes C3 A9 nothing ends after C3, since A9 & C0 is 80.
        const bool ends_char = i + 1 == text.size() || (static_cast<unsigned char>(text[i + 1]) & 0xC0) != 0x80;
        // The counter goes up only at the end of a character: 13 ASCII letters give pieces of 6, 6
        // and 1.
        if (ends_char && ++chars == kCharsPerPiece) {
            out.push_back(std::move(piece));
            piece.clear();
            chars = 0;
        }
    }
    // Sends on the shorter remainder. An empty text yields no pieces at all, which the streaming
    // code in serve() allows for.
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

// Sleeps in steps of 5 ms so that a wait ends soon after stopping is set, however long it was
// meant to be. With 0 ms it returns at once.
void wait_ms(int ms, const std::atomic<bool>& stopping) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// Frames one piece the way the provider does: server-sent events for the first three, one JSON
// object per line otherwise. For openai and anthropic the closing event is added after the piece
// when last is set, and an empty piece adds no content event.
std::string llm_stream_event(const std::string& provider, const std::string& piece, bool last) {
    std::string out;
    if (provider == "openai") {
        if (!piece.empty()) {
            ordered_json j = {{"id", "chatcmpl-fake"},
                              {"object", "chat.completion.chunk"},
                              {"choices", ordered_json::array({{{"index", 0}, {"delta", {{"content", piece}}}, {"finish_reason", nullptr}}})}};
            out += "data: " + j.dump() + "\n\n";
        }
        if (last) out += "data: [DONE]\n\n";
    } else if (provider == "anthropic") {
        if (!piece.empty()) {
            ordered_json j = {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}};
            out += "event: content_block_delta\ndata: " + j.dump() + "\n\n";
        }
        if (last) out += "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
    } else if (provider == "gemini") {
        // This format has no closing event, so last makes no difference and the end of the
        // response marks the end of the answer.
        ordered_json j = {{"candidates", ordered_json::array({{{"content", {{"role", "model"}, {"parts", ordered_json::array({{{"text", piece}}})}}}}})}};
        out += "data: " + j.dump() + "\r\n\r\n";
    } else {
        // The end is a field of the line itself here, so even an empty last piece produces a line,
        // with "done" true.
        ordered_json j = {{"model", "fake"}, {"message", {{"role", "assistant"}, {"content", piece}}}, {"done", last}};
        out += j.dump() + "\n";
    }
    return out;
}

LlmReply LlmReply::answer(std::string answer) {
    LlmReply r;
    r.text = std::move(answer);
    return r;
}
LlmReply LlmReply::raw(int status, std::string body, std::string content_type) {
    LlmReply r;
    r.body = Body::Raw;
    r.status = status;
    r.text = std::move(body);
    r.content_type = std::move(content_type);
    return r;
}
LlmReply LlmReply::echo_key(int status) {
    LlmReply r;
    r.body = Body::EchoKey;
    r.status = status;
    return r;
}
LlmReply LlmReply::hang() {
    LlmReply r;
    r.body = Body::Hang;
    return r;
}

// serve() stores header names in lower case, so lowering the name here makes the lookup ignore
// case. An absent header gives an empty string.
std::string LlmRecordedRequest::header(const std::string& name) const {
    auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

// The whole answer in one body, for requests that do not stream. Any name other than the three
// tested gets the ollama shape.
std::string llm_reply_body(const std::string& provider, const std::string& text) {
    ordered_json j;
    if (provider == "openai")
        j = {{"id", "chatcmpl-fake"},
             {"object", "chat.completion"},
             {"choices", ordered_json::array({{{"index", 0},
                                               {"message", {{"role", "assistant"}, {"content", text}}},
                                               {"finish_reason", "stop"}}})}};
    else if (provider == "anthropic")
        j = {{"id", "msg_fake"},
             {"type", "message"},
             {"role", "assistant"},
             {"content", ordered_json::array({{{"type", "text"}, {"text", text}}})}};
    else if (provider == "gemini")
        j = {{"candidates",
              ordered_json::array({{{"content", {{"role", "model"}, {"parts", ordered_json::array({{{"text", text}}})}}}}})}};
    else
        j = {{"model", "fake"}, {"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}};
    return j.dump();
}

// openai and anthropic share {"data": [{"id": ...}]}; the others get {"models": [{"name": ...}]}.
std::string llm_listing_body(const std::string& provider, const std::vector<std::string>& names) {
    ordered_json list = ordered_json::array();
    for (const auto& n : names) {
        if (provider == "openai" || provider == "anthropic") list.push_back({{"id", n}, {"object", "model"}});
        else list.push_back({{"name", n}});
    }
    ordered_json j;
    if (provider == "openai" || provider == "anthropic") j = {{"data", list}};
    else j = {{"models", list}};
    return j.dump();
}

LlmProviderFake::LlmProviderFake() {
    auto& s = server_.server();
    s.Post("/v1/chat/completions", [this](const auto& req, auto& res) { serve(req, res, "openai", Kind::Chat); });
    s.Post("/v1/messages", [this](const auto& req, auto& res) { serve(req, res, "anthropic", Kind::Chat); });
    s.Post(R"(/v1beta/models/(.+):generateContent)",
           [this](const auto& req, auto& res) { serve(req, res, "gemini", Kind::Chat); });
    s.Post(R"(/v1beta/models/(.+):streamGenerateContent)",
           [this](const auto& req, auto& res) { serve(req, res, "gemini", Kind::Chat); });
    s.Post("/api/chat", [this](const auto& req, auto& res) { serve(req, res, "ollama", Kind::Chat); });
    // Two providers list their models under this same path, and the x-api-key header, which
    // anthropic clients send, tells them apart.
    s.Get("/v1/models", [this](const httplib::Request& req, auto& res) {
        serve(req, res, req.has_header("x-api-key") ? "anthropic" : "openai", Kind::Listing);
    });
    s.Get("/v1beta/models", [this](const auto& req, auto& res) { serve(req, res, "gemini", Kind::Listing); });
    s.Get("/api/tags", [this](const auto& req, auto& res) { serve(req, res, "ollama", Kind::Listing); });
    server_.start();
}

// Runs before the members are destroyed, so handlers still waiting see the flag and return; a
// hanging reply has no other way out.
LlmProviderFake::~LlmProviderFake() { stopping_ = true; }

// Rules are tried in the order they were added and the first match wins, so a specific rule must
// be added before a general one.
void LlmProviderFake::on(LlmMatch match, LlmReply reply) {
    std::lock_guard lock(mu_);
    rules_.emplace_back(std::move(match), std::move(reply));
}

// Applies to requests that arrive afterwards; a stream already under way keeps the timing serve()
// copied for it.
void LlmProviderFake::set_stream_timing(int first_token_ms, int piece_ms) {
    std::lock_guard lock(mu_);
    first_token_ms_ = first_token_ms;
    piece_ms_ = piece_ms;
}

void LlmProviderFake::set_default_answer(std::string text) {
    std::lock_guard lock(mu_);
    default_answer_ = std::move(text);
}

std::string LlmProviderFake::default_answer() const {
    std::lock_guard lock(mu_);
    return default_answer_;
}

std::vector<LlmRecordedRequest> LlmProviderFake::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

// An empty provider counts the chats of all providers. Listings are left out.
int LlmProviderFake::chat_count(const std::string& provider) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& r : requests_)
        if (r.kind == Kind::Chat && (provider.empty() || r.provider == provider)) ++n;
    return n;
}

// The per-provider call numbers start again at 0 too, so a rule bound to a call number can match
// once more. The rules themselves stay.
void LlmProviderFake::clear_requests() {
    std::lock_guard lock(mu_);
    requests_.clear();
    chat_calls_.clear();
}

void LlmProviderFake::serve(const httplib::Request& req, httplib::Response& res, const std::string& provider,
                            Kind kind) {
    LlmRecordedRequest rec{provider, kind, req.method, req.path, {}, req.body, {}};
    for (const auto& [k, v] : req.headers) rec.headers.emplace(lower(k), v);
    ordered_json body;
    if (kind == Kind::Chat) {
        // Text that is not JSON gives a discarded value instead of an exception. It is not an
        // object, so the model stays empty and the checks on the body are skipped.
        body = ordered_json::parse(req.body, nullptr, false);
        // Gemini names the model in the path, where the route pattern captured it; the others name
        // it in the body.
        if (provider == "gemini" && req.matches.size() > 1) rec.model = req.matches[1].str();
        else if (body.is_object()) rec.model = body.value("model", std::string());
    }

    LlmReply reply;
    bool matched = false;
    std::string answer;
    int first_token_ms = 0;
    int piece_ms = 0;
    {
        std::lock_guard lock(mu_);
        int index = -1;
        // Numbers the chats of each provider from 0, so the third one gets 2. A listing keeps -1
        // and can therefore never match a rule that asks for a call number.
        if (kind == Kind::Chat) index = chat_calls_[provider]++;
        // Recorded before any wait or refusal, so requests that hang or end in an error can be
        // seen by the test as well.
        requests_.push_back(rec);
        for (const auto& [m, r] : rules_) {
            // A condition left empty, or a negative call number, accepts anything; those that are
            // set must all hold.
            if (m.kind && *m.kind != kind) continue;
            if (!m.provider.empty() && m.provider != provider) continue;
            if (!m.model.empty() && m.model != rec.model) continue;
            if (m.call >= 0 && m.call != index) continue;
            if (!m.contains.empty() && req.body.find(m.contains) == std::string::npos) continue;
            // Every one of these texts must occur in the body; a single missing one rules the rule
            // out.
            if (std::any_of(m.also_contains.begin(), m.also_contains.end(),
                            [&](const std::string& t) { return req.body.find(t) == std::string::npos; }))
                continue;
            reply = r;
            matched = true;
            break;
        }
        // Copied while the lock is held, since the setters may change these values during the
        // waits below.
        answer = default_answer_;
        first_token_ms = first_token_ms_;
        piece_ms = piece_ms_;
    }

    // Waits without the lock, so other requests and the test's own calls go on meanwhile.
    if (reply.delay_ms > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delay_ms);
        while (!stopping_ && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Holds the request open until the fake is destroyed, and only then answers 503.
    if (matched && reply.body == LlmReply::Body::Hang) {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.status = 503;
        return;
    }

    // Checked ahead of the matched reply, so an openai request with unsupported settings gets this
    // 400 even when a rule would have answered it.
    if (kind == Kind::Chat && provider == "openai" && body.is_object()) {
        if (auto refusal = openai_refusal(body)) {
            res.status = 400;
            res.set_content(*refusal, "application/json");
            return;
        }
    }

    // Gemini asks for a stream through its path, the others through "stream": true in the body.
    const bool streamed = kind == Kind::Chat && ((body.is_object() && body.value("stream", false) == true) ||
                                                 req.path.find(":streamGenerateContent") != std::string::npos);
    // Only text answers are streamed. A raw or key-echoing reply goes out as one body further
    // down, even if the client asked for a stream.
    if (kind == Kind::Chat && (!matched || reply.body == LlmReply::Body::AnswerText)) {
        const std::string text = matched ? reply.text : answer;
        if (!streamed) {
            // A whole answer is held back for the first-token time too, but not for the time per
            // piece.
            wait_ms(first_token_ms, stopping_);
            res.status = matched ? reply.status : 200;
            res.set_content(llm_reply_body(provider, text), "application/json");
            return;
        }
        res.status = matched ? reply.status : 200;
        // The content provider is called after serve() has returned, so the pieces and the
        // position live in shared pointers that the lambda keeps alive.
        auto pieces = std::make_shared<std::vector<std::string>>(pieces_of(text));
        auto next = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider(
            provider == "ollama" ? "application/x-ndjson" : "text/event-stream",
            [this, provider, pieces, next, first_token_ms, piece_ms](std::size_t, httplib::DataSink& sink) {
                // With 300 ms for the first token and 20 ms per piece, a 13-letter text in three
                // pieces takes about 340 ms.
                wait_ms(*next == 0 ? first_token_ms : piece_ms, stopping_);
                // Also true when there are no pieces, as 0 + 1 >= 0, so an empty answer still
                // sends its closing event once and ends.
                const bool last = *next + 1 >= pieces->size();
                const std::string piece = pieces->empty() ? std::string() : (*pieces)[*next];
                const std::string event = llm_stream_event(provider, piece, last);
                // A failed write means the client can no longer be reached; returning false stops
                // the stream.
                if (!sink.write(event.data(), event.size())) return false;
                ++*next;
                // Ends the chunked response; without it the provider would be called again with a
                // position past the last piece.
                if (last) sink.done();
                return true;
            });
        return;
    }

    if (!matched) {
        if (kind == Kind::Chat) res.set_content(llm_reply_body(provider, answer), "application/json");
        else if (provider == "openai") res.set_content(llm_listing_body(provider, {"gpt-4o", "gpt-4o-mini"}), "application/json");
        else if (provider == "anthropic")
            res.set_content(llm_listing_body(provider, {"claude-3-7-sonnet-20250219"}), "application/json");
        else if (provider == "gemini")
            res.set_content(llm_listing_body(provider, {"models/gemini-2.0-flash"}), "application/json");
        else res.set_content(llm_listing_body(provider, {"llama3:latest"}), "application/json");
        res.status = 200;
        return;
    }
    res.status = reply.status;
    switch (reply.body) {
        case LlmReply::Body::AnswerText:
            res.set_content(llm_reply_body(provider, reply.text), "application/json");
            break;
        case LlmReply::Body::Raw:
            res.set_content(reply.text, reply.content_type);
            break;
        // Puts the caller's key into the message twice, so code that masks only its first
        // occurrence still shows it.
        case LlmReply::Body::EchoKey: {
            std::string key = key_of(req);
            res.set_content(R"({"error":{"message":"Incorrect API key provided: )" + key + ". Key " + key +
                                R"( is not valid."}})",
                            "application/json");
            break;
        }
        case LlmReply::Body::Hang:
            break;
    }
}

// Points three providers at the given base address for the lifetime of the object. The environment
// belongs to the whole process and setenv must not run alongside getenv in another thread, so
// create and destroy this while no such thread is running.
ScopedLlmEndpoints::ScopedLlmEndpoints(const std::string& base) {
    for (const char* var : {"KORVUDB_OPENAI_ENDPOINT", "KORVUDB_ANTHROPIC_ENDPOINT", "KORVUDB_GEMINI_ENDPOINT"}) {
        const char* old = std::getenv(var);
        // Copied into a string before setenv, which may invalidate the pointer from getenv.
        // nullopt records that the variable was not set, as distinct from set but empty.
        saved_.emplace_back(var, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(var, base.c_str(), 1);
    }
}

ScopedLlmEndpoints::~ScopedLlmEndpoints() {
    // Puts old values back and removes the variables that did not exist before.
    for (const auto& [var, old] : saved_) {
        if (old) ::setenv(var.c_str(), old->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
}

}  // namespace korvu::fakes
