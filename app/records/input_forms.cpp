/*
 * Takes the optional publish target out of a pipeline spec: strict JSON parse, key lookup,
 * closed-record decode, then value checks, the first failure giving the message.
 */
#include "app/records/input_forms.hpp"

#include <fmt/format.h>

#include "app/records/json_text.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

bool blank(std::string_view s) { return trim_unicode_ws(s).empty(); }

}  // namespace

Result<std::optional<PublishTargetSpec>> parse_publish_target_spec(std::string_view spec_json) {
    auto parsed = records::parse_json_text(spec_json);
    if (!parsed) return fail(fmt::format("spec is not JSON: {}", parsed.error()));
    if (!parsed->is_object()) return std::optional<PublishTargetSpec>{};
    auto it = parsed->find("publish_target");
    if (it == parsed->end()) return std::optional<PublishTargetSpec>{};
    // A "publish_target" holding null is still a key that was found, so it goes to the decoder
    // instead of counting as no target.
    auto spec = records::decode<PublishTargetSpec>(*it);
    if (!spec) return fail(fmt::format("publish_target deserialize: {}", spec.error()));
    if (blank(spec->catalog_config_name)) return fail("catalog_config_name must be non-empty");
    if (blank(spec->database) || blank(spec->table)) return fail("database and table must be non-empty");
    // The text is compared but not normalized: "Iceberg" passes and is returned as "Iceberg", so
    // callers must compare it without case too.
    if (!ascii_iequals(spec->format, "iceberg") && !ascii_iequals(spec->format, "delta") &&
        !ascii_iequals(spec->format, "parquet"))
        return fail(fmt::format("unknown format `{}` (expected iceberg|delta|parquet)", spec->format));
    return std::optional<PublishTargetSpec>(std::move(*spec));
}

}  // namespace korvu
