#include "app/records/decode.hpp"

#include <fmt/format.h>

namespace korvu::records {

namespace {
std::string escaped_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
                else out += static_cast<char>(c);
        }
    }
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
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::string: return "string " + escaped_string(v.get<std::string>());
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

}  // namespace korvu::records
