/*
 * Refuses values over the column limit and merges two stored tag lists into one, passing the
 * merged text through the same size check before it is returned.
 */
#include "app/memory/payload_guard.hpp"

#include <set>

#include <fmt/format.h>

#include "common/json.hpp"

namespace korvu {

Result<void> check_kb_payload_size(std::string_view label, std::size_t length) {
    if (length <= kKbPayloadLimitBytes) return {};
    return fail(fmt::format("KB metadata contract violation: '{}' payload is {} bytes (limit {} bytes)", label, length,
                            kKbPayloadLimitBytes));
}

Result<std::string> merge_tags_json(std::string_view first, std::string_view second) {
    Json merged = Json::array();
    // The set decides whether a tag is new while the array keeps the order, so ["a","b"] and
    // ["b","c"] give ["a","b","c"].
    std::set<std::string, std::less<>> seen;
    for (auto text : {first, second}) {
        Json doc = parse_outside_json_or_discarded(text);
        if (!doc.is_array()) continue;
        for (const auto& item : doc) {
            if (!item.is_string()) continue;
            const auto& tag = item.get_ref<const std::string&>();
            if (seen.insert(tag).second) merged.push_back(tag);
        }
    }
    std::string out = to_json_text(merged);
    KORVU_TRY_VOID(check_kb_payload_size("catalog_datasets.tags_json", out.size()));
    return out;
}

}  // namespace korvu
