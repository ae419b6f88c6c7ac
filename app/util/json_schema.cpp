/*
 * Compiles a JSON Schema text once and checks documents against the result. Compiling ends with
 * either a schema or a failure text, and the check hands back that failure text when there is no
 * schema, so callers can treat both as one message.
 */
#include "app/util/json_schema.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace korvu {

CompiledJsonSchema CompiledJsonSchema::compile(std::string_view schema_text) {
    CompiledJsonSchema out;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(schema_text);
    } catch (const std::exception& e) {
        out.failure_ = fmt::format("invalid schema JSON: {}", e.what());
        return out;
    }
    try {
        auto schema = std::make_shared<valijson::Schema>();
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        valijson::adapters::NlohmannJsonAdapter adapter(doc);
        parser.populateSchema(adapter, *schema);
        // Stored only after populateSchema has returned, so a schema that throws halfway leaves
        // schema_ null and ok() false.
        out.schema_ = std::move(schema);
    } catch (const std::exception& e) {
        out.failure_ = fmt::format("schema did not compile: {}", e.what());
    }
    return out;
}

std::string CompiledJsonSchema::violations(const Json& value, std::size_t limit) const {
    if (!schema_) return failure_;
    // The adapter reads the unordered document type; order plays no part in validation.
    const nlohmann::json plain = nlohmann::json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
    // Strong types means no casting between types: the string "5" does not satisfy an integer
    // schema.
    valijson::Validator validator(valijson::Validator::kStrongTypes);
    valijson::ValidationResults results;
    valijson::adapters::NlohmannJsonAdapter adapter(plain);
    if (validator.validate(*schema_, adapter, &results)) return {};
    std::string out;
    std::size_t taken = 0;
    valijson::ValidationResults::Error error;
    // The limit is tested before popError, which removes the error it returns. With limit 2 and
    // three errors the text holds two entries and one separator.
    while ((limit == 0 || taken < limit) && results.popError(error)) {
        std::string path;
        for (const auto& part : error.context) path += part;
        if (!out.empty()) out += "; ";
        out += fmt::format("{}: {}", path, error.description);
        ++taken;
    }
    // Validation has already failed here, so an empty text would read as a match; the fixed
    // sentence prevents that.
    return out.empty() ? std::string("document does not match the schema") : out;
}

}  // namespace korvu
