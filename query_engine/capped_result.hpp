#pragma once
// The one writer of capped answers: rows go straight into the answer text,
// each measured as it is written, and the first row past a cap ends the answer.
#include <cstdint>
#include <string>
#include <vector>

#include "query_engine/engine.hpp"

namespace korvu {

//! "Result truncated to {} rows (cap {} rows)." / "Result truncated at {} bytes (cap {} bytes)."
std::string row_cap_reason(std::uint64_t kept, std::uint64_t row_cap);
std::string byte_cap_reason(std::uint64_t kept_bytes, std::uint64_t byte_cap);

class CappedAnswerWriter {
public:
    explicit CappedAnswerWriter(const ResultCaps& caps) : caps_(caps) {}

    //! Writes the answer's head with these columns; once, before the first row.
    void columns(const std::vector<std::string>& names);
    bool has_columns() const { return head_written_; }

    //! Opens a row; false (nothing written) when the row cap is already met,
    //! which truncates the answer. Cells are appended to out() in between,
    //! separated by commas, by the caller.
    bool begin_row();
    std::string& out() { return text_.json; }
    //! Closes the row; false when it passes the byte cap: the row is taken
    //! back out and the answer is truncated.
    bool end_row();
    //! A cap was met: no further row is kept.
    bool full() const { return full_; }
    //! Reserves room for as many rows as the caps allow, at `bytes` per
    //! `rows` rows, never beyond the byte cap.
    void reserve_for(std::uint64_t bytes, std::uint64_t rows);

    CappedResultText finish() &&;

private:
    ResultCaps caps_;
    CappedResultText text_;
    bool head_written_ = false;
    bool full_ = false;
    std::size_t mark_ = 0;       // where the open row (and its comma) starts
    std::size_t row_start_ = 0;  // where its "[" is
    std::uint64_t total_ = 0;    // bytes of the kept rows
};

}  // namespace korvu
