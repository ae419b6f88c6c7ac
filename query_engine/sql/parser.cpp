#include "query_engine/sql/parser.hpp"

#include <duckdb.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu::sql {
namespace {

// Idle connections kept for reuse; a burst beyond this opens more and closes
// them again on return.
constexpr std::size_t kIdleParsers = 8;

struct Parser {
    duckdb_connection conn = nullptr;
    duckdb_prepared_statement serialize = nullptr;
    duckdb_prepared_statement deparse = nullptr;       //!< prepared on first use
    duckdb_prepared_statement deparse_list = nullptr;  //!< prepared on first use
    ~Parser() {
        if (serialize) duckdb_destroy_prepare(&serialize);
        if (deparse) duckdb_destroy_prepare(&deparse);
        if (deparse_list) duckdb_destroy_prepare(&deparse_list);
        if (conn) duckdb_disconnect(&conn);
    }
};

class ParserPool {
public:
    //! Never destroyed: threads may still parse while the process exits.
    static ParserPool& instance() {
        static ParserPool* pool = new ParserPool();
        return *pool;
    }

    std::expected<std::unique_ptr<Parser>, std::string> acquire() {
        {
            std::lock_guard lk(mu_);
            if (!open_error_.empty()) return std::unexpected(open_error_);
            if (!idle_.empty()) {
                auto p = std::move(idle_.back());
                idle_.pop_back();
                return p;
            }
        }
        auto p = std::make_unique<Parser>();
        if (duckdb_connect(db_, &p->conn) != DuckDBSuccess) return std::unexpected(std::string("cannot connect"));
        // The argument is typed: the serializer refuses an untyped parameter.
        const char* text = "SELECT json_serialize_sql($1::VARCHAR, skip_null := true, skip_empty := true)";
        if (duckdb_prepare(p->conn, text, &p->serialize) != DuckDBSuccess) {
            std::string message = duckdb_prepare_error(p->serialize);
            return std::unexpected(message);
        }
        return p;
    }

    void release(std::unique_ptr<Parser> p) {
        std::lock_guard lk(mu_);
        if (idle_.size() < kIdleParsers) idle_.push_back(std::move(p));
    }

private:
    ParserPool() {
        duckdb_config config = nullptr;
        duckdb_create_config(&config);
        duckdb_set_config(config, "autoinstall_known_extensions", "false");
        duckdb_set_config(config, "autoload_known_extensions", "false");
        duckdb_set_config(config, "allow_community_extensions", "false");
        duckdb_set_config(config, "enable_external_access", "false");
        // A parse is one small task: run it on the caller's thread rather than
        // hand it to worker threads and wake them.
        duckdb_set_config(config, "threads", "1");
        duckdb_set_config(config, "lock_configuration", "true");
        char* error = nullptr;
        if (duckdb_open_ext(nullptr, &db_, config, &error) != DuckDBSuccess) {
            open_error_ = error ? error : "cannot open the parser database";
            if (error) duckdb_free(error);
            db_ = nullptr;
        }
        duckdb_destroy_config(&config);
    }
    duckdb_database db_ = nullptr;
    std::string open_error_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Parser>> idle_;
};

class Lease {
public:
    explicit Lease(std::unique_ptr<Parser> p) : p_(std::move(p)) {}
    ~Lease() {
        if (p_) ParserPool::instance().release(std::move(p_));
    }
    Parser& operator*() { return *p_; }
    Parser* operator->() { return p_.get(); }

private:
    std::unique_ptr<Parser> p_;
};

ParseError unavailable(std::string_view why) {
    return {ParseErrorKind::Unavailable, fmt::format("the SQL parser is not available: {}", why), 0};
}

std::size_t count_statements(Parser& parser, std::string_view sql) {
    duckdb_extracted_statements extracted = nullptr;
    const std::string text(sql);
    const idx_t count = duckdb_extract_statements(parser.conn, text.c_str(), &extracted);
    duckdb_destroy_extracted(&extracted);
    return static_cast<std::size_t>(count);
}

// The serializer writes a DOUBLE constant that overflows (1e309, a literal of
// hundreds of digits) as a bare Infinity, -Infinity or NaN, which JSON has no
// word for. The walks never read a constant's value, so outside strings each
// becomes null; the text is otherwise copied as it is.
std::string null_non_finite_numbers(std::string_view tree) {
    std::string out;
    out.reserve(tree.size());
    bool in_string = false;
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const char c = tree[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < tree.size()) {
                out += tree[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') in_string = true;
        const std::size_t at = c == '-' ? i + 1 : i;
        bool replaced = false;
        for (std::string_view word : {"Infinity", "NaN"})
            if (tree.substr(at).starts_with(word)) {
                out += "null";
                i = at + word.size() - 1;
                replaced = true;
                break;
            }
        if (!replaced) out += c;
    }
    return out;
}

// The serializer's text is compact JSON from one writer: strings with few
// escapes, numbers in the plain grammar. This reader builds the same tree as
// nlohmann's parser from it in well under half the time (nlohmann reads a
// byte at a time and grows each string a byte at a time). Whatever it does
// not read exactly as nlohmann would (a lone surrogate escape, a bare Infinity,
// nesting deeper than kMaxDepth) makes it give up: the general parser then
// reads the text.
class TreeReader {
public:
    explicit TreeReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<nlohmann::json> read() {
        nlohmann::json out;
        if (!value(out, 0)) return std::nullopt;
        skip_blanks();
        if (p_ != end_) return std::nullopt;
        return out;
    }

private:
    // The walks recurse as deep as the tree; past this the general parser,
    // which keeps its own stack, reads it.
    static constexpr int kMaxDepth = 1000;

    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        skip_blanks();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool word(std::string_view w) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    static bool digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

    bool value(nlohmann::json& out, int depth) {
        skip_blanks();
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': {
                if (depth >= kMaxDepth) return false;
                ++p_;
                out = nlohmann::json::object();
                auto& members = out.get_ref<nlohmann::json::object_t&>();
                if (take('}')) return true;
                do {
                    std::string key;
                    if (!take('"') || !string(key) || !take(':')) return false;
                    // A repeated key keeps its last value, as nlohmann's parser does.
                    if (!value(members[std::move(key)], depth + 1)) return false;
                } while (take(','));
                return take('}');
            }
            case '[': {
                if (depth >= kMaxDepth) return false;
                ++p_;
                out = nlohmann::json::array();
                auto& items = out.get_ref<nlohmann::json::array_t&>();
                if (take(']')) return true;
                do {
                    if (!value(items.emplace_back(), depth + 1)) return false;
                } while (take(','));
                return take(']');
            }
            case '"': {
                ++p_;
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': out = true; return word("true");
            case 'f': out = false; return word("false");
            case 'n': out = nullptr; return word("null");
            default: return number(out);
        }
    }

    // After the opening quotation mark, through the closing one.
    bool string(std::string& out) {
        bool high = false;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) {
                high |= static_cast<unsigned char>(*p_) >= 0x80;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_++ == '"') break;
            if (p_ == end_) return false;
            std::size_t used = 0;
            const auto fault = read_json_escape(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), used, out);
            p_ += used;
            if (fault != JsonEscapeFault::none) return false;
        }
        // nlohmann refuses ill-formed UTF-8 in a string.
        return !high || utf8_well_formed(out);
    }

    // JSON's number grammar exactly; integers as nlohmann keeps them
    // (unsigned, else signed, else a double when out of range).
    bool number(nlohmann::json& out) {
        const char* begin = p_;
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_ || !digit(*p_)) return false;
        if (*p_ == '0') ++p_;
        else
            while (p_ != end_ && digit(*p_)) ++p_;
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (integer) {
            if (negative) {
                std::int64_t v = 0;
                if (auto [q, ec] = std::from_chars(begin, p_, v); ec == std::errc() && q == p_) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (auto [q, ec] = std::from_chars(begin, p_, v); ec == std::errc() && q == p_) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0;
        auto [q, ec] = std::from_chars(begin, p_, d);
        if (ec != std::errc() || q != p_) return false;
        out = d;
        return true;
    }

    const char* p_;
    const char* end_;
};

nlohmann::json read_tree(const std::string& tree) {
    if (auto fast = TreeReader(tree).read()) return std::move(*fast);
    nlohmann::json doc = nlohmann::json::parse(tree.data(), tree.data() + tree.size(), nullptr, false);
    if (!doc.is_discarded()) return doc;
    const std::string tolerant = null_non_finite_numbers(tree);
    return nlohmann::json::parse(tolerant.data(), tolerant.data() + tolerant.size(), nullptr, false);
}

// One VARCHAR result of a prepared statement run with `text` as its argument.
std::expected<std::string, ParseError> run_text(duckdb_prepared_statement statement, std::string_view text) {
    duckdb_clear_bindings(statement);
    if (duckdb_bind_varchar_length(statement, 1, text.data(), text.size()) != DuckDBSuccess)
        return std::unexpected(ParseError{ParseErrorKind::Syntax, "the SQL text is not valid UTF-8", 0});
    duckdb_result result;
    if (duckdb_execute_prepared(statement, &result) != DuckDBSuccess) {
        std::string message = duckdb_result_error(&result) ? duckdb_result_error(&result) : "unknown error";
        duckdb_destroy_result(&result);
        return std::unexpected(ParseError{ParseErrorKind::Syntax, std::move(message), 0});
    }
    duckdb_string value = duckdb_value_string(&result, 0, 0);
    std::string out = value.data ? std::string(value.data, value.size) : std::string();
    if (value.data) duckdb_free(value.data);
    duckdb_destroy_result(&result);
    return out;
}

// The tree as the deserializer reads it, less what it does not render:
// positions everywhere, and the top-level alias (it would print AS ...).
// Written by hand because the generic dump costs as much as DuckDB's part.
void append_tree(std::string& out, const nlohmann::json& node, bool top) {
    switch (node.type()) {
        case nlohmann::json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = node.begin(); it != node.end(); ++it) {
                if (it.key() == "query_location" || (top && it.key() == "alias")) continue;
                if (!first) out += ',';
                first = false;
                append_json_string(out, it.key());
                out += ':';
                append_tree(out, it.value(), false);
            }
            out += '}';
            return;
        }
        case nlohmann::json::value_t::array: {
            out += '[';
            for (std::size_t i = 0; i < node.size(); ++i) {
                if (i > 0) out += ',';
                append_tree(out, node[i], false);
            }
            out += ']';
            return;
        }
        case nlohmann::json::value_t::string:
            append_json_string(out, node.get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::number_integer:
            fmt::format_to(std::back_inserter(out), "{}", node.get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            fmt::format_to(std::back_inserter(out), "{}", node.get<std::uint64_t>());
            return;
        default:
            out += node.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            return;
    }
}

constexpr std::string_view kStatementHead =
    R"({"error":false,"statements":[{"node":{"type":"SELECT_NODE","modifiers":[],"cte_map":{"map":[]},"select_list":[)";
constexpr std::string_view kStatementTail =
    R"(],"from_table":{"type":"EMPTY"},"aggregate_handling":"STANDARD_HANDLING"}}]})";
constexpr std::string_view kSelect = "SELECT ";

// A text constant between the items of the one SELECT that carries every
// expression; the rendering is cut where it stands.
constexpr std::string_view kBoundary = "korvu:expression-boundary:5c1e";
constexpr std::string_view kBoundaryItem =
    R"({"class":"CONSTANT","type":"VALUE_CONSTANT","value":{"type":{"id":"VARCHAR"},"is_null":false,"value":"korvu:expression-boundary:5c1e"}})";

ParseError unreadable_rendering() {
    return {ParseErrorKind::Syntax, "DuckDB's deparser answered in a form that cannot be read", 0};
}

// All trees as the items of one SELECT, boundaries between them: the
// deserializer's cost is mostly per statement, so one statement is cheapest.
// Fails when a tree is refused or a rendering holds the boundary text itself.
std::expected<std::vector<std::string>, ParseError> deparse_in_one(duckdb_prepared_statement deparse,
                                                                   const std::vector<std::string>& trees) {
    std::string doc(kStatementHead);
    for (std::size_t i = 0; i < trees.size(); ++i) {
        if (i > 0) {
            doc += ',';
            doc += kBoundaryItem;
            doc += ',';
        }
        doc += trees[i];
    }
    doc += kStatementTail;
    auto answer = run_text(deparse, doc);
    if (!answer) return std::unexpected(std::move(answer.error()));
    std::string_view text = *answer;
    if (!text.starts_with(kSelect)) return std::unexpected(unreadable_rendering());
    text.remove_prefix(kSelect.size());
    const std::string separator = fmt::format(", '{}', ", kBoundary);
    std::vector<std::string> out;
    out.reserve(trees.size());
    for (;;) {
        const auto at = text.find(separator);
        out.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + separator.size());
    }
    if (out.size() != trees.size()) return std::unexpected(unreadable_rendering());
    return out;
}

// One statement per tree, rendered in one query: slower, but a tree the
// deserializer refuses fails alone.
std::expected<std::vector<std::string>, ParseError> deparse_each(duckdb_prepared_statement deparse_list,
                                                                 const std::vector<std::string>& trees) {
    std::string docs = "[";
    for (const auto& tree : trees) {
        if (docs.size() > 1) docs += ',';
        docs += kStatementHead;
        docs += tree;
        docs += kStatementTail;
    }
    docs += ']';
    auto answer = run_text(deparse_list, docs);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const nlohmann::json texts = nlohmann::json::parse(*answer, nullptr, false);
    if (!texts.is_array() || texts.size() != trees.size()) return std::unexpected(unreadable_rendering());
    std::vector<std::string> out(trees.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (texts[i].is_string() && texts[i].get_ref<const std::string&>().starts_with(kSelect))
            out[i] = texts[i].get<std::string>().substr(kSelect.size());
    return out;
}

std::expected<void, ParseError> prepare_once(Parser& parser, duckdb_prepared_statement& statement, const char* text) {
    if (statement) return {};
    if (duckdb_prepare(parser.conn, text, &statement) == DuckDBSuccess) return {};
    std::string message = duckdb_prepare_error(statement);
    duckdb_destroy_prepare(&statement);
    statement = nullptr;
    return std::unexpected(unavailable(message));
}

}  // namespace

std::size_t ExpressionRenderer::add(const nlohmann::json& expression) {
    std::string tree;
    append_tree(tree, expression, true);
    auto [it, fresh] = seen_.try_emplace(std::move(tree), unique_.size());
    if (fresh) unique_.push_back(it->first);
    slots_.push_back(it->second);
    return slots_.size() - 1;
}

std::expected<std::vector<std::string>, ParseError> ExpressionRenderer::render() const {
    if (slots_.empty()) return std::vector<std::string>();
    auto leased = ParserPool::instance().acquire();
    if (!leased) return std::unexpected(unavailable(leased.error()));
    Lease parser(std::move(*leased));
    // The input is read from a VALUES row, not folded as a constant: the
    // optimiser would otherwise deserialize the whole text while planning.
    if (auto ok = prepare_once(*parser, parser->deparse, "SELECT json_deserialize_sql(d) FROM (VALUES ($1::VARCHAR)) t(d)");
        !ok)
        return std::unexpected(std::move(ok.error()));
    if (auto ok = prepare_once(*parser, parser->deparse_list,
                               "SELECT to_json(list_transform(json_extract(d, '$[*]'), lambda x: json_deserialize_sql(x))) "
                               "FROM (VALUES ($1::VARCHAR)) t(d)");
        !ok)
        return std::unexpected(std::move(ok.error()));
    auto rendered = deparse_in_one(parser->deparse, unique_);
    // A tree the deserializer refuses, or a rendering that holds the
    // boundary: each tree on its own, and if one is refused even so, the
    // others one by one (a refused tree stays without text).
    if (!rendered) rendered = deparse_each(parser->deparse_list, unique_);
    if (!rendered) {
        rendered = std::vector<std::string>(unique_.size());
        for (std::size_t i = 0; i < unique_.size(); ++i)
            if (auto one = deparse_in_one(parser->deparse, {unique_[i]})) (*rendered)[i] = std::move(one->front());
    }
    std::vector<std::string> out;
    out.reserve(slots_.size());
    for (const std::size_t i : slots_) out.push_back((*rendered)[i]);
    return out;
}

std::expected<std::string, ParseError> serialize_sql_text(std::string_view sql) {
    auto leased = ParserPool::instance().acquire();
    if (!leased) return std::unexpected(unavailable(leased.error()));
    Lease parser(std::move(*leased));
    return run_text(parser->serialize, sql);
}

std::expected<ParsedSql, ParseError> parse_sql(std::string_view sql) {
    auto leased = ParserPool::instance().acquire();
    if (!leased) return std::unexpected(unavailable(leased.error()));
    Lease parser(std::move(*leased));
    const std::string text = rewrite_backticks(sql);
    auto answer = run_text(parser->serialize, text);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const std::string& tree = *answer;
    nlohmann::json doc = read_tree(tree);
    // The parser ran and answered; what it wrote is about this text.
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected(
            ParseError{ParseErrorKind::Syntax, "DuckDB's parser wrote a syntax tree for this text that cannot be read", 0});
    if (doc.value("error", false)) {
        ParseError error;
        error.message = doc.value("error_message", "");
        if (doc.value("error_type", "") != "not implemented") {
            error.kind = ParseErrorKind::Syntax;
        } else {
            // The serializer stops at the first statement that is not a
            // SELECT, so it cannot tell one such statement from several; the
            // splitter can.
            error.kind = ParseErrorKind::NotQuery;
            error.statement_count = count_statements(*parser, text);
        }
        return std::unexpected(std::move(error));
    }
    ParsedSql parsed;
    auto it = doc.find("statements");
    if (it != doc.end() && it->is_array())
        for (auto& st : *it) parsed.statements.push_back(std::move(st));
    return parsed;
}

}  // namespace korvu::sql
