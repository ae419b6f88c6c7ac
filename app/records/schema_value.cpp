#include "app/records/schema_value.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "common/digest.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {
namespace {

using namespace std::string_view_literals;

// The schema read from the events of the reader below: only the members
// some stop reads are kept, everything else is skipped without being built.
// A key seen twice keeps its last value, as a parsed tree does.
class SchemaEvents {
public:
    SchemaEvents(SchemaValue& out, const char* text) : out_(out), text_(text) {}

    // A number, `true`, `false` or `null` at [begin, end).
    bool scalar(std::size_t begin, std::size_t end) {
        if (frames_.empty()) return false;  // not an object: no schema, nothing more to read
        if (frames_.back().kind == Kind::Root && slot_ == Slot::EngineKind)
            out_.engine_kind = Json::parse(text_ + begin, text_ + end, nullptr, false);
        slot_ = Slot::None;
        return true;
    }

    bool string(std::string& v) {
        if (frames_.empty()) return false;
        if (std::optional<std::string>* member = text_slot()) *member = std::move(v);
        else if (frames_.back().kind == Kind::Root && slot_ == Slot::EngineKind) out_.engine_kind = std::move(v);
        slot_ = Slot::None;
        return true;
    }

    void key(std::string_view k) {
        slot_ = Slot::None;
        switch (frames_.back().kind) {
            case Kind::Root:
                if (k == "engine_kind"sv) {
                    out_.engine_kind = nullptr;
                    slot_ = Slot::EngineKind;
                } else if (k == "tables"sv) {
                    out_.tables.clear();
                    slot_ = Slot::Tables;
                }
                break;
            case Kind::Table: {
                SchemaTableValue& table = out_.tables.back();
                if (k == "name"sv) slot_ = clear(table.name, Slot::Name);
                else if (k == "description"sv) slot_ = clear(table.description, Slot::Description);
                else if (k == "columns"sv) {
                    table.columns.clear();
                    slot_ = Slot::Columns;
                }
                break;
            }
            case Kind::Column: {
                SchemaColumnValue& column = out_.tables.back().columns.back();
                if (k == "name"sv) slot_ = clear(column.name, Slot::Name);
                else if (k == "data_type"sv) slot_ = clear(column.data_type, Slot::DataType);
                else if (k == "description"sv) slot_ = clear(column.description, Slot::Description);
                else if (k == "raw_data_type"sv) slot_ = clear(column.raw_data_type, Slot::RawDataType);
                break;
            }
            default: break;
        }
    }

    // A container opens at `begin`; false past the depth limit.
    bool open(bool object, std::size_t begin) {
        if (frames_.size() >= static_cast<std::size_t>(kMaxOutsideJsonDepth)) return false;
        Kind kind = Kind::Skip;
        if (frames_.empty()) {
            if (!object) return false;
            kind = Kind::Root;
        } else {
            switch (frames_.back().kind) {
                case Kind::Root:
                    if (slot_ == Slot::EngineKind) kind = Kind::EngineKind;
                    else if (slot_ == Slot::Tables && !object) kind = Kind::Tables;
                    break;
                case Kind::Tables:
                    if (object) {
                        kind = Kind::Table;
                        out_.tables.emplace_back();
                    }
                    break;
                case Kind::Table:
                    if (slot_ == Slot::Columns && !object) {
                        kind = Kind::Columns;
                        // Tables of one schema tend to be alike in width.
                        out_.tables.back().columns.reserve(last_width_);
                    }
                    break;
                case Kind::Columns:
                    if (object) {
                        kind = Kind::Column;
                        out_.tables.back().columns.emplace_back();
                    }
                    break;
                default: break;
            }
        }
        slot_ = Slot::None;
        frames_.push_back({kind, begin});
        return true;
    }

    // The innermost container closes; `end` is one past its last byte.
    void close(std::size_t end) {
        const Frame frame = frames_.back();
        frames_.pop_back();
        slot_ = Slot::None;
        if (frame.kind == Kind::Columns) {
            last_width_ = out_.tables.back().columns.size();
        } else if (frame.kind == Kind::Table) {
            out_.tables.back().object_begin = frame.begin;
            out_.tables.back().object_end = end;
        } else if (frame.kind == Kind::EngineKind) {
            out_.engine_kind = Json::parse(text_ + frame.begin, text_ + end, nullptr, false);
        }
    }

private:
    enum class Kind { Root, Tables, Table, Columns, Column, EngineKind, Skip };
    enum class Slot { None, EngineKind, Tables, Name, Description, Columns, DataType, RawDataType };
    struct Frame {
        Kind kind;
        std::size_t begin;
    };

    static Slot clear(std::optional<std::string>& member, Slot slot) {
        member.reset();
        return slot;
    }

    std::optional<std::string>* text_slot() {
        const Kind kind = frames_.back().kind;
        if (kind == Kind::Table) {
            SchemaTableValue& table = out_.tables.back();
            if (slot_ == Slot::Name) return &table.name;
            if (slot_ == Slot::Description) return &table.description;
        } else if (kind == Kind::Column) {
            SchemaColumnValue& column = out_.tables.back().columns.back();
            switch (slot_) {
                case Slot::Name: return &column.name;
                case Slot::DataType: return &column.data_type;
                case Slot::Description: return &column.description;
                case Slot::RawDataType: return &column.raw_data_type;
                default: break;
            }
        }
        return nullptr;
    }

    SchemaValue& out_;
    const char* text_;
    std::vector<Frame> frames_;
    Slot slot_ = Slot::None;
    std::size_t last_width_ = 0;
};

// A strict JSON reader that accepts exactly the texts the JSON library's
// parser accepts (its whitespace, UTF-8, escape and number rules, a leading
// byte order mark, a NUL outside strings ending the input) and hands each
// value to `SchemaEvents`, in one pass and without recursion. The library's
// own event parser reads a character at a time through its lexer and costs
// most of a question on a warehouse schema.
class StrictReader {
public:
    StrictReader(std::string_view text, SchemaEvents& events) : text_(text), events_(events) {}

    //! False for text that is not JSON, not an object, or too deep.
    bool read() {
        if (text_.size() >= 3 && text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
        std::vector<bool> in_object;  // the open containers, innermost last
        bool after_value = false;     // a value just ended in the innermost container
        for (;;) {
            skip_blanks();
            if (after_value) {
                if (in_object.empty()) return at_end();  // blanks, then the end or a NUL
                const char c = peek();
                if (c == ',') {
                    ++pos_;
                    skip_blanks();
                    if (in_object.back() && !read_key()) return false;
                    after_value = false;
                    continue;
                }
                if (c != (in_object.back() ? '}' : ']')) return false;
                ++pos_;
                in_object.pop_back();
                events_.close(pos_);
                continue;
            }
            const char c = peek();
            if (c == '{' || c == '[') {
                const bool object = c == '{';
                if (!events_.open(object, pos_)) return false;
                ++pos_;
                in_object.push_back(object);
                skip_blanks();
                if (peek() == (object ? '}' : ']')) {
                    ++pos_;
                    in_object.pop_back();
                    events_.close(pos_);
                    after_value = true;
                    continue;
                }
                if (object && !read_key()) return false;
                continue;
            }
            if (c == '"') {
                if (!read_string()) return false;
                if (!events_.string(scratch_)) return false;
            } else {
                const std::size_t begin = pos_;
                if (!read_literal_or_number()) return false;
                if (!events_.scalar(begin, pos_)) return false;
            }
            after_value = true;
        }
    }

private:
    // A NUL outside a string ends the input, as it does for the library.
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return peek() == '\0'; }

public:
    //! Whether reading stopped at a NUL before the end of the text.
    bool stopped_at_nul() const { return pos_ < text_.size(); }

private:

    void skip_blanks() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // A key, the blanks and the colon after it.
    bool read_key() {
        if (peek() != '"' || !read_string()) return false;
        events_.key(scratch_);
        skip_blanks();
        if (peek() != ':') return false;
        ++pos_;
        return true;
    }

    // The four hex digits after "\u".
    bool read_hex4(std::uint32_t& out) {
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex_digit_value(text_[pos_ + static_cast<std::size_t>(i)]);
            if (d < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(d);
        }
        pos_ += 4;
        return true;
    }

    // The string at `pos_` (its opening quote) decoded into `scratch_`.
    bool read_string() {
        scratch_.clear();
        ++pos_;
        const std::size_t n = text_.size();
        const char* const data = text_.data();
        for (;;) {
            std::size_t run = pos_;
            while (run < n) {
                const unsigned char c = static_cast<unsigned char>(data[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            scratch_.append(data + pos_, run - pos_);
            pos_ = run;
            if (pos_ >= n) return false;
            const unsigned char c = static_cast<unsigned char>(data[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t length = utf8_sequence_length(text_, pos_);
                if (length == 0) return false;
                scratch_.append(data + pos_, length);
                pos_ += length;
                continue;
            }
            if (++pos_ >= n) return false;
            switch (data[pos_++]) {
                case '"': scratch_ += '"'; break;
                case '\\': scratch_ += '\\'; break;
                case '/': scratch_ += '/'; break;
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!read_hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        if (text_.substr(pos_, 2) != "\\u") return false;
                        pos_ += 2;
                        if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    append_utf8(scratch_, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    bool digit_at(std::size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

    bool read_literal_or_number() {
        for (std::string_view word : {"true", "false", "null"})
            if (text_.substr(pos_, word.size()) == word) {
                pos_ += word.size();
                return true;
            }
        const std::size_t begin = pos_;
        if (peek() == '-') ++pos_;
        if (!digit_at(pos_)) return false;
        if (text_[pos_] == '0') ++pos_;
        else
            while (digit_at(pos_)) ++pos_;
        const std::size_t int_end = pos_;
        bool plain_integer = true;
        if (peek() == '.') {
            ++pos_;
            if (!digit_at(pos_)) return false;
            while (digit_at(pos_)) ++pos_;
            plain_integer = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digit_at(pos_)) return false;
            while (digit_at(pos_)) ++pos_;
            plain_integer = false;
        }
        // An integer of up to 19 digits fits the library's integers; any
        // other number is a double there, and one too large for a double is
        // refused.
        const std::size_t int_digits = int_end - begin - (text_[begin] == '-' ? 1 : 0);
        if (plain_integer && int_digits <= 19) return true;
        return finite_double(text_.substr(begin, pos_ - begin));
    }

    // Whether the number text reads as a finite double. Out of range means
    // too large, or so small that it reads as zero, which the library keeps.
    static bool finite_double(std::string_view number) {
        double value = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
        if (error != std::errc::result_out_of_range) return true;
        // The decimal exponent of the first significant digit decides which.
        std::size_t i = number.front() == '-' ? 1 : 0;
        long long exponent = 0;
        bool significant = false;
        for (bool fraction = false; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
            if (number[i] == '.') {
                fraction = true;
                continue;
            }
            if (!significant && number[i] != '0') significant = true;
            if (!fraction && significant) ++exponent;
            if (fraction && !significant) --exponent;
        }
        if (!significant) return true;
        if (i < number.size()) {
            long long written = 0;
            bool negative = false;
            for (++i; i < number.size(); ++i) {
                if (number[i] == '-') negative = true;
                else if (number[i] >= '0' && number[i] <= '9') written = std::min(written * 10 + (number[i] - '0'), 1LL << 40);
            }
            exponent += negative ? -written : written;
        }
        return exponent <= 0;
    }

    std::string_view text_;
    SchemaEvents& events_;
    std::size_t pos_ = 0;
    std::string scratch_;
};

}  // namespace

std::string_view SchemaValue::engine_kind_text() const {
    return engine_kind.is_string() ? std::string_view(engine_kind.get_ref<const std::string&>()) : std::string_view();
}

Json SchemaValue::table_object(std::size_t index) const {
    const SchemaTableValue& table = tables.at(index);
    const char* first = text.data() + table.object_begin;
    return Json::parse(first, text.data() + table.object_end, nullptr, false);
}

namespace {

struct Signature {
    std::string hex;
};

}  // namespace

const std::string& SchemaValue::signature() const {
    return derived.get<Signature>([&] { return Signature{sha256_hex(text)}; })->hex;
}

namespace {

// Two sources open side by side is the common large case; a third large
// schema pushes the oldest out. Below the size bound a read costs less than
// keeping it.
constexpr std::size_t kKeptSchemas = 2;
constexpr std::size_t kKeptFromBytes = 64 * 1024;

class KeptSchemas {
public:
    SharedSchema find(std::string_view text) {
        std::vector<SharedSchema> recent;
        {
            std::lock_guard lock(mutex_);
            recent = recent_;
        }
        // Compared outside the lock: a warehouse's text is megabytes.
        for (const SharedSchema& value : recent)
            if (value->text == text) {
                keep(value);
                return value;
            }
        return nullptr;
    }

    void keep(const SharedSchema& value) {
        std::lock_guard lock(mutex_);
        std::erase(recent_, value);
        recent_.insert(recent_.begin(), value);
        if (recent_.size() > kKeptSchemas) recent_.resize(kKeptSchemas);
    }

private:
    std::mutex mutex_;
    std::vector<SharedSchema> recent_;  //!< most recently asked first
};

KeptSchemas& kept_schemas() {
    static KeptSchemas kept;
    return kept;
}

SharedSchema read_and_keep(std::string text) {
    const bool large = text.size() >= kKeptFromBytes;
    auto value = std::make_shared<const SchemaValue>(read_schema_value(std::move(text)));
    if (large) kept_schemas().keep(value);
    return value;
}

}  // namespace

SharedSchema share_schema(std::string text) {
    if (text.size() >= kKeptFromBytes)
        if (SharedSchema found = kept_schemas().find(text)) return found;
    return read_and_keep(std::move(text));
}

SharedSchema share_schema_text(std::string_view text) {
    if (text.size() >= kKeptFromBytes)
        if (SharedSchema found = kept_schemas().find(text)) return found;
    return read_and_keep(std::string(text));
}

SchemaValue read_schema_value(std::string text) {
    SchemaValue value;
    value.text = std::move(text);
    SchemaEvents events(value, value.text.data());
    StrictReader reader(value.text, events);
    value.readable = reader.read();
    // A NUL after the object ends the parse, but the depth limit has always
    // counted every container of the whole text.
    if (value.readable && reader.stopped_at_nul())
        value.readable = !json_nests_deeper_than(value.text, kMaxOutsideJsonDepth);
    if (!value.readable) {
        value.engine_kind = nullptr;
        value.tables.clear();
    }
    return value;
}

}  // namespace korvu
