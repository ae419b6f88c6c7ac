/*
 * Builds one JSON object in a single string: the column head, the rows, then the row count and the
 * truncation note. A caller opens a row, appends its cells to the shared text and closes it;
 * closing measures the row and, past the byte cap, cuts the text back to where the row began. Once
 * a cap is met the writer stays full, and finishing comes last and moves the text out.
 */
#include "query_engine/capped_result.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace korvu {

std::string row_cap_reason(std::uint64_t kept, std::uint64_t row_cap) {
    return fmt::format("Result truncated to {} rows (cap {} rows).", kept, row_cap);
}

std::string byte_cap_reason(std::uint64_t kept_bytes, std::uint64_t byte_cap) {
    return fmt::format("Result truncated at {} bytes (cap {} bytes).", kept_bytes, byte_cap);
}

void CappedAnswerWriter::columns(const std::vector<std::string>& names) {
    if (head_written_) return;
    head_written_ = true;
    auto& out = text_.json;
    out += "{\"columns\":[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, names[i]);
    }
    out += "],\"rows\":[";
}

bool CappedAnswerWriter::begin_row() {
    if (full_) return false;
    // A row beyond the cap is what truncates: with a cap of 3, a result of exactly 3 rows ends
    // untruncated.
    if (text_.row_count >= caps_.row_cap) {
        full_ = true;
        text_.truncated = true;
        text_.truncation_reason = row_cap_reason(text_.row_count, caps_.row_cap);
        return false;
    }
    if (!head_written_) columns({});
    auto& out = text_.json;
    // Set ahead of the comma, so that taking the row back removes the comma too; the row's length
    // counts from the bracket after it.
    mark_ = out.size();
    if (text_.row_count > 0) out += ',';
    row_start_ = out.size();
    out += '[';
    return true;
}

bool CappedAnswerWriter::end_row() {
    auto& out = text_.json;
    out += ']';
    const std::uint64_t len = out.size() - row_start_;
    // The sum sticks at the largest value rather than wrapping round to a small one that would
    // pass the test below.
    const std::uint64_t total =
        total_ > std::numeric_limits<std::uint64_t>::max() - len ? std::numeric_limits<std::uint64_t>::max() : total_ + len;
    if (total > caps_.byte_cap) {
        stop_at_bytes();
        return false;
    }
    total_ = total;
    ++text_.row_count;
    return true;
}

void CappedAnswerWriter::refuse_row() {
    if (begin_row()) stop_at_bytes();
}

void CappedAnswerWriter::stop_at_bytes() {
    text_.json.resize(mark_);
    full_ = true;
    text_.truncated = true;
    text_.truncation_reason = byte_cap_reason(total_, caps_.byte_cap);
}

void CappedAnswerWriter::reserve_for(std::uint64_t bytes, std::uint64_t rows) {
    if (rows == 0) return;
    // 2,000 bytes for 100 rows under a cap of 1,000 rows gives 20,000; the 256 more leaves room
    // for the closing fields.
    const long double estimate = static_cast<long double>(bytes) / rows * caps_.row_cap;
    const std::uint64_t want = static_cast<std::uint64_t>(std::min<long double>(estimate, caps_.byte_cap)) + 256;
    if (want > text_.json.capacity()) text_.json.reserve(want);
}

CappedResultText CappedAnswerWriter::finish() && {
    if (!head_written_) columns({});
    auto& out = text_.json;
    out += "],\"row_count\":";
    out += std::to_string(text_.row_count);
    out += ",\"truncated\":";
    out += text_.truncated ? "true" : "false";
    out += ",\"truncation_reason\":";
    if (text_.truncation_reason) append_json_string(out, *text_.truncation_reason);
    else out += "null";
    out += '}';
    return std::move(text_);
}

CappedResultText cap_query_result(const QueryResult& result, const ResultCaps& caps) {
    CappedAnswerWriter w(caps);
    w.columns(result.columns);
    for (const auto& row : result.rows) {
        if (!w.begin_row()) break;
        auto& out = w.out();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += ',';
            append_json_value(out, row[i]);
        }
        if (!w.end_row()) break;
    }
    return std::move(w).finish();
}

}  // namespace korvu
