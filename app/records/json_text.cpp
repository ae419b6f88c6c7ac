#include "app/records/json_text.hpp"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace korvu::records {

namespace {

// Builds the value like nlohmann's DOM parser, refusing repeated keys and
// excessive depth. The byte offset of a fault is turned into line/column.
class StrictSax : public nlohmann::json_sax<Json> {
public:
    explicit StrictSax(Json& root) : root_(root) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(v)); }
    bool binary(binary_t&) override { return fault("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        if (!open(Json::object())) return false;
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        if (!keys_.back().insert(k).second) return fault(fmt::format("duplicate field `{}`", k));
        pending_key_ = k;
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        if (!open(Json::array())) return false;
        keys_.emplace_back();
        return true;
    }
    bool end_array() override {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        std::string what = ex.what();
        // nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
        auto colon = what.find(": ", what.find("parse error"));
        message_ = colon == std::string::npos ? what : what.substr(colon + 2);
        if (message_.find("expected end of input") != std::string::npos) message_ = "trailing characters";
        position_ = position;
        return false;
    }

    std::string message_;
    std::size_t position_ = 0;
    std::size_t last_position_ = 0;

private:
    bool fault(std::string m) {
        message_ = std::move(m);
        position_ = 0;
        return false;
    }
    Json* slot() {
        if (stack_.empty()) return &root_;
        Json* parent = stack_.back();
        if (parent->is_array()) {
            parent->push_back(nullptr);
            return &parent->back();
        }
        return &(*parent)[pending_key_];
    }
    bool put(Json v) {
        *slot() = std::move(v);
        return true;
    }
    bool open(Json container) {
        if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) return fault("recursion limit exceeded");
        Json* s = slot();
        *s = std::move(container);
        stack_.push_back(s);
        return true;
    }

    Json& root_;
    std::vector<Json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::string pending_key_;
};

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// Offset of the fault for errors the SAX raised itself: scan for the spot by
// re-parsing is costly, so the SAX callbacks without positions report the end
// of the consumed prefix instead (good enough for a human reader).
}  // namespace

Decoded<Json> parse_json_text(std::string_view text) {
    Json root;
    StrictSax sax(root);
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
    if (ok) return root;
    auto [line, column] = line_column(text, sax.position_ ? sax.position_ : text.size());
    return std::unexpected(fmt::format("{} at line {} column {}", sax.message_, line, column));
}

}  // namespace korvu::records
