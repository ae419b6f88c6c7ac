/*
 * Walks a JSON value depth first and appends its text to one string shared by all levels, leaving
 * keys and scalars to the shared append helpers.
 */
#include "app/records/json_writer.hpp"

namespace korvu::records {

namespace {

// The break comes before the spaces: level 2 appends a newline and four spaces.
void indent(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_pretty(std::string& out, const Json& v, int level) {
    if (v.is_array()) {
        // Without this early return, the closing indent would split the empty brackets over two
        // lines.
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            indent(out, level + 1);
            write_pretty(out, e, level + 1);
        }
        // Back at the container's own level, so the bracket lines up with the line that opened it.
        indent(out, level);
        out += ']';
        return;
    }
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            indent(out, level + 1);
            append_json_string(out, it.key());
            out += ": ";
            write_pretty(out, it.value(), level + 1);
        }
        indent(out, level);
        out += '}';
        return;
    }
    append_json_value(out, v);
}

}  // namespace

std::string to_json_text_pretty(const Json& value) {
    std::string out;
    write_pretty(out, value, 0);
    return out;
}

}  // namespace korvu::records
