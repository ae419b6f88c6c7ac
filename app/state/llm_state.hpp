#pragma once
// What every LLM call of the process shares: the session identifier, the LLM
// configuration read once from ~/.korvudb_llm.json, the call counter and the
// table of identical requests in flight.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/state/guarded.hpp"
#include "app/util/json.hpp"
#include "app/util/result.hpp"

namespace korvu {

class CredentialStore;

struct LlmConfig {
    std::string provider = "ollama";
    std::string base_url = "http://127.0.0.1:11434";
    std::string model = "llama3";
    std::string api_key;
    std::optional<std::string> planner_model;
    double daily_budget_usd = 10.0;
    double budget_alert_threshold = 0.8;
    std::uint32_t per_query_max_tokens = 16000;
    std::uint32_t per_session_max_calls = 100;
    bool enforce_budget_hard_limit = false;
    bool enable_prompt_cache = true;
    std::uint32_t prompt_cache_ttl_seconds = 300;
    bool enable_context_reuse = true;
    std::uint32_t context_reuse_ttl_seconds = 1800;
    std::uint32_t context_reuse_max_messages = 12;

    //! The settings-file form, keys in declaration order.
    Json to_json() const;
};

//! Reads the settings file's text: the four required keys, the optional ones
//! with their defaults, unknown keys ignored. Any fault is an error text.
Result<LlmConfig> decode_llm_config(std::string_view text);

//! HOME, else USERPROFILE, else the working directory; joined with "/".
std::filesystem::path llm_settings_path();

//! The credential-store entry that holds the provider key.
inline constexpr const char* kLlmKeyArea = "llm";
inline constexpr const char* kLlmKeyAccount = "api_key";

//! The configuration for this process. Never fails: any fault gives defaults.
//! The key kept in the credential store wins; a key still written in the file
//! is moved into the store and blanked in the file (written 0600).
LlmConfig load_llm_config(CredentialStore* store);

//! Writes the settings file (0600, atomically); the key is never written.
Result<void> save_llm_config_file(const std::filesystem::path& path, const LlmConfig& config);

struct InFlightSlot;

struct LlmState {
    std::string session_id;  //!< "korvudb-session-<unix ms at creation>"
    SharedPart<LlmConfig> config;
    SharedPart<std::uint32_t> session_calls;
    SharedPart<std::map<std::string, std::shared_ptr<InFlightSlot>>> in_flight;

    static std::shared_ptr<LlmState> create(CredentialStore* store);
};

}  // namespace korvu
