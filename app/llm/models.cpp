/*
 * Turns a provider's settings into the model names to offer. A masked key is resolved first, one
 * GET then asks the provider, the names are read from the JSON body, and a built-in list steps in
 * where one of these steps yields nothing. Each provider that can be asked has four such lists,
 * one for each way of ending without names. The key has to be resolved before the GET, because the
 * request headers carry `config.api_key` exactly as it stands.
 */
#include "app/llm/models.hpp"

#include <algorithm>

#include "app/llm/provider.hpp"
#include "app/state/llm_state.hpp"
#include "common/json.hpp"

namespace korvu::llm {

namespace {

// One list per outcome: no key to send, no status came back, a status outside 200-299, and a good
// status whose body held no usable name.
struct Fallbacks {
    std::vector<std::string> no_key, unreachable, refused, empty;
};

// The lists are function-local statics, so the returned pointer stays valid for the rest of the
// program. Null means the provider has no listing to ask.
const Fallbacks* fallbacks_of(const std::string& provider) {
    // `no_key` is empty here because ollama skips the key check and so cannot end that way.
    static const Fallbacks ollama{{}, {"llama3"}, {"llama3"}, {"llama3"}};
    static const Fallbacks openai{{"gpt-4o", "gpt-4-turbo", "gpt-3.5-turbo"},
                                  {"gpt-4o", "gpt-4-turbo"},
                                  {"gpt-4o", "gpt-4-turbo", "gpt-3.5-turbo"},
                                  {"gpt-4o"}};
    static const Fallbacks anthropic{
        {"claude-3-7-sonnet-20250219", "claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022"},
        {"claude-3-7-sonnet-20250219"},
        {"claude-3-7-sonnet-20250219", "claude-3-5-sonnet-20241022", "claude-3-5-haiku-20241022",
         "claude-3-opus-20240229"},
        {"claude-3-7-sonnet-20250219"}};
    static const Fallbacks gemini{{"gemini-2.5-pro", "gemini-2.0-flash", "gemini-1.5-pro"},
                                  {"gemini-2.0-flash"},
                                  {"gemini-2.5-pro", "gemini-2.0-flash", "gemini-1.5-pro-latest"},
                                  {"gemini-2.0-flash"}};
    if (provider == "ollama") return &ollama;
    if (provider == "openai") return &openai;
    if (provider == "anthropic") return &anthropic;
    if (provider == "gemini") return &gemini;
    return nullptr;
}

// Entries of the wrong shape are skipped one by one, so a single bad element does not cost the
// whole list. A body with no usable array gives an empty result, which the caller turns into the
// `empty` fallback.
std::vector<std::string> collect(const std::string& provider, const Json& body) {
    std::vector<std::string> names;
    const char* list_key = provider == "openai" || provider == "anthropic" ? "data" : "models";
    const char* name_key = provider == "openai" || provider == "anthropic" ? "id" : "name";
    if (!body.is_object()) return names;
    auto list = body.find(list_key);
    if (list == body.end() || !list->is_array()) return names;
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto n = e.find(name_key);
        if (n == e.end() || !n->is_string()) continue;
        std::string name = n->get<std::string>();
        if (provider == "openai" && !(name.starts_with("gpt") || name.starts_with("o1") || name.starts_with("o3")))
            continue;
        if (provider == "anthropic" && !name.starts_with("claude")) continue;
        // Gemini prefixes its names: "models/gemini-2.0-flash" becomes "gemini-2.0-flash". The
        // search restarts from the front after each erase, until no prefix is left.
        if (provider == "gemini") {
            for (auto at = name.find("models/"); at != std::string::npos; at = name.find("models/"))
                name.erase(at, 7);
        }
        names.push_back(std::move(name));
    }
    // Descending text order puts "gpt-4o" ahead of "gpt-4-turbo", as 'o' sorts above '-'. Ollama's
    // names keep the order the server gave.
    if (provider != "ollama") {
        std::sort(names.begin(), names.end());
        std::reverse(names.begin(), names.end());
    }
    return names;
}

}  // namespace

Result<std::string> resolve_masked_key(const LlmConfig& config, LlmState& state, CredentialStore* store) {
    if (config.api_key != kKeyMask) return config.api_key;
    LlmConfig current = state.config->snapshot();
    // The form may be editing a provider other than the saved one. With openai saved and anthropic
    // being edited, the key in memory belongs to openai, so anthropic's own stored entry is read
    // instead.
    if (current.provider == config.provider) return current.api_key;
    return stored_llm_key(store, config.provider);
}

// Sends the key as given, so a caller holding a masked one must pass it through
// `resolve_masked_key` first.
ListingReply get_model_listing(const LlmConfig& config, LlmState& state) {
    http::Request r;
    r.connect_timeout_s = state.http.connect_timeout_s;
    r.total_timeout_s = state.http.listing_timeout_s;
    // 16 * 2^20 = 16,777,216 bytes.
    r.max_body_bytes = 16ull << 20;
    const std::string& p = config.provider;
    if (p == "ollama") {
        r.url = config.base_url + "/api/tags";
        r.credential_headers.clear();
    } else if (p == "openai") {
        r.url = hosted_base_url(p) + "/v1/models";
        r.headers.emplace_back("Authorization", "Bearer " + config.api_key);
    } else if (p == "anthropic") {
        r.url = hosted_base_url(p) + "/v1/models";
        r.headers.emplace_back("x-api-key", config.api_key);
        r.headers.emplace_back("anthropic-version", "2023-06-01");
        // The key does not travel in Authorization here, so the header that holds it is named to
        // the client explicitly.
        r.credential_headers = {"x-api-key"};
    } else {
        r.url = hosted_base_url(p) + "/v1beta/models";
        r.headers.emplace_back("x-goog-api-key", config.api_key);
        r.credential_headers = {"x-goog-api-key"};
    }
    ListingReply reply;
    if (p != "ollama") {
        // The check comes before the request, so an endpoint that fails it never receives the key.
        // Ollama's address is the user's own `base_url` and does not go through it.
        if (auto ok = http::check_endpoint(r.url); !ok) {
            reply.failure = ok.error().message();
            return reply;
        }
    }
    auto response = http::perform(r);
    if (!response) {
        reply.failure = response.error().message;
        return reply;
    }
    // Set for every status, 401 and 500 included; callers judge `status` themselves.
    reply.reached = true;
    reply.status = response->status;
    reply.body = std::move(response->body);
    return reply;
}

std::vector<std::string> list_provider_models(LlmConfig config, LlmState& state, CredentialStore* store) {
    const std::string& p = config.provider;
    if (p == "local_embedded")
        return {"Meta-Llama-3-8B-Instruct.gguf", "CodeLlama-7b-Instruct.gguf", "Mistral-7B-Instruct-v0.2.gguf"};
    const Fallbacks* fallbacks = fallbacks_of(p);
    // Also keeps unknown providers away from `get_model_listing`, whose last branch would treat
    // them as gemini.
    if (!fallbacks) return {};
    auto key = resolve_masked_key(config, state, store);
    // A failed key lookup counts as having no key, which keeps this function free of errors.
    config.api_key = key ? *key : std::string();
    if (p != "ollama" && config.api_key.empty()) return fallbacks->no_key;
    auto reply = get_model_listing(config, state);
    if (!reply.reached) return fallbacks->unreachable;
    if (reply.status < 200 || reply.status > 299) return fallbacks->refused;
    auto body = parse_outside_json(reply.body);
    // A body that does not parse becomes an empty object, so it ends in the same fallback as a
    // listing without names.
    auto names = collect(p, body ? *body : Json::object());
    return names.empty() ? fallbacks->empty : names;
}

}  // namespace korvu::llm
