/*
 * Words the errors of decoding and walks an in-memory JSON value as a Source. JsonSource keeps
 * current_, the value to read next, and stack_, with one frame per open container. Beginning a
 * container pushes a frame, next_key or next_element points current_ at the next child, and the
 * call that finds no further child pops the frame, so a container has to be run to its end before
 * its parent goes on. Depth is bounded both when containers are opened one by one and when value()
 * takes a whole subtree.
 */
#include "app/records/decode.hpp"

#include <fmt/format.h>

#include "app/util/redaction.hpp"

namespace korvu::records {

namespace {

// Longest text of a string value that a message shows, in characters.
constexpr std::size_t kShownChars = 64;
// Redaction looks at no more than this many bytes of the value.
constexpr std::size_t kRedactWindow = 4096;

// Counts the bytes that start a character and returns the offset where the first surplus one
// starts, so a cut never splits a character. For "aéb" (61 C3 A9 62) and a limit of 2 the answer
// is 3.
std::size_t utf8_cut(std::string_view s, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == max_chars) return i;
            ++chars;
        }
    }
    return s.size();
}

std::string quoted_for_message(const std::string& raw) {
    // Redaction comes before the cut to 64 characters; the other way round, a secret crossing the
    // cut would reach it only in part. The window bounds the work on a very long value.
    std::string shown = redact_secrets(std::string_view(raw).substr(0, kRedactWindow));
    // Judged on the raw size, since redaction can change the length of the shown text.
    bool cut = raw.size() > kRedactWindow;
    auto end = utf8_cut(shown, kShownChars);
    if (end < shown.size()) {
        shown.resize(end);
        cut = true;
    }
    std::string out = "\"";
    for (unsigned char c : shown) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
    if (cut) out += "...";
    out += '"';
    return out;
}

}  // namespace

std::string unexpected_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", to_json_text(v));
        case Json::value_t::string: return "string " + quoted_for_message(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "unit";
    }
    return "unit";
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected_text(value), expected);
}

std::string name_list(const std::vector<std::string_view>& names) {
    if (names.size() == 1) return fmt::format("`{}`", names[0]);
    if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

DecodeError type_mismatch(Source& s, std::string_view expected) {
    auto k = s.peek();
    if (!k) return k.error();
    if (*k == Source::Kind::String && s.hiding_secrets()) {
        // The string is read and dropped so that the source moves on as in the ordinary path
        // below, and a read error still comes first.
        if (auto consumed = s.scalar(); !consumed) return consumed.error();
        return s.fail(fmt::format("invalid type: string \"[REDACTED]\", expected {}", expected));
    }
    // Containers are named by kind alone, without reading their content; scalar() below is left
    // for single values.
    if (*k == Source::Kind::Array) return s.fail(fmt::format("invalid type: sequence, expected {}", expected));
    if (*k == Source::Kind::Object) return s.fail(fmt::format("invalid type: map, expected {}", expected));
    auto v = s.scalar();
    if (!v) return v.error();
    return s.fail(invalid_type(*v, expected));
}

Decoded<Source::Kind> JsonSource::peek() {
    switch (current_->type()) {
        case Json::value_t::null: return Kind::Null;
        case Json::value_t::boolean: return Kind::Boolean;
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
        case Json::value_t::number_float: return Kind::Number;
        case Json::value_t::string: return Kind::String;
        case Json::value_t::array: return Kind::Array;
        case Json::value_t::object: return Kind::Object;
        // Binary and discarded values have no Kind of their own and count as Null.
        default: return Kind::Null;
    }
}

namespace {

constexpr std::size_t kMaxDepth = kMaxOutsideJsonDepth;
constexpr std::string_view kTooDeep = "recursion limit exceeded";

// Whether `v` nests deeper than `limit` levels, found without recursion and
// without looking further once the bound is passed.
bool nests_deeper_than(const Json& v, std::size_t limit) {
    if (!v.is_structured()) return false;
    // With no level left, even an empty container is too deep.
    if (limit == 0) return true;
    struct Level {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Level> levels{{&v, v.cbegin()}};
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next == top.container->cend()) {
            levels.pop_back();
            continue;
        }
        // The iterator advances before the push below, which may reallocate levels and leave top
        // dangling.
        const Json& child = *top.next++;
        if (!child.is_structured()) continue;
        // levels holds the open containers, v included. For [[[]]] and a limit of 2, the innermost
        // array would be the third level, so the answer is true.
        if (levels.size() + 1 > limit) return true;
        levels.push_back({&child, child.cbegin()});
    }
    return false;
}

}  // namespace

Decoded<Json> JsonSource::value() {
    // Open frames and the value's own nesting share one bound. The size test comes first because
    // the subtraction would wrap if the stack were ever past the limit; at the limit, scalars
    // still pass.
    if (stack_.size() >= kMaxDepth ? current_->is_structured()
                                   : nests_deeper_than(*current_, kMaxDepth - stack_.size()))
        return std::unexpected(DecodeError(kTooDeep));
    return *current_;
}

// The kind is not checked here, so callers need to have seen an object: next_key() asks the
// iterator for a key, which only object iterators have.
Decoded<void> JsonSource::begin_object() {
    if (stack_.size() >= kMaxDepth) return std::unexpected(DecodeError(kTooDeep));
    stack_.push_back({current_, current_->begin()});
    return {};
}

Decoded<std::optional<std::string>> JsonSource::next_key() {
    Frame& f = stack_.back();
    if (f.next == f.container->end()) {
        // Popping makes the parent's frame the top again, so calling once more after the empty
        // answer would advance the parent instead.
        stack_.pop_back();
        return std::optional<std::string>{};
    }
    auto it = f.next++;
    current_ = &it.value();
    return std::optional<std::string>(it.key());
}

Decoded<void> JsonSource::begin_array() {
    if (stack_.size() >= kMaxDepth) return std::unexpected(DecodeError(kTooDeep));
    stack_.push_back({current_, current_->begin()});
    return {};
}

Decoded<bool> JsonSource::next_element() {
    Frame& f = stack_.back();
    if (f.next == f.container->end()) {
        stack_.pop_back();
        return false;
    }
    current_ = &*f.next++;
    return true;
}

// Needs the array's frame still open, so it has to be called before next_element() has answered
// false. The number is the array's full length, not the count of elements left over.
DecodeError JsonSource::surplus_elements() {
    return fmt::format("invalid length {}, expected fewer elements in array", stack_.back().container->size());
}

}  // namespace korvu::records
