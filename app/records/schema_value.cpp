#include "app/records/schema_value.hpp"

#include <cstddef>
#include <iterator>

namespace korvu {
namespace {

// A character iterator that leaves where reading has got to in `*cursor`, so
// that the reader below learns the bytes a container spans from the parser's
// events (which carry no positions). The parser reads one character past a
// number and takes it back, but a container's `{` or `}` is always the last
// character read when its event arrives.
class TrackedChars {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChars() = default;
    TrackedChars(const char* at, const char** cursor) : at_(at), cursor_(cursor) {}

    reference operator*() const { return *at_; }
    TrackedChars& operator++() {
        *cursor_ = ++at_;
        return *this;
    }
    TrackedChars operator++(int) {
        TrackedChars before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChars& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char** cursor_ = nullptr;
};

// The schema read straight from the parser's events: only the members some
// stop reads are kept, everything else is skipped without being built. A key
// seen twice keeps its last value, as the parsed tree did.
class SchemaReader {
public:
    using Number = Json::number_integer_t;
    using Unsigned = Json::number_unsigned_t;
    using Float = Json::number_float_t;

    SchemaReader(SchemaValue& out, const char* text) : out_(out), text_(text), cursor_(text) {}

    const char** cursor() { return &cursor_; }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Number v) { return scalar(Json(v)); }
    bool number_unsigned(Unsigned v) { return scalar(Json(v)); }
    bool number_float(Float v, const std::string&) { return scalar(Json(v)); }
    bool binary(Json::binary_t&) { return scalar(Json()); }
    bool string(std::string& v) {
        if (std::optional<std::string>* member = text_slot()) {
            *member = std::move(v);
            slot_ = Slot::None;
            return true;
        }
        return scalar(Json(std::move(v)));
    }

    bool key(std::string& k) {
        slot_ = Slot::None;
        if (frames_.empty()) return true;
        switch (frames_.back().kind) {
            case Kind::Root:
                if (k == "engine_kind") {
                    out_.engine_kind = nullptr;
                    slot_ = Slot::EngineKind;
                } else if (k == "tables") {
                    out_.tables.clear();
                    slot_ = Slot::Tables;
                }
                break;
            case Kind::Table: {
                SchemaTableValue& table = out_.tables.back();
                if (k == "name") slot_ = clear(table.name, Slot::Name);
                else if (k == "description") slot_ = clear(table.description, Slot::Description);
                else if (k == "columns") {
                    table.columns.clear();
                    slot_ = Slot::Columns;
                }
                break;
            }
            case Kind::Column: {
                SchemaColumnValue& column = out_.tables.back().columns.back();
                if (k == "name") slot_ = clear(column.name, Slot::Name);
                else if (k == "data_type") slot_ = clear(column.data_type, Slot::DataType);
                else if (k == "description") slot_ = clear(column.description, Slot::Description);
                else if (k == "raw_data_type") slot_ = clear(column.raw_data_type, Slot::RawDataType);
                break;
            }
            default: break;
        }
        return true;
    }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    enum class Kind { Root, Tables, Table, Columns, Column, EngineKind, Skip };
    enum class Slot { None, EngineKind, Tables, Name, Description, Columns, DataType, RawDataType };
    struct Frame {
        Kind kind;
        std::size_t begin;  //!< offset of the container's first character
    };

    static Slot clear(std::optional<std::string>& member, Slot slot) {
        member.reset();
        return slot;
    }

    std::size_t offset() const { return static_cast<std::size_t>(cursor_ - text_); }

    // The member the next text value fills, if any.
    std::optional<std::string>* text_slot() {
        if (frames_.empty()) return nullptr;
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

    bool scalar(Json value) {
        // A document that is not an object reads as no schema: nothing more to read.
        if (frames_.empty()) return false;
        if (frames_.back().kind == Kind::Root && slot_ == Slot::EngineKind) out_.engine_kind = std::move(value);
        slot_ = Slot::None;
        return true;
    }

    bool open(bool object) {
        if (frames_.size() >= static_cast<std::size_t>(kMaxOutsideJsonDepth)) return false;
        const std::size_t begin = offset() - 1;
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
                    if (slot_ == Slot::Columns && !object) kind = Kind::Columns;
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

    bool close() {
        const Frame frame = frames_.back();
        frames_.pop_back();
        slot_ = Slot::None;
        const std::size_t end = offset();
        if (frame.kind == Kind::Table) {
            out_.tables.back().object_begin = frame.begin;
            out_.tables.back().object_end = end;
        } else if (frame.kind == Kind::EngineKind) {
            const char* first = text_ + frame.begin;
            out_.engine_kind = Json::parse(first, text_ + end, nullptr, false);
        }
        return true;
    }

    SchemaValue& out_;
    const char* text_;
    const char* cursor_;
    std::vector<Frame> frames_;
    Slot slot_ = Slot::None;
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

SchemaValue read_schema_value(std::string text) {
    SchemaValue value;
    value.text = std::move(text);
    SchemaReader reader(value, value.text.data());
    const char* const begin = value.text.data();
    const char* const end = begin + value.text.size();
    value.readable = Json::sax_parse(TrackedChars(begin, reader.cursor()), TrackedChars(end, reader.cursor()), &reader);
    if (!value.readable) {
        value.engine_kind = nullptr;
        value.tables.clear();
    }
    return value;
}

}  // namespace korvu
