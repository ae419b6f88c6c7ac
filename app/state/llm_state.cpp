/*
 * Loads and saves the LLM configuration, split between a JSON settings file and a credential store
 * that holds one key per provider, and builds the state LLM calls share. Loading reads the file
 * first, because the provider it names selects the store entry, and then settles which key
 * applies. Saving goes the other way: the store is updated before the file, and a store failure
 * leaves the file untouched.
 */
#include "app/state/llm_state.hpp"

#include "common/stop_signal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/platform/credential_store.hpp"
#include "app/records/json_text.hpp"
#include "app/util/redaction.hpp"
#include "app/util/time.hpp"

namespace korvu {

namespace {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xE2 shifted right by 4 is 0xE, so three bytes
        // are expected. A stray continuation byte gives 0 and is rejected, as is a sequence
        // running past the end.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n;
    }
    return true;
}

// The reader quotes a value given in the wrong place; in a settings file that
// value may be the key itself, so the warning keeps only the quotes.
std::string without_quoted_values(std::string_view message) {
    std::string out;
    bool inside = false;
    for (char c : message) {
        if (c == '"') {
            out += inside ? "\"" : "\"...";
            inside = !inside;
        } else if (!inside) {
            out += c;
        }
    }
    return out;
}

// The placeholder REPLACE_ME counts as no key, wherever it is found.
bool configured_key(const std::string& key) { return !key.empty() && key != "REPLACE_ME"; }

}  // namespace

Result<LlmConfig> decode_llm_config(std::string_view text) {
    auto decoded = records::decode_text<LlmConfig>(text);
    if (!decoded) return fail(decoded.error());
    return std::move(*decoded);
}

std::string llm_key_account(std::string_view provider) { return fmt::format("api_key:{}", provider); }

// No store, no entry and a placeholder all give an empty string as success; only a failing read of
// the store is an error.
Result<std::string> stored_llm_key(CredentialStore* store, std::string_view provider) {
    if (!store) return std::string();
    auto got = KORVU_TRY(store->get(credential_service(kLlmKeyArea), llm_key_account(provider)));
    if (!got || !configured_key(*got)) return std::string();
    return std::move(*got);
}

std::filesystem::path llm_settings_path() {
    const char* file = ".korvudb_llm.json";
    // A HOME that is not valid UTF-8 is passed over like an unset one, and USERPROFILE is tried
    // next.
    if (const char* home = std::getenv("HOME"); home && is_valid_utf8(home)) return std::string(home) + "/" + file;
    if (const char* up = std::getenv("USERPROFILE"); up && is_valid_utf8(up)) return std::string(up) + "/" + file;
    return file;
}

Result<void> save_llm_config_file(const std::filesystem::path& path, const LlmConfig& config) {
    std::string text = serialize_llm_config_file(config);
    // The temporary file sits beside the target, so the rename stays within one file system. The
    // process id in its name, as in .tmp4120, keeps two running processes from writing to the same
    // one.
    auto tmp = path;
    tmp += fmt::format(".tmp{}", ::getpid());
    // The mode given to open applies only when the file is created; fchmod also covers a leftover
    // file of the same name.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("failed to write {}: {}", path.string(), std::strerror(errno)));
    ::fchmod(fd, 0600);
    std::size_t off = 0;
    // write may take only part of the text, so the loop continues from the offset reached.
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
    // The data is synced before this rename, so the settings name refers to either the old file or
    // the complete new one.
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
    // Used for faults found before the store is touched, so a file that does not read causes no
    // key to be moved or removed. The whole message is redacted before logging.
    auto invalid = [&](std::string_view why) {
        spdlog::warn("{}", redact_secrets(fmt::format("LLM settings file {} was not used ({}); using the defaults",
                                                      path.string(), why)));
        return LlmConfig{};
    };
    if (!in.good() && !in.eof()) return invalid("it could not be read");
    if (!is_valid_utf8(text)) return invalid("it is not UTF-8 text");
    auto decoded = decode_llm_config(text);
    if (!decoded) return invalid(without_quoted_values(decoded.error().message()));
    LlmConfig config = std::move(*decoded);
    if (!store) return config;

    const std::string service = credential_service(kLlmKeyArea);
    const std::string account = llm_key_account(config.provider);
    auto own = stored_llm_key(store, config.provider);
    if (own && !own->empty()) {
        // The store wins over anything the file still holds.
        bool file_had_key = configured_key(config.api_key);
        config.api_key = *own;
        if (file_had_key) (void)save_llm_config_file(path, config);
        return config;
    }
    // The single entry of earlier versions belongs to the configured provider:
    // it moves there once and is removed.
    auto legacy = store->get(service, kLlmKeyAccount);
    if (legacy && *legacy && configured_key(**legacy)) {
        config.api_key = **legacy;
        // The old entry is removed only after the new one is stored, so a failed write cannot lose
        // the key.
        if (store->set(service, account, config.api_key)) (void)store->remove(service, kLlmKeyAccount);
        if (!text.empty()) (void)save_llm_config_file(path, config);
        return config;
    }
    if (configured_key(config.api_key)) {
        // A key written in the file moves into the store; the file keeps it only
        // when the store cannot take it.
        if (store->set(service, account, config.api_key)) (void)save_llm_config_file(path, config);
    } else {
        // Turns a placeholder into an empty key, so later code need not know about it.
        config.api_key.clear();
    }
    return config;
}

Result<void> save_llm_config(CredentialStore* store, const LlmConfig& config) {
    if (store) {
        const std::string service = credential_service(kLlmKeyArea);
        const std::string account = llm_key_account(config.provider);
        auto current = store->get(service, account);
        if (!current) return fail(fmt::format("the LLM key could not be read: {}", current.error().message()));
        // A missing entry compares equal to an empty key, so saving an empty key for a provider
        // without an entry makes no store call. With "a" stored and "b" given the entry is set;
        // with "a" stored and an empty key it is removed.
        std::string stored = current->value_or("");
        if (stored != config.api_key) {
            if (config.api_key.empty()) {
                auto removed = store->remove(service, account);
                if (!removed) return fail(fmt::format("the LLM key could not be removed: {}", removed.error().message()));
            } else {
                auto set = store->set(service, account, config.api_key);
                if (!set) return fail(fmt::format("the LLM key could not be saved: {}", set.error().message()));
            }
        }
    }
    return save_llm_config_file(llm_settings_path(), config);
}

std::shared_ptr<LlmState> LlmState::create(CredentialStore* store) { return with_config(load_llm_config(store)); }

// Each part gets its own mutex, the call counter starts at 0, and the HTTP limits keep their
// defaults.
std::shared_ptr<LlmState> LlmState::with_config(LlmConfig config) {
    auto now = unix_millis_now();
    auto s = std::make_shared<LlmState>();
    s->config = std::make_shared<Guarded<LlmConfig>>(std::move(config));
    s->session_calls = std::make_shared<Guarded<std::uint32_t>>(0u);
    s->session_id = fmt::format("korvudb-session-{}", now);
    s->in_flight = std::make_shared<Guarded<std::map<std::string, std::shared_ptr<InFlightSlot>>>>();
    s->running_generations = std::make_shared<Guarded<GenerationStops>>();
    return s;
}

}  // namespace korvu
