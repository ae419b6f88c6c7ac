#pragma once
// How a command's outcome becomes the answer the page receives: a value is
// written once, compactly, straight into one buffer (its text is the answer
// body); an error becomes a rejection carrying its text unchanged. An absent
// optional value, and a command that only acts, answer null.
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/records/compact_writer.hpp"
#include "common/result.hpp"

namespace korvu::records {

struct Answer {
    bool ok = false;
    std::string text;  //!< the compact JSON body when `ok`, else the rejection text
};

//! The rejection of the pending call with `text`.
inline Answer reject_with(std::string text) { return Answer{false, std::move(text)}; }

//! The compact text of `value`, consumed either way. A failure of the writer
//! drops whatever it had written and rejects with "JSON error: " and its
//! message.
template <class T>
Answer write_answer(T value) {
    std::string out;
    out.reserve(128);
    try {
        Writer<T>::write(out, value);
    } catch (const std::exception& e) {
        return reject_with(std::string("JSON error: ") + e.what());
    }
    return Answer{true, std::move(out)};
}

//! The answer of a command that returns nothing.
inline Answer write_answer_nothing() { return Answer{true, "null"}; }

//! The answer of a command body's outcome: its value written, or its error's
//! display text as the rejection.
template <class T>
Answer answer_of(Result<T> outcome) {
    if (!outcome) return reject_with(outcome.error().message());
    if constexpr (std::is_void_v<T>) return write_answer_nothing();
    else return write_answer<T>(std::move(*outcome));
}

}  // namespace korvu::records
