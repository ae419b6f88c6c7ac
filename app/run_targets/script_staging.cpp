/*
 * Uploads a job's script to an object store and makes the tokens that start requests carry; a
 * store that could not be made and a write that failed both come back as the same kind of redacted
 * error.
 */
#include "app/run_targets/script_staging.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "app/util/redaction.hpp"

namespace korvu {

Error upload_failure(std::string_view service, const Error& e) {
    return Error(redact_secrets(fmt::format("{} upload failed: {}", service, e.message())));
}

Result<void> put_script(const Result<std::shared_ptr<objstore::ObjectStore>>& store, std::string_view service,
                        const std::string& key, const std::string& script) {
    if (!store) return fail(upload_failure(service, store.error()));
    if (auto put = (*store)->put(key, script); !put) return fail(upload_failure(service, put.error()));
    return {};
}

std::string make_client_token() {
    // Each thread seeds its own generator once, so concurrent calls share no generator state and
    // need no lock.
    static thread_local std::mt19937 gen{std::random_device{}()};
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return fmt::format("korvudb-{}-{}", ms.count(), static_cast<std::uint32_t>(gen()));
}

}  // namespace korvu
