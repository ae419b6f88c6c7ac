/*
 * Maps engine type names to a small vocabulary and does the text work of a column scan: quoting
 * names, building the query, turning cells into text and hashing the description of the scan. A
 * plain table reference goes through quote_table_reference before build_column_scan_query, which
 * puts it into the query as it stands. Cells get their text from scan_value_text, which leans on
 * the JSON writer for numbers and structures. Nothing is kept between calls.
 */
#include "common/column_types.hpp"

#include <blake3.h>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {

// The tests run from top to bottom on the lower-cased name and the first hit wins, so their order
// is part of the result. "interval" contains "int" and must be tested first, or it would come out
// as "int"; "date" and "time" match only as the whole name.
std::string normalized_type_name(std::string_view raw_type) {
    const std::string t = unicode_lower(raw_type);
    auto has = [&](std::string_view s) { return t.find(s) != std::string::npos; };
    if (has("interval")) return "duration";
    if (has("int") || t == "number") return "int";
    if (has("float") || has("double") || has("real")) return "float";
    if (has("decimal") || has("numeric")) return "decimal";
    if (has("bool")) return "bool";
    if (has("timestamp") || has("datetime")) return "datetime";
    if (t == "date") return "date";
    if (t == "time") return "time";
    if (has("duration")) return "duration";
    if (has("binary") || has("blob")) return "binary";
    if (has("json")) return "json";
    if (has("array")) return "array";
    if (has("struct") || has("document") || has("map")) return "struct";
    if (has("char") || has("string") || has("text") || has("utf8")) return "string";
    return "unknown";
}

std::string quote_sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string quote_sql_literal(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string quote_table_reference(std::string_view table_ref) {
    if (!table_ref.empty() && table_ref.front() == '"') return std::string(table_ref);
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = table_ref.find('.', start);
        // A quoted part has at least two characters, so `out` is empty only before the first part,
        // and even an empty part gets its dot.
        if (!out.empty()) out += '.';
        out += quote_sql_identifier(table_ref.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

std::string build_column_scan_query(std::string_view table_ref, const std::vector<std::string>& columns,
                                    std::uint64_t limit) {
    std::string list;
    for (const auto& c : columns) {
        if (!list.empty()) list += ", ";
        list += quote_sql_identifier(c);
    }
    return fmt::format("SELECT {} FROM {} LIMIT {}", columns.empty() ? std::string_view("*") : std::string_view(list),
                       table_ref, limit);
}

bool is_binary_column_type(std::string_view type_name) {
    const std::string t = ascii_lower(type_name);
    for (std::string_view s : {"blob", "bytea", "binary", "geometry", "geography", "image", "raw", "varbinary"})
        if (t.find(s) != std::string::npos) return true;
    return false;
}

// Copies the view, since it may point into the local `scratch`, which ends with this call.
std::optional<std::string> scan_value_to_text(const Json& value) {
    std::string scratch;
    const auto text = scan_value_text(value, scratch);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<std::string_view> scan_value_text(const Json& value, std::string& scratch) {
    using namespace std::string_view_literals;
    if (value.is_null()) return std::nullopt;
    if (value.is_boolean()) return value.get<bool>() ? "t"sv : "f"sv;
    // Strings come back bare, without JSON quotes, as a view into `value`, which must outlive it.
    if (value.is_string()) return std::string_view(value.get_ref<const std::string&>());
    scratch.clear();
    append_json_value(scratch, value);
    return std::string_view(scratch);
}

Blake3Digest blake3_digest(std::string_view bytes) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, bytes.data(), bytes.size());
    Blake3Digest out{};
    blake3_hasher_finalize(&hasher, out.data(), out.size());
    return out;
}

std::string blake3_hex(std::string_view bytes) {
    std::string out;
    // The width of two keeps a leading zero: byte 10 gives "0a", so the result has 64 digits.
    for (auto b : blake3_digest(bytes)) out += fmt::format("{:02x}", b);
    return out;
}

Blake3Digest column_sketch_source_hash(std::string_view sketch_kind, std::string_view table_ref,
                                       std::string_view column_name, std::string_view column_type,
                                       std::uint64_t row_limit) {
    // The field order and the separator shape the hash, so changing either makes hashes stored
    // earlier differ for the same scan.
    return blake3_digest(fmt::format("{}|{}|{}|{}|{}", sketch_kind, table_ref, column_name, column_type, row_limit));
}

}  // namespace korvu
