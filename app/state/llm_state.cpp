#include "app/state/llm_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/platform/credential_store.hpp"
#include "app/records/json_text.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

template <class T>
Result<void> read_field(const Json& obj, const char* key, T& out, bool required) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (required) return fail(fmt::format("missing field `{}`", key));
        return {};
    }
    auto decoded = records::decode<T>(*it);
    if (!decoded) return fail(decoded.error());
    out = std::move(*decoded);
    return {};
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n;
    }
    return true;
}

bool configured_key(const std::string& key) { return !key.empty() && key != "REPLACE_ME"; }

}  // namespace

Json LlmConfig::to_json() const {
    Json j = Json::object();
    j["provider"] = provider;
    j["base_url"] = base_url;
    j["model"] = model;
    j["api_key"] = api_key;
    j["planner_model"] = planner_model ? Json(*planner_model) : Json(nullptr);
    j["daily_budget_usd"] = daily_budget_usd;
    j["budget_alert_threshold"] = budget_alert_threshold;
    j["per_query_max_tokens"] = per_query_max_tokens;
    j["per_session_max_calls"] = per_session_max_calls;
    j["enforce_budget_hard_limit"] = enforce_budget_hard_limit;
    j["enable_prompt_cache"] = enable_prompt_cache;
    j["prompt_cache_ttl_seconds"] = prompt_cache_ttl_seconds;
    j["enable_context_reuse"] = enable_context_reuse;
    j["context_reuse_ttl_seconds"] = context_reuse_ttl_seconds;
    j["context_reuse_max_messages"] = context_reuse_max_messages;
    return j;
}

Result<LlmConfig> decode_llm_config(std::string_view text) {
    auto parsed = records::parse_json_text(text);
    if (!parsed) return fail(parsed.error());
    const Json& obj = *parsed;
    if (!obj.is_object()) return fail(records::invalid_type(obj, "struct LlmConfig"));
    LlmConfig c;
    KORVU_TRY_VOID(read_field(obj, "provider", c.provider, true));
    KORVU_TRY_VOID(read_field(obj, "base_url", c.base_url, true));
    KORVU_TRY_VOID(read_field(obj, "model", c.model, true));
    KORVU_TRY_VOID(read_field(obj, "api_key", c.api_key, true));
    KORVU_TRY_VOID(read_field(obj, "planner_model", c.planner_model, false));
    KORVU_TRY_VOID(read_field(obj, "daily_budget_usd", c.daily_budget_usd, false));
    KORVU_TRY_VOID(read_field(obj, "budget_alert_threshold", c.budget_alert_threshold, false));
    KORVU_TRY_VOID(read_field(obj, "per_query_max_tokens", c.per_query_max_tokens, false));
    KORVU_TRY_VOID(read_field(obj, "per_session_max_calls", c.per_session_max_calls, false));
    KORVU_TRY_VOID(read_field(obj, "enforce_budget_hard_limit", c.enforce_budget_hard_limit, false));
    KORVU_TRY_VOID(read_field(obj, "enable_prompt_cache", c.enable_prompt_cache, false));
    KORVU_TRY_VOID(read_field(obj, "prompt_cache_ttl_seconds", c.prompt_cache_ttl_seconds, false));
    KORVU_TRY_VOID(read_field(obj, "enable_context_reuse", c.enable_context_reuse, false));
    KORVU_TRY_VOID(read_field(obj, "context_reuse_ttl_seconds", c.context_reuse_ttl_seconds, false));
    KORVU_TRY_VOID(read_field(obj, "context_reuse_max_messages", c.context_reuse_max_messages, false));
    return c;
}

std::filesystem::path llm_settings_path() {
    const char* file = ".korvudb_llm.json";
    if (const char* home = std::getenv("HOME"); home && is_valid_utf8(home)) return std::string(home) + "/" + file;
    if (const char* up = std::getenv("USERPROFILE"); up && is_valid_utf8(up)) return std::string(up) + "/" + file;
    return file;
}

Result<void> save_llm_config_file(const std::filesystem::path& path, const LlmConfig& config) {
    Json j = config.to_json();
    j["api_key"] = "";
    std::string text = j.dump(2, ' ', false, Json::error_handler_t::replace);
    auto tmp = path;
    tmp += fmt::format(".tmp{}", ::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
    ::fchmod(fd, 0600);
    std::size_t off = 0;
    while (off < text.size()) {
        auto n = ::write(fd, text.data() + off, text.size() - off);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail(fmt::format("failed to write {}", path.string()));
        }
        off += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return fail(fmt::format("failed to replace {}: {}", path.string(), std::strerror(errno)));
    }
    return {};
}

LlmConfig load_llm_config(CredentialStore* store) {
    auto path = llm_settings_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) return LlmConfig{};
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    if (!in.good() && !in.eof()) return LlmConfig{};
    if (!is_valid_utf8(text)) return LlmConfig{};
    auto decoded = decode_llm_config(text);
    if (!decoded) return LlmConfig{};
    LlmConfig config = std::move(*decoded);

    std::optional<std::string> stored;
    if (store) {
        auto got = store->get(credential_service(kLlmKeyArea), kLlmKeyAccount);
        if (got && *got && configured_key(**got)) stored = **got;
    }
    if (stored) {
        // The store wins over anything the file still holds.
        bool file_had_key = configured_key(config.api_key);
        config.api_key = *stored;
        if (file_had_key) (void)save_llm_config_file(path, config);
    } else if (configured_key(config.api_key)) {
        // A key written in the file moves into the store; the file keeps it only
        // when the store cannot take it.
        if (store && store->set(credential_service(kLlmKeyArea), kLlmKeyAccount, config.api_key)) {
            (void)save_llm_config_file(path, config);
        }
    } else {
        config.api_key.clear();
    }
    return config;
}


std::shared_ptr<LlmState> LlmState::create(CredentialStore* store) {
    auto now = unix_millis_now();
    auto s = std::make_shared<LlmState>();
    s->config = std::make_shared<Guarded<LlmConfig>>(load_llm_config(store));
    s->session_calls = std::make_shared<Guarded<std::uint32_t>>(0u);
    s->session_id = fmt::format("korvudb-session-{}", now);
    s->in_flight = std::make_shared<Guarded<std::map<std::string, std::shared_ptr<InFlightSlot>>>>();
    return s;
}

}  // namespace korvu
