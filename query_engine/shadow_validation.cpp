#include "query_engine/shadow_validation.hpp"

#include <fmt/format.h>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {
namespace {

// Touches only A to Z, so the result does not depend on the locale and the bytes of multi-byte
// characters stay intact.
std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Takes the names shadow_column_field produces; a name not listed becomes VARCHAR. Timestamps are
// matched by prefix because their name goes on with a unit in parentheses.
const char* sql_type_of(const std::string& arrow) {
    if (arrow == "Int64") return "BIGINT";
    if (arrow == "Float64") return "DOUBLE";
    if (arrow == "Boolean") return "BOOLEAN";
    if (arrow == "Date32") return "DATE";
    if (arrow == "Time64(Microsecond)") return "TIME";
    if (arrow.starts_with("Timestamp")) return "TIMESTAMP";
    return "VARCHAR";
}

// Unicode White_Space at either end of a line (ASCII, NEL, NBSP and the U+2000 block).
std::size_t space_len_at(std::string_view s, std::size_t i) {
    // The result is the byte length of the white space character that starts at i, or 0 when there
    // is none; i must be inside the text.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    // substr shortens itself at the end of the text, so a cut-off sequence fails the comparison
    // instead of reading past the end.
    auto starts = [&](std::string_view p) { return s.substr(i, p.size()) == p; };
    for (std::string_view p : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                               "\xE2\x81\x9F", "\xE3\x80\x80"})
        if (starts(p)) return p.size();
    // U+2000 to U+200A share their first two bytes and differ only in the third, 0x80 to 0x8A.
    if (starts("\xE2\x80") && i + 2 < s.size()) {
        unsigned char t = static_cast<unsigned char>(s[i + 2]);
        if (t >= 0x80 && t <= 0x8A) return 3;
    }
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    while (!s.empty()) {
        std::size_t n = space_len_at(s, 0);
        if (!n) break;
        s.remove_prefix(n);
    }
    // A character's length cannot be read from its last byte, so endings of 1, 2 and 3 bytes are
    // tried, and one counts only if a white space character fills it exactly. U+3000 is found at k
    // = 3.
    while (!s.empty()) {
        bool cut = false;
        for (std::size_t k = 1; k <= std::min<std::size_t>(3, s.size()); ++k)
            if (space_len_at(s, s.size() - k) == k) {
                s.remove_suffix(k);
                cut = true;
                break;
            }
        if (!cut) break;
    }
    return s;
}

}  // namespace

// Prefix tests let types with a size or precision match: "decimal(12,2)" becomes Float64 and ends
// up as DOUBLE. The types compared as a whole must match exactly, and what matches nothing stays
// Utf8.
ShadowField shadow_column_field(const ColumnInfo& column) {
    std::string t = ascii_lower(column.data_type);
    std::string arrow = "Utf8";
    if (t.starts_with("int") || t == "smallint" || t == "integer" || t == "bigint") arrow = "Int64";
    else if (t.starts_with("float") || t == "double" || t == "real" || t.starts_with("double precision") ||
             t.starts_with("decimal") || t.starts_with("numeric"))
        arrow = "Float64";
    else if (t == "bool" || t == "boolean") arrow = "Boolean";
    else if (t.starts_with("timestamp") || t == "datetime") arrow = "Timestamp(Microsecond, None)";
    else if (t == "date") arrow = "Date32";
    else if (t == "time") arrow = "Time64(Microsecond)";
    return ShadowField{column.name, arrow, column.nullable};
}

std::vector<ShadowField> shadow_table_schema(const TableInfo& table) {
    std::vector<ShadowField> fields;
    fields.reserve(table.columns.size());
    for (const auto& c : table.columns) fields.push_back(shadow_column_field(c));
    return fields;
}

// Returns the first line that is not blank, trimmed, or nothing when the text has only white
// space.
std::optional<std::string> shadow_sql_excerpt(std::string_view sql) {
    std::size_t start = 0;
    while (start < sql.size()) {
        std::size_t end = sql.find('\n', start);
        std::string_view line = sql.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode(line);
        if (!line.empty()) {
            if (line.size() <= 120) return std::string(line);
            // The limit counts bytes. With a three-byte character at bytes 119 to 121, byte 120 is
            // a continuation byte, so the cut moves back to 119 and the whole character is left
            // out before the ellipsis.
            std::size_t cut = 120;
            // Never split a multi-byte character: step back to its first byte.
            while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
            return std::string(line.substr(0, cut)) + "\xE2\x80\xA6";
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// The kind is read from the message text, so it depends on the engine's wording: without either
// phrase, an error counts as a planning error. The excerpt shows how the statement begins, not
// where the error lies.
ShadowValidationError shadow_error_from_engine_error(const Error& error, std::string_view sql) {
    ShadowValidationError e;
    e.message = error.message();
    bool parse = e.message.find("SQL error") != std::string::npos || e.message.find("Parser Error") != std::string::npos;
    e.kind = parse ? ShadowValidationErrorKind::parse_error : ShadowValidationErrorKind::planning_error;
    e.sql_excerpt = shadow_sql_excerpt(sql);
    return e;
}

std::expected<ShadowValidationReport, ShadowValidationError> shadow_validate(const SchemaInfo& schema,
                                                                             std::string_view sql) {
    // Setup failures carry no excerpt and have their own kind, so a caller can tell them from a
    // fault in the statement.
    auto init_failed = [](std::string message) {
        return std::unexpected(ShadowValidationError{std::move(message), std::nullopt,
                                                     ShadowValidationErrorKind::session_init_failed});
    };
    auto session = duck::Session::open();
    if (!session) return init_failed("Failed to open the validation session: " + session.error().message());
    ShadowValidationReport report;
    report.validated_against_tables.reserve(schema.tables.size());
    for (const auto& table : schema.tables) {
        std::string ddl = "CREATE TABLE " + duck::quote_ident(table.name) + " (";
        bool first = true;
        // A bigint column id that is not nullable adds id BIGINT NOT NULL to the statement. If the
        // loop adds no column, first stays true, which the check below uses.
        for (const auto& f : shadow_table_schema(table)) {
            if (!first) ddl += ", ";
            first = false;
            ddl += duck::quote_ident(f.name) + " " + sql_type_of(f.arrow_type) + (f.nullable ? "" : " NOT NULL");
        }
        ddl += ")";
        if (first) {
            // DuckDB tables need a column; an empty view still makes the name known.
            ddl = "CREATE VIEW " + duck::quote_ident(table.name) + " AS SELECT 1 WHERE false";
        }
        // One table that cannot be created ends the validation, since later errors about that name
        // would be misleading.
        if (auto r = (*session)->exec_internal(ddl); !r)
            return init_failed(fmt::format("register `{}`: {}", table.name, r.error().message()));
        report.validated_against_tables.push_back(table.name);
    }
    // The lock has to come after the tables are created and before the caller's statement reaches
    // the session.
    if (auto locked = (*session)->lock(); !locked)
        return init_failed("Failed to lock the validation session: " + locked.error().message());
    // Prepare only: the statement is parsed, bound and planned, never executed.
    auto columns = (*session)->describe(sql::rewrite_backticks(sql));
    // The error is built from the SQL as the caller passed it, not from the text with rewritten
    // backticks, so the excerpt matches the input.
    if (!columns) return std::unexpected(shadow_error_from_engine_error(columns.error(), sql));
    std::string names;
    for (std::size_t i = 0; i < columns->size(); ++i) names += (i ? ", " : "") + (*columns)[i].name;
    // A statement with columns id and total gives "Projection: id, total".
    report.plan_summary = names.empty() ? "EmptyRelation" : "Projection: " + names;
    return report;
}

}  // namespace korvu
