/*
 * Looks for risky or unexpected shapes in SQL blocks and returns advice as sentences, refusing
 * nothing. The tests are substring searches over lower-cased text, not a parse, so they are hints
 * rather than proofs. Only the count of selected items walks the text character by character, to
 * tell top-level commas from nested ones. The mode check runs over a list of blocks and adds the
 * general lints of each block after that block's mode warnings.
 */
#include "app/response_validation/sql_lints.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

using Words = std::initializer_list<std::string_view>;

bool has(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }
template <class Range>
bool has_any(std::string_view s, const Range& words) {
    return std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return has(s, w); });
}

// The opening parenthesis is part of each marker, so a plain column named count is not taken for a
// call.
constexpr std::string_view kAggregateCalls[] = {"count(", "sum(", "avg(", "max(", "min(", "count (", "sum (", "string_agg(",
                                   "array_agg("};
constexpr std::string_view kTimeLike[] = {"timestamp", "created_at", "event_time"};
constexpr std::string_view kTruncation[] = {"date_trunc", "date_part", "extract(", "trunc(", "datetrunc", "format_date", "to_char"};
constexpr std::string_view kWindowMarkers[] = {" over(", " over ("};
constexpr std::string_view kRankFunctions[] = {"row_number(", "rank(", "dense_rank(", "ntile("};
constexpr std::string_view kSubqueryMarkers[] = {"(select", " from ("};
constexpr std::string_view kTimeWords[] = {"date", "time", "month", "week", "year", "period", "timestamp"};
constexpr std::string_view kWindowFeatures[] = {"lag(", "lead(", "rows between", "moving", "rolling"};

// Expects lower-cased text, since upper-case letters are not listed. Bytes above ASCII count as
// word characters, so a keyword next to an accented letter is not seen as a whole word.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (static_cast<unsigned char>(c) & 0x80);
}

// Whether the lower-cased `word` stands at `at` as a whole word.
bool word_at(std::string_view s, std::size_t at, std::string_view word) {
    // The comparison comes first: once it holds, the word fits in the text, so the index after it
    // is either the end or readable. In from_date the underscore after from makes this false.
    return s.compare(at, word.size(), word) == 0 && (at == 0 || !word_char(s[at - 1])) &&
           (at + word.size() == s.size() || !word_char(s[at + word.size()]));
}

// Items of the first select list: the commas between the word "select" and
// the first "from" of the same level, outside parentheses (function
// arguments, CASE conditions, subqueries), quotes and comments. Without a
// "select" there is no list to cut, and the count is one item. Only ASCII
// bytes are compared, so a cut never falls inside a character.
std::size_t select_item_count(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && !word_at(s, i, "select")) ++i;
    if (i == s.size()) return 1;
    // Starts at one because commas separate items. For "select a, coalesce(b, 0), sum(c) from t"
    // the comma inside coalesce sits at depth 1 and is passed over, the two others raise the count
    // to 3, and from ends the scan.
    std::size_t items = 1;
    int depth = 0;
    // Six is the length of "select", so the scan starts right after the word.
    for (i += 6; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote stays inside: the scan simply reopens it.
            const auto close = s.find(c, i + 1);
            // An unclosed quote hides the rest of the text, so the count so far stands.
            if (close == std::string_view::npos) break;
            i = close;
        } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            const auto end = s.find('\n', i);
            if (end == std::string_view::npos) break;
            i = end;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            // Searching from two past the slash keeps the star of the opening mark from also
            // serving as the closing one.
            const auto end = s.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Depth stays at zero or above; a negative value would hide every later comma and from
            // at this level.
            if (depth > 0) --depth;
        } else if (depth == 0 && c == ',') {
            ++items;
        } else if (depth == 0 && c == 'f' && word_at(s, i, "from")) {
            // A from inside parentheses, as in extract(year from ts), is at depth 1 and does not
            // end the list.
            break;
        }
    }
    return items;
}

}  // namespace

std::vector<std::string> lint_sql_block(std::size_t index, std::string_view sql) {
    // Blocks are indexed from zero but numbered from one in the messages.
    const std::size_t n = index + 1;
    const std::string s = unicode_lower(sql);
    std::vector<std::string> out;
    if (has(s, "select *") && has(s, "join"))
        out.push_back(fmt::format(
            "SQL block {}: 'SELECT *' with JOIN risks column collisions and over-fetching. Prefer explicit column lists.",
            n));
    if (has(s, "group by")) {
        if (!has_any(s, kAggregateCalls))
            out.push_back(fmt::format(
                "SQL block {}: GROUP BY without an aggregate function detected. This likely returns non-deterministic "
                "rows.",
                n));
        // One truncation marker anywhere in the block is enough to silence this warning.
        if (has_any(s, kTimeLike) && !has_any(s, kTruncation))
            out.push_back(fmt::format(
                "SQL block {}: time-like column in GROUP BY without truncation (DATE_TRUNC / EXTRACT). This may group "
                "by every unique timestamp.",
                n));
    } else if (has_any(s, kAggregateCalls)) {
        // Needs the lower-cased text, as the keyword search does. Two items, as in "select
        // count(*), max(x) from t", stay silent; the warning starts at three.
        if (const auto items = select_item_count(s); items >= 3)
            out.push_back(fmt::format(
                "SQL block {}: aggregate with no GROUP BY but {} selected expressions \u2014 consider whether a GROUP BY "
                "is needed.",
                n, items));
    }
    if (has(s, "cross join"))
        out.push_back(fmt::format(
            "SQL block {}: explicit CROSS JOIN detected. Verify this is intentional \u2014 it produces a Cartesian "
            "product.",
            n));
    return out;
}

std::vector<std::string> collect_sql_mode_warnings(const std::vector<std::string>& blocks, bool require_advanced,
                                                   bool require_temporal_window) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t n = i + 1;
        if (require_advanced) {
            // Trimmed because the CTE test looks only at the very start of the text, where a
            // leading line break would hide "with ".
            const std::string t = unicode_lower(trim_unicode_ws(blocks[i]));
            const bool advanced = t.starts_with("with ") || has_any(t, kWindowMarkers) || has_any(t, kRankFunctions) ||
                                  has(t, "lag(") || has(t, "lead(") || has_any(t, kSubqueryMarkers);
            if (!advanced)
                out.push_back(fmt::format(
                    "SQL block {} does not include an advanced construct (CTE, window, LAG/LEAD, rank, or subquery) as "
                    "suggested for this mode.",
                    n));
        }
        if (require_temporal_window) {
            const std::string s = unicode_lower(blocks[i]);
            // All three groups must appear. "select lag(x) over (order by id) from t" has a window
            // and a feature but no time word, so it is warned about; ordering by month instead
            // satisfies the test.
            if (!(has_any(s, kTimeWords) && has_any(s, kWindowMarkers) && has_any(s, kWindowFeatures)))
                out.push_back(fmt::format(
                    "SQL block {} does not show obvious temporal window feature engineering (LAG/LEAD/rolling) as "
                    "suggested for ML time-series mode.",
                    n));
        }
        // The general lints run whatever the two mode flags say.
        auto lints = lint_sql_block(i, blocks[i]);
        out.insert(out.end(), std::make_move_iterator(lints.begin()), std::make_move_iterator(lints.end()));
    }
    return out;
}

}  // namespace korvu
