/*
 * Reads one JSON value with the records reader, switching off its duplicate-key check, then
 * requires the text to end there.
 */
#include "app/outcome/json_input.hpp"

#include "app/records/json_text.hpp"

namespace korvu::outcome {

Result<Json> read_json_value(std::string_view text) {
    records::TextSource source(text);
    source.reject_duplicate_keys = false;
    auto value = source.value();
    if (!value) return fail(value.error());
    if (auto end = source.finish(); !end) return fail(end.error());
    return std::move(*value);
}

}  // namespace korvu::outcome
