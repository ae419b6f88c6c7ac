/*
 * Gives the semantic layer's stores typed records to write from and to read back into. Each record
 * pairs its members with a fields() list, and from_row hands a result row to the shared reader, so
 * no record has its own parsing code. A new column therefore takes a member, an entry in fields()
 * and a change to the statements that select and write it. Optional members stand for columns that
 * may be NULL, and the strings are owned by the record.
 */
#pragma once
// The semantic layer's entities, metrics, joins and synonyms.
// One plain record per row shape; each reads its columns by name through
// the row rule of sqlite/row.hpp (from_row). Field order is the column order
// that the stores select.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"

namespace korvu {

//! A row of `semantic_entity`.
struct SemanticEntityRow {
    // The upsert's only conflict target: saving with an id already stored updates that row, and a
    // new id inserts one.
    std::string entity_id{};
    std::string schema_signature{};
    std::string name{};
    std::string table_binding{};
    // No value means NULL, which is different from a stored empty text; test the optional before
    // using it.
    std::optional<std::string> grain{};
    std::optional<std::string> description{};
    std::string created_at{};
    // Set by the database on each update in the form "2024-01-31 09:05:00", which sorts as text in
    // time order. A value put here before an upsert is not written.
    std::string updated_at{};

    // The tuple's type is deduced from the entries, so adding one needs no other edit in this
    // method. Being static and constexpr, it can be used without a record.
    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticEntityRow, entity_id),
            KORVU_FIELD(SemanticEntityRow, schema_signature),
            KORVU_FIELD(SemanticEntityRow, name),
            KORVU_FIELD(SemanticEntityRow, table_binding),
            KORVU_FIELD(SemanticEntityRow, grain),
            KORVU_FIELD(SemanticEntityRow, description),
            KORVU_FIELD(SemanticEntityRow, created_at),
            KORVU_FIELD(SemanticEntityRow, updated_at)
        };
    }
    static Result<SemanticEntityRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticEntityRow>(row); }
};

//! A row of `semantic_metric`.
struct SemanticMetricRow {
    std::string metric_id{};
    std::string schema_signature{};
    std::string name{};
    std::string expression_sql{};
    std::optional<std::string> grain{};
    std::optional<std::string> dialect{};
    // A metric need not belong to an entity, so code that looks up the entity must handle the
    // missing value first.
    std::optional<std::string> entity_id{};
    std::optional<std::string> description{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticMetricRow, metric_id),
            KORVU_FIELD(SemanticMetricRow, schema_signature),
            KORVU_FIELD(SemanticMetricRow, name),
            KORVU_FIELD(SemanticMetricRow, expression_sql),
            KORVU_FIELD(SemanticMetricRow, grain),
            KORVU_FIELD(SemanticMetricRow, dialect),
            KORVU_FIELD(SemanticMetricRow, entity_id),
            KORVU_FIELD(SemanticMetricRow, description),
            KORVU_FIELD(SemanticMetricRow, created_at),
            KORVU_FIELD(SemanticMetricRow, updated_at)
        };
    }
    static Result<SemanticMetricRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticMetricRow>(row); }
};

//! A row of `semantic_join`.
struct SemanticJoinRow {
    std::string join_id{};
    std::string schema_signature{};
    // First sort key of the loaded join list, with right_table as the second.
    std::string left_table{};
    std::string left_key{};
    std::string right_table{};
    std::string right_key{};
    std::string cardinality{};
    // The only member of a join that may be missing; both tables, both keys and the cardinality
    // are required texts.
    std::optional<std::string> description{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticJoinRow, join_id),
            KORVU_FIELD(SemanticJoinRow, schema_signature),
            KORVU_FIELD(SemanticJoinRow, left_table),
            KORVU_FIELD(SemanticJoinRow, left_key),
            KORVU_FIELD(SemanticJoinRow, right_table),
            KORVU_FIELD(SemanticJoinRow, right_key),
            KORVU_FIELD(SemanticJoinRow, cardinality),
            KORVU_FIELD(SemanticJoinRow, description),
            KORVU_FIELD(SemanticJoinRow, created_at),
            KORVU_FIELD(SemanticJoinRow, updated_at)
        };
    }
    static Result<SemanticJoinRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticJoinRow>(row); }
};

//! A row of `semantic_synonym`.
struct SemanticSynonymRow {
    std::string synonym_id{};
    std::string schema_signature{};
    std::string term{};
    std::string canonical{};
    // Separate from term and canonical, and absent when the column is NULL; the loader does not
    // filter on it, so readers get synonyms of every scope.
    std::optional<std::string> scope{};
    std::string created_at{};
    std::string updated_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(SemanticSynonymRow, synonym_id),
            KORVU_FIELD(SemanticSynonymRow, schema_signature),
            KORVU_FIELD(SemanticSynonymRow, term),
            KORVU_FIELD(SemanticSynonymRow, canonical),
            KORVU_FIELD(SemanticSynonymRow, scope),
            KORVU_FIELD(SemanticSynonymRow, created_at),
            KORVU_FIELD(SemanticSynonymRow, updated_at)
        };
    }
    // Returns a Result, so a row that cannot be read reaches the caller as an error and not as a
    // partly filled record.
    static Result<SemanticSynonymRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<SemanticSynonymRow>(row); }
};

}  // namespace korvu
