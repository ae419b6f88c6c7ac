#pragma once
// What every LLM call of the process shares: the session identifier, the LLM
// configuration read once from ~/.korvudb_llm.json, the call counter and the
// table of identical requests in flight.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/records/llm_forms.hpp"
#include "app/state/guarded.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu {

class CredentialStore;
class StopSignal;

//! Reads the settings file's text by the record's rules: the four required
//! keys, the others with their defaults, unknown keys ignored. Any fault is an
//! error text with its line and column.
Result<LlmConfig> decode_llm_config(std::string_view text);

//! HOME, else USERPROFILE, else the working directory; joined with "/".
std::filesystem::path llm_settings_path();

//! The credential-store service of the LLM keys. Each provider has an entry of
//! its own (account "api_key:<provider>"), so a key typed for one provider is
//! never sent to another.
inline constexpr const char* kLlmKeyArea = "llm";
//! The single entry of earlier versions; moved once to the configured
//! provider's entry when the settings are loaded.
inline constexpr const char* kLlmKeyAccount = "api_key";
std::string llm_key_account(std::string_view provider);

//! The text answers carry in place of a set key; sent back, it stands for the
//! stored key of the provider named beside it.
inline constexpr std::string_view kLlmKeyMask = "********";

//! The configuration for this process. Never fails: a missing file gives the
//! defaults; a file that does not read gives them too, with one warning naming
//! the file. The provider's stored key wins; else the earlier single entry is
//! moved to the provider's; else a key still written in the file is moved into
//! the store and blanked in the file (written 0600).
LlmConfig load_llm_config(CredentialStore* store);

//! The stored key of `provider`: empty when it has no entry.
Result<std::string> stored_llm_key(CredentialStore* store, std::string_view provider);

//! Saves a configuration that is about to replace the one in memory: the
//! provider's key entry (only when it differs from what is stored; removed for
//! an empty key), then the settings file (atomic, 0600, no key). The first
//! failure is the error; the caller then keeps the old configuration.
Result<void> save_llm_config(CredentialStore* store, const LlmConfig& config);

//! Writes the settings file (0600, atomically); the key is never written.
Result<void> save_llm_config_file(const std::filesystem::path& path, const LlmConfig& config);

//! Time limits of the LLM requests; tests shorten them.
struct LlmHttpSettings {
    long connect_timeout_s = 10;
    long chat_timeout_s = 300;     //!< a chat request, whole
    long listing_timeout_s = 20;   //!< a model listing or connection probe, whole
};

struct InFlightSlot;

//! Stop switches of the streamed generations, by the caller's request id.
struct GenerationStops {
    std::multimap<std::string, std::shared_ptr<StopSignal>> running;
    //! Stop and the call it names travel on two connections, so the cancel
    //! can arrive first: its id is kept a short while (a few, bounded), and a
    //! call that starts with it starts stopped.
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> early;
};

struct LlmState {
    std::string session_id;  //!< "korvudb-session-<unix ms at creation>"
    SharedPart<LlmConfig> config;
    SharedPart<std::uint32_t> session_calls;
    SharedPart<std::map<std::string, std::shared_ptr<InFlightSlot>>> in_flight;
    //! The stop switches of the streamed SQL generations running now, by the
    //! caller's request id (an entry lives exactly as long as its call), and
    //! the ids a cancel named before their call began.
    SharedPart<GenerationStops> running_generations;
    LlmHttpSettings http;

    static std::shared_ptr<LlmState> create(CredentialStore* store);
    //! A state around a given configuration, nothing read from disk.
    static std::shared_ptr<LlmState> with_config(LlmConfig config);
};

}  // namespace korvu
