#pragma once
// The one writer of capped answers: rows go straight into the answer text,
// each measured as it is written, and the first row past a cap ends the answer.
#include <cstddef>
#include <cstdint>
#include <optional>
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
    //! Writes one whole row as begin_row/end_row do: `fill(at)` writes the
    //! row's cells (with the commas between them) into at most `bound` bytes
    //! of raw room and returns the end of what it wrote.
    template <class Fill>
    bool write_row(std::size_t bound, Fill&& fill) {
        if (!begin_row()) return false;
        auto& out = text_.json;
        const std::size_t at = out.size();
        out.resize_and_overwrite(at + bound, [&](char* base, std::size_t) {
            return static_cast<std::size_t>(fill(base + at) - base);
        });
        return end_row();
    }
    //! A cap was met: no further row is kept.
    bool full() const { return full_; }
    //! Bytes the next row may take and still be kept.
    std::uint64_t room() const { return caps_.byte_cap - total_; }
    //! Ends the answer on a row known to pass the byte cap, as end_row would,
    //! without its cells ever being copied (the row cap, met first, wins).
    void refuse_row();
    //! The room the next row's text cells need, from what is known before
    //! any is copied: at least `least` bytes, at most `most`, and `exact()`
    //! measuring them when the byte cap lies between. None when they cannot
    //! fit: the answer then ends on that row (refuse_row), so one long cell
    //! never makes the answer larger than the cap.
    template <class Exact>
    std::optional<std::uint64_t> text_room(std::uint64_t least, std::uint64_t most, Exact&& exact) {
        if (most <= room()) return most;
        if (least <= room())
            if (const std::uint64_t n = exact(); n <= room()) return n;
        refuse_row();
        return std::nullopt;
    }
    //! Reserves room for as many rows as the caps allow, at `bytes` per
    //! `rows` rows, never beyond the byte cap.
    void reserve_for(std::uint64_t bytes, std::uint64_t rows);

    CappedResultText finish() &&;

private:
    void stop_at_bytes();

    ResultCaps caps_;
    CappedResultText text_;
    bool head_written_ = false;
    bool full_ = false;
    std::size_t mark_ = 0;       // where the open row (and its comma) starts
    std::size_t row_start_ = 0;  // where its "[" is
    std::uint64_t total_ = 0;    // bytes of the kept rows
};

}  // namespace korvu
