// The registry of run-target backends.
#include "app/run_targets/backend.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace korvu {

namespace {

// Hold mu for any access to backends. The transparent std::less<> lets find take a string_view
// without building a string.
struct Registry {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<RunTargetBackend>, std::less<>> backends;
};

// Built on first use, so a backend registered during static initialisation already finds a live
// map.
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

// The caller gets its own shared_ptr: the backend is used outside the lock and outlives a removal
// in the meantime.
std::shared_ptr<RunTargetBackend> run_target_backend(std::string_view kind) {
    auto& r = registry();
    std::lock_guard l(r.mu);
    auto it = r.backends.find(kind);
    return it == r.backends.end() ? nullptr : it->second;
}

void set_run_target_backend(std::string kind, std::shared_ptr<RunTargetBackend> backend) {
    auto& r = registry();
    std::lock_guard l(r.mu);
    if (backend)
        r.backends[std::move(kind)] = std::move(backend);
    else
        r.backends.erase(kind);
}

std::string run_target_unavailable_message(std::string_view kind) {
    return fmt::format("{} run targets are not available yet", kind);
}

// "aws_glue" gives "rt_aws_glue".
std::string default_run_target_id(std::string_view kind) { return fmt::format("rt_{}", kind); }

// A kind without a display name is shown as it stands.
std::string run_target_label(std::string_view kind) {
    if (kind == "aws_emr_serverless") return "EMR Serverless";
    if (kind == "gcp_dataproc") return "Dataproc";
    if (kind == "gcp_bigquery") return "BigQuery";
    if (kind == "aws_glue") return "Glue";
    return std::string(kind);
}

}  // namespace korvu
