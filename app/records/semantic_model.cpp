/*
 * Turns semantic model records into YAML text and prepares identifiers for the autocomplete index.
 * Writing a record recurses through the `YamlValue` specialisations: the member's type picks the
 * writer, and the record's own declaration supplies the keys and their order. Strings pass through
 * one quoting check on the way out. The caller either supplies an emitter to write into, or asks
 * for a finished document and gets the emitter's error if writing failed. The identifier functions
 * are separate from this and share no state with it.
 */
#include "app/records/semantic_model.hpp"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <tuple>

#include "common/text.hpp"

namespace korvu {

namespace {

//! True when a YAML reader would take the plain scalar `s` for something other
//! than this text: null, a boolean, a number, or nothing at all.
bool plain_changes_meaning(const std::string& s) {
    if (s.empty()) return true;
    if (s == "~" || s == "null" || s == "Null" || s == "NULL") return true;
    std::string lower = ascii_lower(s);
    for (const char* word : {"true", "false", "yes", "no", "on", "off", "y", "n", ".inf", "-.inf", "+.inf", ".nan"}) {
        if (lower == word) return true;
    }
    // A number is recognised when `strtod` consumes the whole text: "15" stops at offset 2 of 2
    // and is quoted, while "15 days" stops at 2 of 7 and stays plain. Hexadecimal, "inf" and "nan"
    // spellings count as numbers here too.
    const char* begin = s.c_str();
    char* end = nullptr;
    (void)std::strtod(begin, &end);
    return end == begin + s.size();
}

void write_text(YAML::Emitter& out, const std::string& s) {
    // The quoting applies to the next scalar only, so it has to be set again for each text.
    if (plain_changes_meaning(s)) out << YAML::DoubleQuoted;
    out << s;
}

// Left undefined on purpose of dispatch: a member type without a specialisation fails to compile.
template <class T>
struct YamlValue;

template <>
struct YamlValue<std::string> {
    static void write(YAML::Emitter& out, const std::string& v) { write_text(out, v); }
};

template <class T>
struct YamlValue<std::optional<T>> {
    static void write(YAML::Emitter& out, const std::optional<T>& v) {
        if (v) YamlValue<T>::write(out, *v);
        else out << YAML::Null;
    }
};

template <class T>
struct YamlValue<std::vector<T>> {
    static void write(YAML::Emitter& out, const std::vector<T>& v) {
        // An empty list stays a sequence: the flow form "[]".
        if (v.empty()) {
            out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
            return;
        }
        out << YAML::BeginSeq;
        for (const auto& e : v) YamlValue<T>::write(out, e);
        out << YAML::EndSeq;
    }
};

template <records::Enumerated E>
struct YamlValue<E> {
    // Variant names skip the quoting check, so a new one must not read as null, a boolean or a
    // number.
    static void write(YAML::Emitter& out, const E& v) { out << std::string(records::variant_name(v)); }
};

template <records::Declared T>
struct YamlValue<T> {
    static void write(YAML::Emitter& out, const T& v) {
        out << YAML::BeginMap;
        constexpr auto decl = records::declaration_of<T>();
        // The comma fold runs left to right, which is what keeps the keys in declaration order.
        std::apply([&](const auto&... f) { (put(out, v, f), ...); }, decl.fields);
        out << YAML::EndMap;
    }

private:
    template <class F>
    static void put(YAML::Emitter& out, const T& v, const F& f) {
        out << YAML::Key << std::string(f.key) << YAML::Value;
        YamlValue<typename F::Member>::write(out, v.*(f.member));
    }
};

// An absent optional text is the plain scalar null, not the emitter's default "~".
template <class T>
void write_record(YAML::Emitter& out, const T& v) {
    // This setting stays on the emitter after the call, including one the caller passed in.
    out.SetNullFormat(YAML::LowerNull);
    YamlValue<T>::write(out, v);
}

template <class T>
records::Decoded<std::string> document(const T& v) {
    YAML::Emitter out;
    write_record(out, v);
    // The emitter remembers a failure instead of throwing, so one check after the whole record
    // covers every write.
    if (!out.good()) return std::unexpected(out.GetLastError());
    return std::string(out.c_str(), out.size()) + "\n";
}

}  // namespace

void write_yaml(YAML::Emitter& out, const Entity& v) { write_record(out, v); }
void write_yaml(YAML::Emitter& out, const Metric& v) { write_record(out, v); }
void write_yaml(YAML::Emitter& out, const SemanticDimension& v) { write_record(out, v); }

records::Decoded<std::string> to_yaml_text(const Entity& v) { return document(v); }
records::Decoded<std::string> to_yaml_text(const Metric& v) { return document(v); }
records::Decoded<std::string> to_yaml_text(const SemanticDimension& v) { return document(v); }

char identifier_kind_code(IdentifierKind kind) {
    switch (kind) {
        case IdentifierKind::Table: return 't';
        case IdentifierKind::Column: return 'c';
        case IdentifierKind::Entity: return 'e';
        case IdentifierKind::Metric: return 'm';
        case IdentifierKind::Dimension: return 'd';
    }
    // Reached only by a value outside the enumerators; a new kind needs a case here and in
    // `identifier_kind_of_code`.
    return 't';
}

std::optional<IdentifierKind> identifier_kind_of_code(char code) {
    switch (code) {
        case 't': return IdentifierKind::Table;
        case 'c': return IdentifierKind::Column;
        case 'e': return IdentifierKind::Entity;
        case 'm': return IdentifierKind::Metric;
        case 'd': return IdentifierKind::Dimension;
        default: return std::nullopt;
    }
}

void push_autocomplete_identifier(std::vector<IdentifierEntry>& entries, std::string text, IdentifierKind kind,
                                  std::optional<std::string> parent_table) {
    if (text.empty() || text.find(kIdentifierSeparator) != std::string::npos) return;
    if (parent_table && parent_table->find(kIdentifierSeparator) != std::string::npos) return;
    // Made before `text` is moved from: "Orders" gives key "orders" and keeps value "Orders".
    // Duplicates are appended as they come.
    std::string key = ascii_lower(text);
    entries.push_back(IdentifierEntry{std::move(key), std::move(text), std::move(parent_table), kind});
}

}  // namespace korvu
