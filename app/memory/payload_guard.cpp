#include "app/memory/payload_guard.hpp"

#include <fmt/format.h>

namespace korvu {

Result<void> check_kb_payload_size(std::string_view label, std::size_t length) {
    if (length <= kKbPayloadLimitBytes) return {};
    return fail(fmt::format("KB metadata contract violation: '{}' payload is {} bytes (limit {} bytes)", label, length,
                            kKbPayloadLimitBytes));
}

}  // namespace korvu
