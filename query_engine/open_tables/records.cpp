/*
 * Turns the text of Delta commit files into replayed table state and snapshot records, and those
 * records into JSON. A commit's bytes pass through split_commit_lines, which checks the encoding
 * and yields one JSON value per non-blank line; parse_delta_actions and delta_snapshot_of both
 * take such a list. Nothing is kept between calls except the DeltaTableState the caller passes in,
 * so commits have to be applied to it oldest first.
 */
#include "query_engine/open_tables/records.hpp"

#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/text.hpp"

namespace korvu::opentab {

Json Snapshot::to_json() const {
    Json out = Json::object();
    out["snapshot_id"] = snapshot_id;
    // An absent time or parent is written as an explicit null, so both keys are present in the
    // output whatever the snapshot holds.
    out["committed_at_ms"] = committed_at_ms ? Json(*committed_at_ms) : Json(nullptr);
    out["parent_snapshot_id"] = parent_snapshot_id ? Json(*parent_snapshot_id) : Json(nullptr);
    return out;
}

Json SnapshotDiff::to_json() const {
    Json out = Json::object();
    out["from_snapshot_id"] = from_snapshot_id;
    out["to_snapshot_id"] = to_snapshot_id;
    out["added_files"] = added_files;
    out["removed_files"] = removed_files;
    return out;
}

namespace {

// The returned pointer refers into `value`, so it is good only while that JSON lives unchanged. A
// missing member and one of the wrong type both give null, which lets callers skip odd actions
// instead of failing.
const std::string* text_member(const Json& value, const char* action, const char* member) {
    if (!value.is_object()) return nullptr;
    auto a = value.find(action);
    if (a == value.end() || !a->is_object()) return nullptr;
    auto m = a->find(member);
    if (m == a->end() || !m->is_string()) return nullptr;
    return &m->get_ref<const std::string&>();
}

std::optional<std::int64_t> int64_member(const Json& object, const char* member) {
    auto m = object.find(member);
    if (m == object.end()) return std::nullopt;
    if (m->is_number_integer()) return m->get<std::int64_t>();
    if (m->is_number_unsigned() && m->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(m->get<std::uint64_t>());
    return std::nullopt;
}

}  // namespace

// Later values win: an add followed by a remove of the same path leaves it dead, the reverse order
// leaves it live. Paths are compared as exact text, and removing an unknown path does nothing.
void parse_delta_actions(DeltaTableState& state, const std::vector<Json>& values) {
    for (const auto& v : values) {
        if (const auto* schema = text_member(v, "metaData", "schemaString")) state.schema_string = *schema;
        if (const auto* path = text_member(v, "add", "path")) state.live_files.insert(*path);
        if (const auto* path = text_member(v, "remove", "path")) state.live_files.erase(*path);
    }
}

// The sign is split off because std::from_chars takes no leading "+". "+7" gives 7 and "-" alone
// gives none; 9223372036854775808, one past the maximum, passes the digit check but fails in
// from_chars and also gives none.
std::optional<std::int64_t> parse_version(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Read with the sign so INT64_MIN fits.
    std::string signed_text = (negative ? "-" : "") + std::string(digits);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), v);
    if (ec != std::errc() || p != signed_text.data() + signed_text.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> commit_file_version(std::string_view name) {
    // The size test turns away a bare ".json", which has no version in front of it.
    if (!name.ends_with(".json") || name.size() <= 5) return std::nullopt;
    return parse_version(name.substr(0, name.size() - 5));
}

std::string commit_file_name(std::int64_t version) { return fmt::format("{:020}.json", version); }

std::optional<std::string> utf8_problem(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Checking the length here keeps the s[i + k] reads below inside the text. The reported
        // position is that of the sequence's first byte, even when a later byte is the bad one.
        if (len == 0 || i + len > s.size()) return fmt::format("invalid utf-8 sequence at byte {}", i);
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
        // E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return fmt::format("invalid utf-8 sequence at byte {}", i);
            cp = (cp << 6) | (cc & 0x3F);
        }
        // A code point spelled in more bytes than it needs is refused, for example C0 80, which
        // decodes to 0.
        const bool overlong = (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
        if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fmt::format("invalid utf-8 sequence at byte {}", i);
        i += len;
    }
    return std::nullopt;
}

std::expected<std::vector<Json>, CommitLinesError> split_commit_lines(std::string_view bytes) {
    // The whole text is checked before any line is parsed, so an encoding problem near the end is
    // reported ahead of a JSON error on the first line.
    if (auto problem = utf8_problem(bytes)) return std::unexpected(CommitLinesError{true, *problem});
    std::vector<Json> out;
    std::size_t start = 0;
    // A last line without a newline ends at bytes.size(), and start then moves one past it, which
    // stops the loop. Empty input makes one pass over an empty line and returns an empty list.
    while (start <= bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_unicode_ws(line);
        if (!line.empty()) {
            auto value = parse_outside_json(line);
            if (!value) return std::unexpected(CommitLinesError{false, value.error().message()});
            out.push_back(std::move(*value));
        }
        start = end + 1;
    }
    return out;
}

Snapshot delta_snapshot_of(std::int64_t version, const std::vector<Json>& values) {
    Snapshot s{std::to_string(version), std::nullopt, std::nullopt};
    // The two fields are overwritten independently, so with several commitInfo values the time may
    // come from one and the parent from another.
    for (const auto& v : values) {
        if (!v.is_object()) continue;
        auto info = v.find("commitInfo");
        if (info == v.end() || !info->is_object()) continue;
        if (auto ts = int64_member(*info, "timestamp")) s.committed_at_ms = *ts;
        if (auto read = int64_member(*info, "readVersion")) s.parent_snapshot_id = std::to_string(*read);
    }
    return s;
}

std::string version_list_text(const std::vector<std::int64_t>& versions) {
    return fmt::format("[{}]", fmt::join(versions, ", "));
}

}  // namespace korvu::opentab
