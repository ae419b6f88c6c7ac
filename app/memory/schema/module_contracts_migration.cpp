// The move of legacy data contracts (flat rows of data_contracts) into semantic
// contracts (ODCS documents in semantic_contracts), run at every opening of the
// knowledge base. A legacy row is migrated once: its semantic contract and the
// mark on the row are written in one transaction, so a row is either fully
// migrated or untouched and tried again at the next opening. A semantic
// contract that already holds the target identifier is kept as it is: the
// legacy row is only marked as migrated to it.
#include <fmt/core.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/memory/payload_guard.hpp"
#include "app/memory/schema/modules.hpp"
#include "common/json.hpp"
#include "app/util/redaction.hpp"

namespace korvu::schema {

namespace {

// The new identifier is this prefix plus the legacy one, so "42" becomes "sc_from_dc_42". Because
// it is derived and not random, a retried row aims at the same semantic contract again.
constexpr std::string_view kIdPrefix = "sc_from_dc_";

struct StatementDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Null means failure. SQLite leaves `raw` null then, finalizing null does nothing, and the handle
// still holds the message for last_error.
Statement prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return Statement(raw);
}

//! The column's text, or none when it holds anything but text (NULL included).
std::optional<std::string> text_at(sqlite3_stmt* s, int i) {
    // The type is checked before the value is read, because sqlite3_column_text may convert the
    // value and the reported type is not dependable after that.
    if (sqlite3_column_type(s, i) != SQLITE_TEXT) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    // The byte count is asked for after the text call, so it is the length of the UTF-8 form, and
    // text with embedded NUL bytes is kept whole.
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
}

std::optional<std::int64_t> integer_at(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(s, i);
}

bool bind_text(sqlite3_stmt* s, int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the view need not outlive the call. A
    // null data pointer would bind SQL NULL instead of empty text; the callers here pass strings
    // and literals, which never have one.
    return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

// One row with its text copied out of SQLite, so it stays valid after the reading statement is
// gone. `owner` and `freshness_sla_minutes` stay optional because their absence leaves out a
// section of the document.
struct LegacyContract {
    std::string contract_id;
    std::string dataset_id;
    std::string name;
    std::optional<std::string> owner;
    std::string column_expectations_json;
    std::string quality_thresholds_json;
    std::optional<std::int64_t> freshness_sla_minutes;
    std::string status;
};

//! Every unmigrated legacy row; none when the read fails (for instance on a file
//! whose data_contracts has no migration column).
std::vector<LegacyContract> read_unmigrated(sqlite3* db) {
    auto stmt = prepare(db,
                        "SELECT contract_id, dataset_id, name, owner, column_expectations_json, "
                        "quality_thresholds_json, freshness_sla_minutes, status, created_at "
                        "FROM data_contracts WHERE migrated_to_semantic_contract_id IS NULL");
    if (!stmt) return {};
    // All rows are collected first, so the SELECT is finalized before write_migrated starts to
    // change the same table.
    std::vector<LegacyContract> rows;
    for (;;) {
        int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        // An error midway drops the rows read so far. Nothing is lost, since they are still
        // unmarked and are selected again next time.
        if (rc != SQLITE_ROW) return {};
        sqlite3_stmt* s = stmt.get();
        LegacyContract c;
        // An identifier that is not text becomes empty here, and the migration loop skips rows
        // with an empty contract or dataset identifier.
        c.contract_id = text_at(s, 0).value_or("");
        c.dataset_id = text_at(s, 1).value_or("");
        c.name = text_at(s, 2).value_or(c.contract_id);
        c.owner = text_at(s, 3);
        c.column_expectations_json = text_at(s, 4).value_or("[]");
        c.quality_thresholds_json = text_at(s, 5).value_or("[]");
        c.freshness_sla_minutes = integer_at(s, 6);
        // A status that is not text counts as "active", whereas unknown text such as "paused"
        // later turns into "draft" in parse_contract_status.
        c.status = text_at(s, 7).value_or("active");
        rows.push_back(std::move(c));
    }
    return rows;
}

// An unknown dataset, a failed query and a URI that is not text all give none; the document is
// then built without its servers section and dataset URI property.
std::optional<std::string> lookup_sink_uri(sqlite3* db, const std::string& dataset_id) {
    auto stmt = prepare(db, "SELECT sink_uri FROM catalog_datasets WHERE dataset_id = ?1");
    if (!stmt || !bind_text(stmt.get(), 1, dataset_id)) return std::nullopt;
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
    return text_at(stmt.get(), 0);
}

// --- The ODCS document of one legacy contract --------------------------------

//! Length of the UTF-8 sequence at `i` when it encodes a White_Space character.
std::size_t white_space_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
    if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
    // Only three-byte sequences are left to test, so this bound keeps the two reads below inside
    // the view.
    if (i + 2 >= s.size()) return 0;
    unsigned c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
    // These third bytes stand for U+2000 to U+200A, U+2028, U+2029 and U+202F.
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    return 0;
}

// `end` moves only past bytes that are not white space, so inner gaps survive while trailing ones
// fall away. For "  a b " begin is 2 and end is 5, which gives "a b". The result points into the
// argument and must not outlive it.
std::string_view trim_white_space(std::string_view s) {
    // Byte steps are safe outside a White_Space sequence: continuation bytes
    // (0x80-0xBF) never start one.
    std::size_t begin = std::string_view::npos, end = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t n = white_space_at(s, i); n != 0) {
            i += n;
            continue;
        }
        if (begin == std::string_view::npos) begin = i;
        end = ++i;
    }
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, end - begin);
}

// Only ASCII case is folded and nothing is trimmed: "Active" gives "active", while " active" with
// a leading space gives "draft". Both the document and the status column use this function, so
// they agree.
std::string parse_contract_status(std::string_view legacy) {
    std::string lower(legacy);
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    if (lower == "active" || lower == "deprecated" || lower == "retired") return lower;
    return "draft";
}

//! A JSON list read from stored text; anything that is not a list is empty.
Json parse_list(const std::string& text) {
    Json value = parse_outside_json_or_discarded(text);
    if (!value.is_array()) return Json::array();
    return value;
}

Json build_odcs_document(const std::string& id, const LegacyContract& c, const std::optional<std::string>& sink_uri) {
    Json expectations = parse_list(c.column_expectations_json);
    Json thresholds = parse_list(c.quality_thresholds_json);

    Json properties = Json::array();
    for (const auto& e : expectations) {
        // Entries that are not objects, or whose column name is missing, not a string or blank,
        // are left out without an error; the other entries still migrate.
        if (!e.is_object()) continue;
        auto column = e.find("column");
        if (column == e.end() || !column->is_string()) continue;
        std::string_view trimmed = trim_white_space(column->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        Json property = Json::object();
        property["name"] = std::string(trimmed);
        if (auto t = e.find("expected_type"); t != e.end() && t->is_string()) property["logicalType"] = *t;
        // The meaning is inverted: nullable false becomes required true. Without a boolean,
        // `required` is left out instead of being given a default.
        if (auto n = e.find("nullable"); n != e.end() && n->is_boolean()) property["required"] = !n->get<bool>();
        if (auto p = e.find("pattern"); p != e.end() && p->is_string()) property["custom.pattern"] = *p;
        properties.push_back(std::move(property));
    }

    Json doc = Json::object();
    doc["apiVersion"] = "v3.0.0";
    doc["kind"] = "DataContract";
    doc["id"] = id;
    doc["name"] = c.name;
    doc["version"] = "1.0.0";
    doc["status"] = parse_contract_status(c.status);
    if (!properties.empty()) {
        doc["schema"] = Json::array({Json{{"name", c.dataset_id}, {"properties", std::move(properties)}}});
    }
    // Copied, not moved, because the same list is stored again below as a custom property.
    if (!thresholds.empty()) doc["quality"] = thresholds;
    if (sink_uri) {
        auto scheme_end = sink_uri->find("://");
        std::string type = scheme_end == std::string::npos ? *sink_uri : sink_uri->substr(0, scheme_end);
        doc["servers"] = Json::array({Json{{"server", *sink_uri},
                                           {"type", std::move(type)},
                                           {"description", "migrated from legacy data_contracts.sink_uri"}}});
    }
    if (c.freshness_sla_minutes) {
        doc["slaProperties"] = Json::array({Json{{"property", "retention"},
                                                 {"value", *c.freshness_sla_minutes},
                                                 {"unit", "minutes"},
                                                 {"element", "freshness"}}});
    }
    if (c.owner) doc["roles"] = Json::array({Json{{"role", "owner"}, {"description", *c.owner}}});
    Json custom = Json::array();
    custom.push_back(Json{{"property", "korvudb_migrated_from_data_contract"}, {"value", true}});
    if (sink_uri) custom.push_back(Json{{"property", "korvudb_dataset_uri"}, {"value", *sink_uri}});
    if (!thresholds.empty()) {
        custom.push_back(Json{{"property", "korvudb_legacy_quality_thresholds"}, {"value", thresholds}});
    }
    doc["customProperties"] = std::move(custom);
    return doc;
}

// --- Writing ------------------------------------------------------------------

//! SQLite's message for the last failing call, taken before anything else runs
//! on the handle.
std::string last_error(sqlite3* db) { return sqlite3_errmsg(db); }

Result<void> exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(last_error(db));
    return {};
}

//! Writes the semantic contract (unless one with that identifier exists) and
//! marks the legacy row, both or neither.
Result<void> write_migrated(sqlite3* db, const std::string& new_id, const LegacyContract& c,
                            const std::string& odcs_json) {
    // The size is checked before the transaction opens, so a refused document leaves nothing to
    // roll back.
    KORVU_TRY_VOID(check_kb_payload_size("semantic_contracts.odcs_json", odcs_json.size()));
    // IMMEDIATE takes the write lock at once instead of at the first insert. BEGIN fails inside an
    // open transaction, so the caller must not hold one; this early return also keeps the rollback
    // below from touching the caller's transaction.
    KORVU_TRY_VOID(exec(db, "BEGIN IMMEDIATE"));
    // The lambda gives every failure one exit to the rollback below, and its statements are
    // finalized before that rollback runs.
    auto body = [&]() -> Result<void> {
        // Only a clash on `id` is ignored: the step still ends in SQLITE_DONE and the row is
        // marked as usual. A violation of another constraint fails the step and undoes the
        // transaction.
        auto insert = prepare(db,
                              "INSERT INTO semantic_contracts "
                              "(id, dataset_id, version, status, name, odcs_json, created_by, updated_at) "
                              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, strftime('%Y-%m-%dT%H:%M:%SZ','now')) "
                              "ON CONFLICT(id) DO NOTHING");
        if (!insert) return fail(last_error(db));
        sqlite3_stmt* s = insert.get();
        bool bound = bind_text(s, 1, new_id) && bind_text(s, 2, c.dataset_id) && bind_text(s, 3, "1.0.0") &&
                     bind_text(s, 4, parse_contract_status(c.status)) && bind_text(s, 5, c.name) &&
                     bind_text(s, 6, odcs_json) &&
                     (c.owner ? bind_text(s, 7, *c.owner) : sqlite3_bind_null(s, 7) == SQLITE_OK);
        if (!bound || sqlite3_step(s) != SQLITE_DONE) return fail(last_error(db));

        auto mark = prepare(db, "UPDATE data_contracts SET migrated_to_semantic_contract_id = ?1 WHERE contract_id = ?2");
        if (!mark) return fail(last_error(db));
        if (!bind_text(mark.get(), 1, new_id) || !bind_text(mark.get(), 2, c.contract_id) ||
            sqlite3_step(mark.get()) != SQLITE_DONE) {
            return fail(last_error(db));
        }
        return exec(db, "COMMIT");
    };
    auto written = body();
    // SQLite ends the transaction itself after some errors, and a ROLLBACK would then fail, hence
    // the autocommit test. A COMMIT that fails because the database is busy leaves it open, and
    // this closes it. The error text was already copied into `written`.
    if (!written && sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return written;
}

}  // namespace

// Each row has its own transaction, so one failure is printed and the loop goes on. The result
// counts the rows marked in this run, including those whose semantic contract already existed.
std::uint64_t migrate_legacy_data_contracts(sqlite3* db) {
    std::uint64_t migrated = 0;
    for (const LegacyContract& c : read_unmigrated(db)) {
        // Such rows are neither counted nor reported; they stay unmarked and are read again at
        // each run.
        if (c.contract_id.empty() || c.dataset_id.empty()) continue;
        std::string new_id = std::string(kIdPrefix) + c.contract_id;
        std::string odcs_json = to_json_text(build_odcs_document(new_id, c, lookup_sink_uri(db, c.dataset_id)));
        if (auto written = write_migrated(db, new_id, c, odcs_json); !written) {
            fmt::print(stderr, "{}\n",
                       redact_secrets(fmt::format("[contracts/legacy_migration] failed to migrate contract {}: {}",
                                                  c.contract_id, written.error().message())));
            continue;
        }
        ++migrated;
    }
    return migrated;
}

}  // namespace korvu::schema
