/*
 * Publishes, reads and drops tables in Unity Catalog over its REST interface. An upsert checks the
 * spec, builds the request body, asks whether the table exists and then updates or creates it; the
 * reply goes through the same lenient parser that `get_table` uses. Since the metadata pointer has
 * no field of its own in the body, it travels as the table property "metadata_location" and is
 * read back from there. Clients come from `make_unity_client`, which validates the configuration
 * first.
 */
#include "app/lakehouse/unity.hpp"

#include <fmt/format.h>

#include <cctype>

#include "app/lakehouse/catalog_rest.hpp"
#include "common/text.hpp"
#include "net/http_client.hpp"

namespace korvu {

namespace {

using Kind = LakehouseCatalogErrorKind;

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

//! int, integer, bigint, uint8, int64, hugeint, … : a whole word, so that
//! "interval" and "point" are not taken for integers.
bool integer_word(std::string_view w) {
    // Strips the word from the left: "uint8" loses "u", then "int", and leaves "8", which is all
    // digits. "interval" leaves "erval" after "int" and fails.
    if (w.starts_with("u")) w.remove_prefix(1);
    for (std::string_view size : {"tiny", "small", "medium", "big", "huge"})
        if (w.starts_with(size)) {
            // At most one size word is removed, so "bigint" becomes "int" and goes on to the test
            // below.
            w.remove_prefix(size.size());
            break;
        }
    if (!w.starts_with("int")) return false;
    w.remove_prefix(3);
    if (w.starts_with("eger")) w.remove_prefix(4);
    // An empty rest passes, which is how "int" and "integer" match. "int4range" fails at the "r".
    for (char c : w)
        if (c < '0' || c > '9') return false;
    return true;
}

// Tests each run of letters and digits on its own, so "bigint unsigned" matches by its first word.
// The text must already be in lower case.
bool has_integer_word(const std::string& lower) {
    std::size_t i = 0;
    while (i < lower.size()) {
        while (i < lower.size() && !std::isalnum(static_cast<unsigned char>(lower[i]))) ++i;
        // `i` now stands at the start of a word or at the end of the text, and `j` moves to the
        // word's end. The cast is needed because `isalnum` is undefined for negative char values.
        std::size_t j = i;
        while (j < lower.size() && std::isalnum(static_cast<unsigned char>(lower[j]))) ++j;
        if (j > i && integer_word(std::string_view(lower).substr(i, j - i))) return true;
        i = j;
    }
    return false;
}

std::string_view format_name(LakehouseTableFormat f) {
    switch (f) {
        case LakehouseTableFormat::Iceberg: return "ICEBERG";
        case LakehouseTableFormat::Delta: return "DELTA";
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // a defined result.
        case LakehouseTableFormat::Parquet: break;
    }
    return "PARQUET";
}

Json column_object(const LakehouseColumn& c, std::size_t position) {
    // This object is sent as a string inside the column object, not nested in it, hence the
    // `to_json_text` call below.
    Json type_json = {{"name", c.name}, {"type", c.data_type}, {"nullable", c.nullable}, {"metadata", Json::object()}};
    return Json{{"name", c.name},
                {"type_text", c.data_type},
                {"type_name", unity_type_name(c.data_type)},
                {"type_json", to_json_text(type_json)},
                {"position", position},
                {"nullable", c.nullable},
                {"comment", c.comment.value_or("")}};
}

Json table_body(const LakehouseTableSpec& spec) {
    Json columns = Json::array();
    for (std::size_t i = 0; i < spec.columns.size(); ++i) columns.push_back(column_object(spec.columns[i], i));
    Json properties = Json::object();
    for (const auto& [k, v] : spec.parameters) properties[k] = v;
    // Set after the copied parameters, so the spec's pointer replaces any parameter of the same
    // name.
    properties["metadata_location"] = spec.metadata_pointer;
    return Json{{"name", spec.id.table},
                {"catalog_name", spec.id.catalog},
                {"schema_name", spec.id.database},
                {"table_type", "EXTERNAL"},
                {"data_source_format", format_name(spec.format)},
                {"storage_location", spec.storage_uri},
                {"columns", std::move(columns)},
                {"properties", std::move(properties)}};
}

// Only a string `name` is required. An entry without one yields none and is skipped by the caller,
// while the other fields fall back to defaults.
std::optional<LakehouseColumn> column_from_json(const Json& c) {
    if (!c.is_object()) return std::nullopt;
    auto name = c.find("name");
    if (name == c.end() || !name->is_string()) return std::nullopt;
    LakehouseColumn out;
    out.name = name->get<std::string>();
    auto type = c.find("type_text");
    out.data_type = type != c.end() && type->is_string() ? type->get<std::string>() : "string";
    // `column_object` writes a missing comment as "", so an empty text is read back as no comment.
    if (auto comment = c.find("comment"); comment != c.end() && comment->is_string() && !comment->get<std::string>().empty())
        out.comment = comment->get<std::string>();
    auto nullable = c.find("nullable");
    // Only an explicit `false` makes the column non-nullable; an absent or non-boolean value
    // counts as nullable.
    out.nullable = nullable == c.end() || !nullable->is_boolean() || nullable->get<bool>();
    return out;
}

class UnityCatalogClient final : public LakehouseCatalogClient {
public:
    UnityCatalogClient(std::string base_url, CatalogRest rest) : base_url_(std::move(base_url)), rest_(std::move(rest)) {}

    std::string_view kind() const override { return "unity"; }

    CatalogResult<PublishedTableHandle> upsert_table(const LakehouseTableSpec& spec) const override {
        // Both checks run before any request, so an incomplete spec never reaches the server.
        if (spec.id.catalog.empty() || spec.id.database.empty() || spec.id.table.empty())
            return catalog_error(Kind::InvalidSpec, "Unity tables require catalog, database (schema), and table names");
        if (spec.metadata_pointer.empty()) return catalog_error(Kind::InvalidSpec, "metadata_pointer must be non-empty");
        const Json body = table_body(spec);
        // Three outcomes: a request failure ends the upsert, an empty value means that the table
        // does not exist, and a found table is updated.
        auto existing = rest_.get_json(table_url(spec.id));
        if (!existing) return std::unexpected(existing.error());
        // An update addresses the table's own URL, while a create goes to the collection and names
        // the table in the body.
        auto written = *existing ? rest_.write_json("PATCH", table_url(spec.id), body)
                                 : rest_.write_json("POST", base_url_ + "/api/2.1/unity-catalog/tables", body);
        if (!written) return std::unexpected(written.error());
        return parse_unity_table(spec.id, *written);
    }

    CatalogResult<PublishedTableHandle> get_table(const LakehouseTableId& id) const override {
        auto table = rest_.get_json(table_url(id));
        if (!table) return std::unexpected(table.error());
        // The REST helper reports an absent table as an empty value, not an error; here that
        // becomes `NotFound`.
        if (!*table) return catalog_error(Kind::NotFound, lakehouse_table_display(id));
        return parse_unity_table(id, **table);
    }

    CatalogResult<void> drop_table(const LakehouseTableId& id) const override { return rest_.remove(table_url(id)); }

private:
    std::string table_url(const LakehouseTableId& id) const {
        // The name is percent-encoded because it becomes part of the URL path.
        return base_url_ + "/api/2.1/unity-catalog/tables/" + http::uri_encode(lakehouse_table_display(id), false);
    }

    std::string base_url_;
    CatalogRest rest_;
};

}  // namespace

// The first match wins, so the order matters. Integer types of every width become LONG.
// "decimal(10,2)" splits into "decimal", "10" and "2", none of them an integer word, and so
// reaches DECIMAL. Types that match nothing, such as "varchar", become STRING.
std::string unity_type_name(std::string_view data_type) {
    const std::string t = ascii_lower(data_type);
    if (has_integer_word(t)) return "LONG";
    if (contains(t, "decimal") || contains(t, "numeric")) return "DECIMAL";
    if (contains(t, "float")) return "FLOAT";
    if (contains(t, "double") || contains(t, "real")) return "DOUBLE";
    if (contains(t, "bool")) return "BOOLEAN";
    if (contains(t, "timestamp")) return "TIMESTAMP";
    // "date" and "datetime" are compared whole, unlike the substring tests around them, so that
    // "date" does not also claim "datetime".
    if (t == "date") return "DATE";
    if (t == "datetime") return "TIMESTAMP";
    if (contains(t, "binary") || contains(t, "blob")) return "BINARY";
    return "STRING";
}

// Never reports an error: a missing or mistyped field keeps its default, and a reply that is not
// an object gives a handle with just the id and "parquet". The id is the caller's, not read from
// the reply.
PublishedTableHandle parse_unity_table(const LakehouseTableId& id, const Json& table) {
    PublishedTableHandle h;
    h.id = id;
    h.format = "parquet";
    if (!table.is_object()) return h;
    if (auto f = table.find("data_source_format"); f != table.end() && f->is_string()) {
        const std::string text = f->get<std::string>();
        // Compared without regard to case; any format other than Iceberg or Delta is reported as
        // "parquet".
        h.format = ascii_iequals(text, "iceberg") ? "iceberg" : ascii_iequals(text, "delta") ? "delta" : "parquet";
    }
    if (auto s = table.find("storage_location"); s != table.end() && s->is_string()) h.storage_uri = s->get<std::string>();
    // Only string properties are kept, since the handle's parameters hold text.
    if (auto p = table.find("properties"); p != table.end() && p->is_object())
        for (const auto& [k, v] : p->items())
            if (v.is_string()) h.parameters[k] = v.get<std::string>();
    // Read after the properties are copied, because it looks in `h.parameters`. The entry stays
    // there as well.
    if (auto m = h.parameters.find("metadata_location"); m != h.parameters.end()) h.metadata_pointer = m->second;
    if (auto cols = table.find("columns"); cols != table.end() && cols->is_array())
        for (const Json& c : *cols)
            if (auto col = column_from_json(c)) h.columns.push_back(std::move(*col));
    auto token = table.find("updated_at");
    // `etag` is consulted only when the reply has no `updated_at`.
    if (token == table.end()) token = table.find("etag");
    if (token != table.end() && token->is_string()) h.version_token = token->get<std::string>();
    return h;
}

CatalogResult<std::unique_ptr<LakehouseCatalogClient>> make_unity_client(const UnityCatalogConfig& config) {
    // Blank text counts as empty here, so a value of spaces alone is refused before the URL is
    // examined.
    if (trim_unicode_ws(config.workspace_url).empty())
        return catalog_error(Kind::InvalidSpec, "workspace_url must be non-empty");
    if (trim_unicode_ws(config.pat).empty()) return catalog_error(Kind::InvalidSpec, "pat must be non-empty");
    auto base = catalog_base_url(config.workspace_url);
    if (!base) return std::unexpected(base.error());
    return std::make_unique<UnityCatalogClient>(
        std::move(*base), CatalogRest{"Unity", config.pat, catalog_timeout_seconds(config.timeout_seconds)});
}

}  // namespace korvu
