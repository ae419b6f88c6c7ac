// SCD templates. The SQL form is read with six fixed patterns; they need inline
// flags, Unicode white space, word boundaries and case folding, hence PCRE2 in
// UTF mode with Unicode properties.
#include "app/pipelines/scd_templates.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "app/records/json_text.hpp"
#include "app/records/json_writer.hpp"
#include "common/error_messages.hpp"
#include "common/json.hpp"
#include "app/util/pcre_pattern.hpp"
#include "common/text.hpp"

namespace korvu {

namespace {

// The six patterns of the SQL form, each compiled on first use and then
// shared read-only.
const PcrePattern& scd_type_re() {
    // The word boundaries on both sides keep a longer word such as scd10 from being read as scd1.
    static const PcrePattern p(R"((?i)\btype\s+(scd1|scd2)\b)", "scd type regex");
    return p;
}
const PcrePattern& scd_key_re() {
    // The capture is everything between the parentheses, line breaks included, and ends at the
    // first closing one. "BUSINESS KEY (a, b)" and "KEYS (a, b)" both give "a, b".
    static const PcrePattern p(R"((?is)\b(?:business\s+key|keys?|business\s+keys?)\s*\(([^)]*)\))", "scd key regex");
    return p;
}
const PcrePattern& scd_track_re() {
    // TRACK, TRACKED, TRACKED COLUMNS and a bare COLUMNS are all accepted before the parenthesis.
    static const PcrePattern p(R"((?is)\b(?:track(?:ed)?(?:\s+columns?)?|columns?)\s*\(([^)]*)\))", "scd track regex");
    return p;
}
const PcrePattern& scd_valid_from_re() {
    // The second spelling is the field name of the JSON form, so either name works in SQL text.
    // The captured name is a plain ASCII identifier and ends at the first other character.
    static const PcrePattern p(R"((?i)\b(?:valid_from|effective_date_column)\s+([a-zA-Z_][a-zA-Z0-9_]*))",
                               "scd valid_from regex");
    return p;
}
const PcrePattern& scd_valid_to_re() {
    static const PcrePattern p(R"((?i)\b(?:valid_to|expire_date_column)\s+([a-zA-Z_][a-zA-Z0-9_]*))",
                               "scd valid_to regex");
    return p;
}
const PcrePattern& scd_current_flag_re() {
    // The white space required after the name makes the short alternative fail on
    // "current_flag_column x", and the match then goes on to the longer one.
    static const PcrePattern p(R"((?i)\b(?:current_flag|current_flag_column)\s+([a-zA-Z_][a-zA-Z0-9_]*))",
                               "scd current flag regex");
    return p;
}

std::string column_or(const PcrePattern& pattern, std::string_view text, std::string_view fallback) {
    return std::string(pattern.first_capture(text).value_or(fallback));
}

std::string_view strip_all(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

// White space goes before the quotes, so blanks inside quotes stay.
std::vector<std::string> split_column_list(std::string_view list) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = list.find(',', start);
        std::string_view piece = list.substr(start, comma == std::string_view::npos ? list.npos : comma - start);
        // Quotes are peeled in a fixed order, double, back, then single, and repeated ones go too.
        piece = strip_all(strip_all(strip_all(trim_unicode_ws(piece), '"'), '`'), '\'');
        // Empty pieces are dropped, so "a,,b," gives a and b. Order and duplicates are kept.
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// The trimmed, non-blank strings of a JSON array; anything else gives none.
std::vector<std::string> json_column_list(const Json& doc, const char* key) {
    std::vector<std::string> out;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (!v.is_string()) continue;
        auto t = trim_unicode_ws(v.get_ref<const std::string&>());
        if (!t.empty()) out.emplace_back(t);
    }
    return out;
}

// Only a missing or non-text value takes the fallback. Text is returned as it stands, without
// trimming.
std::string json_name(const Json& doc, const char* key, const char* fallback) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// Both input forms end here, which keeps their documents alike in fields and version. A new field
// has to be added here and supplied by both callers.
Json document(std::string type, std::vector<std::string> keys, std::vector<std::string> tracked,
              std::string effective, std::string expire, std::string current) {
    Json doc = Json::object();
    doc["version"] = 1;
    doc["type"] = std::move(type);
    doc["business_key_columns"] = std::move(keys);
    doc["tracked_columns"] = std::move(tracked);
    doc["effective_date_column"] = std::move(effective);
    doc["expire_date_column"] = std::move(expire);
    doc["current_flag_column"] = std::move(current);
    return doc;
}

// The caller sends only text that starts with an opening brace, so a successful parse is an object
// and the lookups below can rely on that.
Result<Json> from_json_form(std::string_view text) {
    auto parsed = records::parse_json_text(text);
    if (!parsed) return fail(msg::scd_template_json(parsed.error()));
    const Json& in = *parsed;
    // Lower-casing comes before the check, so "SCD1" is accepted and stored as "scd1".
    std::string type = unicode_lower(json_name(in, "type", "scd2"));
    if (type != "scd1" && type != "scd2") return fail("SCD type must be scd1 or scd2");
    auto keys = json_column_list(in, "business_key_columns");
    // Keys that are blank or not text were already left out, so a list holding nothing else fails
    // here as well. Tracked columns, by contrast, may be empty.
    if (keys.empty()) return fail("SCD template requires business_key_columns");
    return document(std::move(type), std::move(keys), json_column_list(in, "tracked_columns"),
                    json_name(in, "effective_date_column", "valid_from"),
                    json_name(in, "expire_date_column", "valid_to"),
                    json_name(in, "current_flag_column", "is_current"));
}

// Each pattern searches the whole text on its own and the first match counts, so the declarations
// may come in any order and with other SQL between them.
Result<Json> from_sql_form(std::string_view text) {
    std::string type = "scd2";
    if (auto t = scd_type_re().first_capture(text)) {
        type = unicode_lower(*t);
        if (type != "scd1" && type != "scd2") return fail("SCD type must be SCD1 or SCD2");
    }
    std::vector<std::string> keys;
    if (auto k = scd_key_re().first_capture(text)) keys = split_column_list(*k);
    if (keys.empty()) return fail("SCD SQL must declare business keys, e.g. BUSINESS KEY (customer_id)");
    std::vector<std::string> tracked;
    if (auto t = scd_track_re().first_capture(text)) tracked = split_column_list(*t);
    Json doc = document(std::move(type), std::move(keys), std::move(tracked),
                        column_or(scd_valid_from_re(), text, "valid_from"),
                        column_or(scd_valid_to_re(), text, "valid_to"),
                        column_or(scd_current_flag_re(), text, "is_current"));
    doc["source_sql"] = std::string(text);
    return doc;
}

}  // namespace

Result<std::string> validate_scd_template(std::string_view payload) {
    auto trimmed = trim_unicode_ws(payload);
    if (trimmed.empty()) return fail("SCD template payload cannot be empty");
    // The form is chosen by the first character after trimming, so leading blanks do not turn a
    // JSON template into SQL text.
    Json doc = KORVU_TRY(trimmed.starts_with('{') ? from_json_form(trimmed) : from_sql_form(trimmed));
    try {
        return records::to_json_text_pretty(doc);
    } catch (const std::exception& e) {
        // An exception from the writer becomes an ordinary failure here, so callers have only the
        // Result to check.
        return fail(msg::scd_template_serialize(e.what()));
    }
}

}  // namespace korvu
