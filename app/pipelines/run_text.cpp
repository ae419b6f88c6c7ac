// Readers of a pipeline run's summary.
#include "app/pipelines/run_text.hpp"

namespace korvu {

namespace {

// A missing key, a value that is not text, and a summary that is not an object all give nullopt,
// so callers need no checks first. An empty string is still returned.
std::optional<std::string> string_member(const Json& summary, const char* key) {
    if (!summary.is_object()) return std::nullopt;
    auto it = summary.find(key);
    if (it == summary.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<std::string> summary_lease_key(const Json& summary) { return string_member(summary, "lease_key"); }
std::optional<std::string> summary_run_target_kind(const Json& summary) {
    return string_member(summary, "run_target_kind");
}

}  // namespace korvu
