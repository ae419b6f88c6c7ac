#include "workspace_index/model.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "app/records/decode.hpp"

namespace korvu::index {

namespace {

// ---------------------------------------------------------------------------
// The document as a small tree. yaml-cpp's node API forgets whether a scalar
// was quoted and which of two equal keys came first, so the tree is built from
// the parser's events instead.

struct Node {
    enum class Kind { Scalar, Sequence, Map };
    Kind kind = Kind::Scalar;
    bool plain = true;        //!< a scalar without quotes or tag
    std::string text;         //!< a scalar's characters
    std::size_t line = 0;     //!< 0-based, as the parser counts
    std::size_t column = 0;
    std::vector<Node> items;  //!< a sequence's items; a map's keys and values, alternating
    std::size_t size = 1;     //!< nodes in this subtree, itself included
};

std::string place(std::size_t line, std::size_t column) { return fmt::format("at line {} column {}", line + 1, column + 1); }

std::string at(const Node& n, std::string_view message) { return fmt::format("{} {}", message, place(n.line, n.column)); }

bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

//! The null word the source holds at `pos`, or empty text when the value
//! there is empty (the parser reports both as one "null" event).
std::string null_text_at(std::string_view source, std::size_t pos) {
    for (std::string_view word : {"~", "null", "Null", "NULL"}) {
        if (source.substr(pos).starts_with(word)) {
            std::size_t end = pos + word.size();
            if (end == source.size() || std::string_view(" \t\r\n,]}#:").find(source[end]) != std::string_view::npos)
                return std::string(word);
        }
    }
    return {};
}

class TreeBuilder final : public YAML::EventHandler {
public:
    explicit TreeBuilder(std::string_view source) : source_(source) {}

    std::vector<Node> documents;
    std::optional<std::string> error;  //!< first failure of the builder itself

    void OnDocumentStart(const YAML::Mark&) override {
        stack_.clear();
        anchors_.clear();
        nodes_ = 0;
    }
    void OnDocumentEnd() override {
        settle_null(std::nullopt);
        documents.push_back(root_ ? std::move(*root_) : Node{});
        root_.reset();
    }
    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        settle_null(mark.pos);
        // The text is settled at the next event with a place: the parser
        // reports an empty value at the place of the token that follows it.
        finish(scalar_at(mark), anchor, 1, mark);
        pending_ = last_finished();
        pending_pos_ = mark.pos;
    }
    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        settle_null(mark.pos);
        auto it = anchors_.find(anchor);
        if (it == anchors_.end()) {
            fail(fmt::format("unknown or recursive alias {}", place(mark.line, mark.column)));
            return finish(scalar_at(mark), 0, 1, mark);
        }
        if (nodes_ + it->second.size > kMaxYamlNodes) {
            fail(fmt::format("the document expands to more than {} nodes {}", kMaxYamlNodes,
                             place(mark.line, mark.column)));
            return finish(scalar_at(mark), 0, 1, mark);
        }
        finish(Node(it->second), 0, it->second.size, mark);
    }
    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        settle_null(mark.pos);
        Node n = scalar_at(mark);
        n.plain = tag == "?";
        n.text = value;
        finish(std::move(n), anchor, 1, mark);
    }
    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, Node::Kind::Sequence, anchor);
    }
    void OnSequenceEnd() override { close(); }
    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, Node::Kind::Map, anchor);
    }
    void OnMapEnd() override { close(); }

private:
    struct Open {
        Node node;
        YAML::anchor_t anchor;
        YAML::Mark mark;
    };

    void fail(std::string message) {
        if (!error) error = std::move(message);
    }

    static Node scalar_at(const YAML::Mark& mark) {
        Node n;
        n.line = static_cast<std::size_t>(mark.line);
        n.column = static_cast<std::size_t>(mark.column);
        return n;
    }

    // A finished node is an element of its parent's item list; closing the
    // parent moves that list whole, so the element keeps its address until
    // its own list grows, which cannot happen before the next event settles it.
    Node* last_finished() { return stack_.empty() ? &*root_ : &stack_.back().node.items.back(); }

    // A null event whose place equals the next event's place stood for an
    // empty value before that token; otherwise its place holds the null word.
    void settle_null(std::optional<std::size_t> next_pos) {
        if (!pending_) return;
        pending_->text = (next_pos && *next_pos == pending_pos_) ? std::string() : null_text_at(source_, pending_pos_);
        pending_ = nullptr;
    }

    void open(const YAML::Mark& mark, Node::Kind kind, YAML::anchor_t anchor) {
        settle_null(mark.pos);
        Node n = scalar_at(mark);
        n.kind = kind;
        n.plain = false;
        stack_.push_back({std::move(n), anchor, mark});
    }

    void close() {
        Open o = std::move(stack_.back());
        stack_.pop_back();
        const std::size_t inner = o.node.size - 1;  // the items were counted as they came
        nodes_ -= inner;
        finish(std::move(o.node), o.anchor, inner + 1, o.mark);
    }

    void finish(Node n, YAML::anchor_t anchor, std::size_t added, const YAML::Mark& mark) {
        nodes_ += added;
        if (nodes_ > kMaxYamlNodes) {
            fail(fmt::format("the document expands to more than {} nodes {}", kMaxYamlNodes,
                             place(mark.line, mark.column)));
        }
        if (anchor != 0 && !error) anchors_[anchor] = n;
        if (stack_.empty()) {
            root_ = std::move(n);
            return;
        }
        Node& parent = stack_.back().node;
        parent.size += n.size;
        parent.items.push_back(std::move(n));
    }

    std::string_view source_;
    std::vector<Open> stack_;
    std::optional<Node> root_;
    std::map<YAML::anchor_t, Node> anchors_;
    Node* pending_ = nullptr;
    std::size_t pending_pos_ = 0;
    std::size_t nodes_ = 0;
};

// ---------------------------------------------------------------------------
// Reading records from the tree, by the declarations of the record layer and
// with its message texts.

std::string shape_mismatch(const Node& n, std::string_view expected) {
    Json found = n.kind == Node::Kind::Sequence ? Json::array()
                 : n.kind == Node::Kind::Map    ? Json::object()
                                                : Json(n.text);
    return at(n, records::invalid_type(found, expected));
}

bool plain_empty(const Node& n) { return n.kind == Node::Kind::Scalar && n.plain && n.text.empty(); }

template <class T>
struct Read;

template <>
struct Read<std::string> {
    static records::Decoded<std::string> from(const Node& n) {
        if (n.kind != Node::Kind::Scalar) return std::unexpected(shape_mismatch(n, "a string"));
        return n.text;
    }
};

template <class T>
struct Read<std::optional<T>> {
    static records::Decoded<std::optional<T>> from(const Node& n) {
        if (n.kind == Node::Kind::Scalar && n.plain && (n.text.empty() || is_null_word(n.text)))
            return std::optional<T>{};
        auto v = Read<T>::from(n);
        if (!v) return std::unexpected(v.error());
        return std::optional<T>(std::move(*v));
    }
};

template <class T>
struct Read<std::vector<T>> {
    static records::Decoded<std::vector<T>> from(const Node& n) {
        if (plain_empty(n)) return std::vector<T>{};
        if (n.kind != Node::Kind::Sequence) return std::unexpected(shape_mismatch(n, "a sequence"));
        std::vector<T> out;
        out.reserve(n.items.size());
        for (const Node& item : n.items) {
            auto v = Read<T>::from(item);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
        }
        return out;
    }
};

template <records::Enumerated E>
struct Read<E> {
    static records::Decoded<E> from(const Node& n) {
        if (n.kind != Node::Kind::Scalar) return std::unexpected(shape_mismatch(n, "a string"));
        std::vector<std::string_view> names;
        for (const auto& v : records::Decoder<E>::variants) {
            if (v.name == n.text) return v.value;
            names.push_back(v.name);
        }
        return std::unexpected(at(n, fmt::format("unknown variant `{}`, expected {}", n.text, records::name_list(names))));
    }
};

template <records::Declared T>
struct Read<T> {
    static constexpr auto decl = records::declaration_of<T>();
    static constexpr std::size_t N = decltype(decl)::size;

    static records::Decoded<T> from(const Node& n) {
        static const Node no_entries = [] {
            Node e;
            e.kind = Node::Kind::Map;
            return e;
        }();
        const Node* map = &n;
        if (plain_empty(n)) map = &no_entries;
        else if (n.kind != Node::Kind::Map)
            return std::unexpected(shape_mismatch(n, fmt::format("struct {}", decl.name)));

        T out{};
        std::array<bool, N> seen{};
        std::vector<std::string_view> keys;
        std::apply([&](const auto&... f) { (keys.push_back(f.key), ...); }, decl.fields);

        for (std::size_t i = 0; i + 1 < map->items.size(); i += 2) {
            const Node& key = map->items[i];
            const Node& value = map->items[i + 1];
            if (key.kind != Node::Kind::Scalar) return std::unexpected(shape_mismatch(key, "field identifier"));
            std::size_t index = N;
            for (std::size_t k = 0; k < N; ++k)
                if (keys[k] == key.text) index = k;
            if (index == N)
                return std::unexpected(
                    at(key, fmt::format("unknown field `{}`, expected {}", key.text, records::name_list(keys))));
            if (seen[index]) return std::unexpected(at(key, fmt::format("duplicate field `{}`", key.text)));
            seen[index] = true;
            std::optional<std::string> err;
            std::size_t k = 0;
            std::apply([&](const auto&... f) { ((k++ == index ? (void)(err = read_member(value, f, out)) : void()), ...); },
                       decl.fields);
            if (err) return std::unexpected(std::move(*err));
        }
        std::optional<std::string> missing;
        std::size_t k = 0;
        std::apply([&](const auto&... f) {
            ((!missing && !seen[k] && f.required() ? (void)(missing = at(n, fmt::format("missing field `{}`", f.key)))
                                                   : void(),
              ++k),
             ...);
        }, decl.fields);
        if (missing) return std::unexpected(std::move(*missing));
        return out;
    }

private:
    template <class F>
    static std::optional<std::string> read_member(const Node& value, const F& f, T& out) {
        auto v = Read<typename F::Member>::from(value);
        if (!v) return v.error();
        out.*(f.member) = std::move(*v);
        return std::nullopt;
    }
};

template <class T>
YamlRead<T> read_document(std::string_view text) {
    // The parser skips a byte-order mark but counts places after it; without
    // it, places are offsets into `text` itself.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    TreeBuilder builder(text);
    try {
        std::istringstream in{std::string(text)};
        YAML::Parser parser(in);
        // Every document is parsed before the first is read, so a second
        // document is refused whatever the first holds.
        while (parser.HandleNextDocument(builder)) {
            if (builder.error) break;
        }
    } catch (const YAML::Exception& e) {
        return std::unexpected(YamlReadError{fmt::format("{} {}", e.msg, place(e.mark.line, e.mark.column))});
    } catch (const std::exception& e) {
        return std::unexpected(YamlReadError{e.what()});
    }
    if (builder.error) return std::unexpected(YamlReadError{*builder.error});
    if (builder.documents.empty()) return std::unexpected(YamlReadError{"EOF while parsing a value"});
    if (builder.documents.size() > 1)
        return std::unexpected(
            YamlReadError{"deserializing from YAML containing more than one document is not supported"});
    auto record = Read<T>::from(builder.documents.front());
    if (!record) return std::unexpected(YamlReadError{std::move(record.error())});
    return std::move(*record);
}

}  // namespace

YamlRead<Entity> read_entity_yaml(std::string_view text) { return read_document<Entity>(text); }
YamlRead<Metric> read_metric_yaml(std::string_view text) { return read_document<Metric>(text); }
YamlRead<SemanticDimension> read_dimension_yaml(std::string_view text) { return read_document<SemanticDimension>(text); }

}  // namespace korvu::index
