#include "query_engine/sql/select_view.hpp"

#include <cctype>
#include <cstdint>

namespace korvu::sql {
namespace {

using nlohmann::json;

const json* member(const json& node, const char* key) {
    if (!node.is_object()) return nullptr;
    auto it = node.find(key);
    return it == node.end() || it->is_null() ? nullptr : &*it;
}

std::string text_of(const json& node, const char* key) {
    const json* v = member(node, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The written text from the node's position on; empty when the parser gave
// the node no position (it made the node up, as for a comma join).
std::string_view written_at(std::string_view sql, const json& node) {
    const json* loc = member(node, "query_location");
    if (!loc || !loc->is_number_unsigned()) return {};
    const auto at = loc->get<std::uint64_t>();
    if (at >= sql.size()) return {};
    return sql.substr(static_cast<std::size_t>(at));
}

bool has_position(std::string_view sql, const json& node) { return !written_at(sql, node).empty(); }

std::string_view skip_blanks(std::string_view text) {
    for (;;) {
        std::size_t i = 0;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        text.remove_prefix(i);
        if (text.starts_with("--")) {
            const auto end = text.find('\n');
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        } else if (text.starts_with("/*")) {
            const auto end = text.find("*/", 2);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        } else {
            return text;
        }
    }
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80); }

// The leading keyword, lower case (ASCII), or empty.
std::string leading_word(std::string_view text) {
    std::string word;
    for (char c : text) {
        if (!word_char(c)) break;
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

// The last part of a possibly qualified, possibly quoted name written at the
// start of `text` and directly followed (blanks aside) by "(": the name of a
// call as written, lower case when unquoted; empty when no call starts here.
std::string written_call_name(std::string_view text) {
    std::string last;
    for (;;) {
        if (text.starts_with('"')) {
            std::size_t i = 1;
            last.clear();
            for (; i < text.size(); ++i) {
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        last += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                last += text[i];
            }
            if (i >= text.size()) return {};
            text.remove_prefix(i + 1);
        } else {
            last = leading_word(text);
            if (last.empty() || std::isdigit(static_cast<unsigned char>(last[0]))) return {};
            text.remove_prefix(last.size());
        }
        text = skip_blanks(text);
        if (text.starts_with('.')) {
            text = skip_blanks(text.substr(1));
            continue;
        }
        return text.starts_with('(') ? last : std::string();
    }
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

void push_children(const json& node, std::vector<const json*>& out, bool skip_wildcards) {
    if (const json* kids = member(node, "children"); kids && kids->is_array())
        for (const auto& kid : *kids)
            if (!skip_wildcards || text_of(kid, "class") != "STAR") out.push_back(&kid);
}

// DuckDB keeps a call's name as written, except COUNT(*), which it renames.
bool written_as_call(std::string_view sql, const json& node) {
    const std::string written = written_call_name(written_at(sql, node));
    if (written.empty()) return false;
    const std::string name = text_of(node, "function_name");
    return same_name(written, name) || (name == "count_star" && same_name(written, "count"));
}

ExprView classify_function(std::string_view sql, const json& node) {
    ExprView view;
    const json* op = member(node, "is_operator");
    if (op && op->is_boolean() && op->get<bool>()) {
        // LIKE, ILIKE, GLOB and their NOT forms are operators spelled as words.
        const std::string_view at = written_at(sql, node);
        if (!at.empty() && std::isalpha(static_cast<unsigned char>(at[0]))) return view;
        push_children(node, view.operands, false);
        if (view.operands.size() == 2) {
            view.form = ExprForm::Binary;
        } else if (view.operands.size() == 1) {
            view.form = ExprForm::Unary;
        } else {
            view.operands.clear();
        }
        return view;
    }
    // SIMILAR TO, EXTRACT, AT TIME ZONE, INTERVAL (x) and [a, b] become calls
    // whose name is not what was written.
    if (!written_as_call(sql, node)) return view;
    view.form = ExprForm::Function;
    push_children(node, view.operands, true);
    return view;
}

ExprView classify_case(std::string_view sql, const json& node) {
    ExprView view;
    view.form = ExprForm::Case;
    const json* checks = member(node, "case_checks");
    std::vector<const json*> whens;
    std::vector<const json*> thens;
    const std::string_view at = written_at(sql, node);
    const bool simple = !at.empty() && leading_word(skip_blanks(at.substr(leading_word(at).size()))) != "when";
    if (checks && checks->is_array())
        for (const auto& check : *checks) {
            const json* when = member(check, "when_expr");
            // A simple CASE compares its operand with each WHEN value; the
            // operand was written once.
            if (simple && when) {
                const json* left = member(*when, "left");
                if (left && view.operands.empty()) view.operands.push_back(left);
                when = member(*when, "right");
            }
            if (when) whens.push_back(when);
            if (const json* then = member(check, "then_expr")) thens.push_back(then);
        }
    view.operands.insert(view.operands.end(), whens.begin(), whens.end());
    view.operands.insert(view.operands.end(), thens.begin(), thens.end());
    if (const json* otherwise = member(node, "else_expr")) view.operands.push_back(otherwise);
    return view;
}

// The FROM items of `from`: a comma (a CROSS join the parser made up, with
// no position) separates items; any other join belongs to the item of its
// leftmost relation. Walked with a stack: comma lists nest one level per item.
std::vector<FromItem> from_items(std::string_view sql, const json* from) {
    std::vector<FromItem> items;
    std::vector<const json*> pending;
    if (from) pending.push_back(from);
    while (!pending.empty()) {
        const json* node = pending.back();
        pending.pop_back();
        const std::string type = text_of(*node, "type");
        if (type == "EMPTY") continue;
        if (type == "JOIN" && text_of(*node, "ref_type") == "CROSS" && !has_position(sql, *node)) {
            if (const json* right = member(*node, "right")) pending.push_back(right);
            if (const json* left = member(*node, "left")) pending.push_back(left);
            continue;
        }
        const json* first = node;
        while (text_of(*first, "type") == "JOIN") {
            const json* left = member(*first, "left");
            if (!left) break;
            first = left;
        }
        FromItem item;
        if (text_of(*first, "type") == "BASE_TABLE")
            item.table = TableRef{text_of(*first, "catalog_name"), text_of(*first, "schema_name"),
                                  text_of(*first, "table_name")};
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

std::optional<PlainSelect> plain_select(std::string_view sql, const json& statement) {
    const json* node = member(statement, "node");
    if (!node || text_of(*node, "type") != "SELECT_NODE") return std::nullopt;
    // VALUES, FROM-first, SUMMARIZE and a body in parentheses reach here as
    // SELECT nodes too; only the written keyword tells them apart.
    const std::string first = leading_word(skip_blanks(sql));
    if (first != "select" && first != "with") return std::nullopt;
    PlainSelect view;
    if (const json* list = member(*node, "select_list"); list && list->is_array())
        for (const auto& entry : *list) {
            SelectItem item;
            if (text_of(entry, "class") == "STAR" && !entry.value("columns", false) && !member(entry, "expr")) {
                // A star the writer did not write (the body of a bare VALUES after WITH).
                if (!has_position(sql, entry)) return std::nullopt;
                item.qualifier = text_of(entry, "relation_name");
                item.kind = item.qualifier.empty() ? SelectItemKind::Wildcard : SelectItemKind::QualifiedWildcard;
            } else {
                item.expression = &entry;
                item.alias = text_of(entry, "alias");
            }
            view.items.push_back(std::move(item));
        }
    view.from = from_items(sql, member(*node, "from_table"));
    return view;
}

ExprView classify_expression(std::string_view sql, const json& expression) {
    ExprView view;
    const std::string cls = text_of(expression, "class");
    const std::string type = text_of(expression, "type");
    if (cls == "COLUMN_REF") {
        if (const json* names = member(expression, "column_names"); names && names->is_array()) {
            for (const auto& part : *names)
                if (part.is_string()) view.names.push_back(part.get<std::string>());
            if (!view.names.empty()) view.form = ExprForm::Column;
        }
        return view;
    }
    if (cls == "CAST") {
        if (const json* child = member(expression, "child")) {
            view.form = ExprForm::Cast;
            view.operands.push_back(child);
        }
        return view;
    }
    if (cls == "CONJUNCTION") {
        view.form = ExprForm::Binary;
        push_children(expression, view.operands, false);
        return view;
    }
    if (cls == "COMPARISON") {
        // IS [NOT] DISTINCT FROM and IS TRUE/FALSE/UNKNOWN come as comparisons.
        if (leading_word(written_at(sql, expression)) == "is") return view;
        const json* left = member(expression, "left");
        const json* right = member(expression, "right");
        if (!left || !right) return view;
        view.form = ExprForm::Binary;
        view.operands = {left, right};
        return view;
    }
    if (cls == "OPERATOR") {
        if (type == "OPERATOR_IS_NULL" || type == "OPERATOR_IS_NOT_NULL" || type == "OPERATOR_NOT") {
            push_children(expression, view.operands, false);
            if (view.operands.size() == 1)
                view.form = type == "OPERATOR_NOT" ? ExprForm::Unary : ExprForm::IsNull;
            else
                view.operands.clear();
        } else if (type == "OPERATOR_COALESCE") {
            view.form = ExprForm::Function;
            push_children(expression, view.operands, true);
        }
        return view;
    }
    if (cls == "FUNCTION") return classify_function(sql, expression);
    if (cls == "WINDOW") {
        // The call's arguments; PARTITION BY, ORDER BY and the frame are not arguments.
        view.form = ExprForm::Function;
        push_children(expression, view.operands, true);
        for (const char* key : {"offset_expr", "default_expr"})
            if (const json* arg = member(expression, key)) view.operands.push_back(arg);
        return view;
    }
    if (cls == "CASE") return classify_case(sql, expression);
    return view;
}

}  // namespace korvu::sql
