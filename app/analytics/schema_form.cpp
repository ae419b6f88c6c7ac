/*
 * Turns JSON text into a schema through the decoding layer and passes its error on when decoding
 * fails.
 */
#include "app/analytics/schema_form.hpp"

#include "app/records/engine_forms.hpp"
#include "app/records/json_text.hpp"

namespace korvu::analytics {

Result<SchemaInfo> read_schema_info(std::string_view text) {
    auto schema = records::decode_text<SchemaInfo>(text);
    if (!schema) return fail(schema.error());
    return std::move(*schema);
}

}  // namespace korvu::analytics
