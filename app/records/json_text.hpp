#pragma once
// Reading records straight from JSON text, as a stream: the same decoding
// rules as for a parsed value, and besides them every message ends in
// " at line L column C", a known key standing twice is a duplicate at its
// second place, syntax faults carry the reader's own texts ("trailing
// characters", "EOF while parsing an object", ...), and objects and arrays
// nest at most 128 levels deep (the contents of skipped values do not count).
#include <cstddef>
#include <string_view>
#include <vector>

#include "app/records/decode.hpp"
#include "common/json.hpp"

namespace korvu::records {

//! One nesting bound for every JSON text that comes from outside.
inline constexpr int kMaxJsonDepth = kMaxOutsideJsonDepth;

class TextSource final : public Source {
public:
    explicit TextSource(std::string_view text) : text_(text) {}

    Decoded<Kind> peek() override;
    Decoded<Json> scalar() override;
    Decoded<Json> value() override;
    Decoded<void> skip() override;
    Decoded<void> begin_object() override;
    Decoded<std::optional<std::string>> next_key() override;
    Decoded<void> begin_array() override;
    Decoded<bool> next_element() override;
    DecodeError surplus_elements() override;
    //! A decoding-rule message, placed at the last byte read.
    DecodeError fail(std::string message) override;

    //! After the top value: anything but white space fails with "trailing characters".
    Decoded<void> finish();

private:
    struct Frame {
        bool object;
        bool counted;  //!< counts against the depth limit (not inside a skipped value)
        bool first = true;
    };
    DecodeError syntax(std::string_view message);  // placed at the next unread byte
    DecodeError at(std::string_view message, std::size_t offset);
    void skip_ws();
    Decoded<std::string> string_token();
    Decoded<Json> number_token();
    Decoded<Json> literal(std::string_view word, Json value);
    Decoded<Json> whole_value();
    Decoded<void> enter(bool object, bool counted);
    void leave();

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<Frame> frames_;

public:
    //! Whether a key standing twice in an object read as a whole value fails
    //! (records always refuse a known field given twice).
    bool reject_duplicate_keys = false;
};

//! The parsed value of a whole JSON text (one value, then only white space).
//! A key that stands twice in one object fails, as does nesting deeper than 128.
Decoded<Json> parse_json_text(std::string_view text);

//! Reads a T from a whole JSON text by the decoding rules.
template <class T>
Decoded<T> decode_text(std::string_view text) {
    TextSource source(text);
    auto r = Decoder<T>::read(source);
    if (!r) return r;
    if (auto end = source.finish(); !end) return std::unexpected(end.error());
    return r;
}

}  // namespace korvu::records
