#pragma once
// The semantic model of a workspace: entities (a business object bound to one
// table, with its attributes and its joins to other entities), metrics and
// dimensions, and the three small kinds they use. Each record is declared
// once; the declaration gives the key order of every written form (compact
// JSON through the record layer, YAML through `write_yaml`) and the key lists
// of the strict YAML reader of the workspace index.
//
// Records refer to one another only by name text (`Join::to`,
// `related_entity`, `default_time_dim`); nothing here resolves those names.
// Every record is closed: a key it does not declare fails a read.
//
// Also here: the identifier vocabulary of autocomplete (kinds, index entries,
// the match answered to the page).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/record.hpp"

namespace YAML {
class Emitter;
}

namespace korvu {

enum class Cardinality { OneToOne, OneToMany, ManyToOne, ManyToMany };
constexpr std::array<records::Variant<Cardinality>, 4> variants_of(Cardinality) {
    return {{{Cardinality::OneToOne, "one_to_one"},
             {Cardinality::OneToMany, "one_to_many"},
             {Cardinality::ManyToOne, "many_to_one"},
             {Cardinality::ManyToMany, "many_to_many"}}};
}

enum class AttributeRole { Id, Text, Category, Number, Timestamp, Pii, Boolean, Json };
constexpr std::array<records::Variant<AttributeRole>, 8> variants_of(AttributeRole) {
    return {{{AttributeRole::Id, "id"},
             {AttributeRole::Text, "text"},
             {AttributeRole::Category, "category"},
             {AttributeRole::Number, "number"},
             {AttributeRole::Timestamp, "timestamp"},
             {AttributeRole::Pii, "pii"},
             {AttributeRole::Boolean, "boolean"},
             {AttributeRole::Json, "json"}}};
}

enum class DimensionType { Categorical, Numeric, Temporal, Boolean };
constexpr std::array<records::Variant<DimensionType>, 4> variants_of(DimensionType) {
    return {{{DimensionType::Categorical, "categorical"},
             {DimensionType::Numeric, "numeric"},
             {DimensionType::Temporal, "temporal"},
             {DimensionType::Boolean, "boolean"}}};
}

//! One named column of an entity.
struct Attribute {
    std::string name;
    std::string column;
    AttributeRole role = AttributeRole::Id;

    friend bool operator==(const Attribute&, const Attribute&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = Attribute;
        return records::closed_record<R>("Attribute", field("name", &R::name), field("column", &R::column),
                                         field("role", &R::role));
    }
};

//! The key pair of a join: `left` on the listing entity's side, `right` on the
//! side of the entity named by `to`.
struct JoinKey {
    std::string left;
    std::string right;

    friend bool operator==(const JoinKey&, const JoinKey&) = default;
    static constexpr auto record_decl() {
        using records::field;
        return records::closed_record<JoinKey>("JoinKey", field("left", &JoinKey::left),
                                               field("right", &JoinKey::right));
    }
};

//! A relationship from the entity that lists it to the entity named `to`.
struct Join {
    std::string to;
    JoinKey on;  //!< exactly one pair, never a list
    Cardinality cardinality = Cardinality::ManyToOne;

    friend bool operator==(const Join&, const Join&) = default;
    static constexpr auto record_decl() {
        using records::field;
        return records::closed_record<Join>("Join", field("to", &Join::to), field("on", &Join::on),
                                            field("cardinality", &Join::cardinality));
    }
};

//! A business entity: the top-level record of an entity file.
struct Entity {
    std::string name;
    std::string description;
    std::string canonical_table;
    std::string primary_key;
    std::vector<Attribute> attributes;
    std::vector<Join> joins;

    friend bool operator==(const Entity&, const Entity&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = Entity;
        return records::closed_record<R>("Entity", field("name", &R::name),
                                         field("description", &R::description).defaulted(),
                                         field("canonical_table", &R::canonical_table),
                                         field("primary_key", &R::primary_key),
                                         field("attributes", &R::attributes).defaulted(),
                                         field("joins", &R::joins).defaulted());
    }
};

//! A named formula over a source: the top-level record of a metric file.
struct Metric {
    std::string name;
    std::string description;
    std::string formula;
    std::string source;
    std::vector<std::string> filters;
    std::string grain;
    std::optional<std::string> default_time_dim;
    std::optional<std::string> default_currency;
    std::optional<std::string> related_entity;

    friend bool operator==(const Metric&, const Metric&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = Metric;
        return records::closed_record<R>(
            "Metric", field("name", &R::name), field("description", &R::description).defaulted(),
            field("formula", &R::formula), field("source", &R::source), field("filters", &R::filters).defaulted(),
            field("grain", &R::grain), field("default_time_dim", &R::default_time_dim),
            field("default_currency", &R::default_currency), field("related_entity", &R::related_entity));
    }
};

//! A named column to group and filter by: the top-level record of a dimension file.
struct SemanticDimension {
    std::string name;
    std::string description;
    std::string source;
    std::string column;
    DimensionType type = DimensionType::Categorical;
    std::vector<std::string> allowed_values;
    std::vector<std::string> default_sort;
    std::optional<std::string> lookup_table;
    std::optional<std::string> related_entity;

    friend bool operator==(const SemanticDimension&, const SemanticDimension&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticDimension;
        return records::closed_record<R>(
            "SemanticDimension", field("name", &R::name), field("description", &R::description).defaulted(),
            field("source", &R::source), field("column", &R::column), field("type", &R::type),
            field("allowed_values", &R::allowed_values).defaulted(),
            field("default_sort", &R::default_sort).defaulted(), field("lookup_table", &R::lookup_table),
            field("related_entity", &R::related_entity));
    }
};

//! A workspace's semantic layer as loaded from its files: each kind keyed by
//! the items' own `name` (a key always equals its item's name). The maps
//! yield their items in name order, which makes every written form stable.
struct WorkspaceSemanticLayerForm {
    std::map<std::string, Entity> entities;
    std::map<std::string, Metric> metrics;
    std::map<std::string, SemanticDimension> dimensions;

    friend bool operator==(const WorkspaceSemanticLayerForm&, const WorkspaceSemanticLayerForm&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = WorkspaceSemanticLayerForm;
        return records::record<R>("WorkspaceSemanticLayer", field("entities", &R::entities),
                                  field("metrics", &R::metrics), field("dimensions", &R::dimensions));
    }
};

// ---------------------------------------------------------------------------
// YAML form: a block mapping with the keys of the declaration in order, every
// key written; an absent optional text is the plain scalar null (the emitter
// is set to write nulls so), kinds are
// plain scalars, and a text is quoted wherever its plain form would read back
// as something else (null, a boolean, a number, the empty value).

void write_yaml(YAML::Emitter& out, const Entity& v);
void write_yaml(YAML::Emitter& out, const Metric& v);
void write_yaml(YAML::Emitter& out, const SemanticDimension& v);
//! One YAML document holding the record, ending in a line break; fails with
//! the emitter's own error text.
records::Decoded<std::string> to_yaml_text(const Entity& v);
records::Decoded<std::string> to_yaml_text(const Metric& v);
records::Decoded<std::string> to_yaml_text(const SemanticDimension& v);

// ---------------------------------------------------------------------------
// Identifier vocabulary of autocomplete.

enum class IdentifierKind { Table, Column, Entity, Metric, Dimension };
constexpr std::array<records::Variant<IdentifierKind>, 5> variants_of(IdentifierKind) {
    return {{{IdentifierKind::Table, "table"},
             {IdentifierKind::Column, "column"},
             {IdentifierKind::Entity, "entity"},
             {IdentifierKind::Metric, "metric"},
             {IdentifierKind::Dimension, "dimension"}}};
}

//! The one-letter code of a kind inside an index key: t, c, e, m, d.
char identifier_kind_code(IdentifierKind kind);
//! The kind of a code letter; none for any other byte.
std::optional<IdentifierKind> identifier_kind_of_code(char code);

//! The byte that joins the parts of an index key; never inside a part.
inline constexpr char kIdentifierSeparator = '\x1f';

//! One identifier on its way into the autocomplete index.
struct IdentifierEntry {
    std::string key;                          //!< `value` with A to Z lowered
    std::string value;                        //!< the identifier as written
    std::optional<std::string> parent_table;  //!< the owning table of a column
    IdentifierKind kind = IdentifierKind::Table;

    friend bool operator==(const IdentifierEntry&, const IdentifierEntry&) = default;
};

//! One answer of autocomplete; `parent_table` is left out of the JSON when absent.
struct IdentifierMatch {
    std::string value;
    IdentifierKind kind = IdentifierKind::Table;
    std::optional<std::string> parent_table;

    friend bool operator==(const IdentifierMatch&, const IdentifierMatch&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = IdentifierMatch;
        return records::record<R>("IdentifierMatch", field("value", &R::value), field("kind", &R::kind),
                                  field("parent_table", &R::parent_table).omit_when_absent());
    }
};

//! Appends the entry of `text` to `entries`, or drops it silently when the
//! text is empty or the text or the parent holds the separator byte.
void push_autocomplete_identifier(std::vector<IdentifierEntry>& entries, std::string text, IdentifierKind kind,
                                  std::optional<std::string> parent_table);

// ---------------------------------------------------------------------------
// The one-time export of the legacy semantic layer into YAML files.

//! What the export did; its JSON keys in this order.
struct SemanticMigrationReport {
    std::vector<std::string> schema_signatures;  //!< processed, in order, failed ones included
    std::uint64_t entities_written = 0;
    std::uint64_t metrics_written = 0;
    std::uint64_t orphan_joins = 0;               //!< joins placed under no written entity
    std::vector<std::string> warnings;            //!< in the order they arose
    bool skipped_already_done = false;            //!< the marker was found; nothing was exported

    friend bool operator==(const SemanticMigrationReport&, const SemanticMigrationReport&) = default;
    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticMigrationReport;
        return records::record<R>("SemanticMigrationReport", field("schema_signatures", &R::schema_signatures),
                                  field("entities_written", &R::entities_written),
                                  field("metrics_written", &R::metrics_written),
                                  field("orphan_joins", &R::orphan_joins), field("warnings", &R::warnings),
                                  field("skipped_already_done", &R::skipped_already_done));
    }
};

namespace records {
inline Json to_value_semantic_migration_report(const SemanticMigrationReport& report) { return encode(report); }
}  // namespace records

}  // namespace korvu
