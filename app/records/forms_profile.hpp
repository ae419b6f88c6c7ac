/*
 * Models a profiled data source and the insight candidates drawn from it as plain structs, each
 * with a `record_decl` that ties JSON keys to member pointers. The structs nest: a data profile
 * holds tables, which hold their columns and candidate columns, while a catalog holds candidates
 * with their axes, confidence and drilldowns. The encoder walks these declarations from the
 * outermost record inwards. The order of the fields in a declaration is part of the stored format,
 * because it sets the key order of the object form and the positions of the array form.
 */
#pragma once
// The data profile of a source and the insight catalog derived from it, as
// stored (pretty text) and as read back. Optional members are left out of the
// JSON when absent; maps are written with their keys sorted.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu::records {

// Only the keys that name a thing (and a column's type and nullability, and
// a table's columns) are required; every other key may be left out, also
// from the end of the array form, and takes none, an empty list or map, or
// 0.0: a profile written before a key existed still reads.
struct NumericSummary {
    // Each bound is absent on its own. A summary with none of them set is still written, as an
    // empty object, which differs from a column that has no `numeric_summary` key.
    std::optional<double> min, max, mean;
    static constexpr auto record_decl() {
        using S = NumericSummary;
        // The two markers work in opposite directions: `defaulted` lets a reader accept a missing
        // key, `omit_when_absent` keeps the writer from putting out null. A field that may vanish
        // on writing needs the first as well to be read back from a shortened array.
        return record<S>("NumericSummary", field("min", &S::min).defaulted().omit_when_absent(),
                         field("max", &S::max).defaulted().omit_when_absent(),
                         field("mean", &S::mean).defaulted().omit_when_absent());
    }
};

//! A frequent value of a profiled column (not the sketch's TopValue).
struct ProfileTopValue {
    std::string value;
    // Absent means that no count is known; a count of 0 is a value and is written.
    std::optional<std::uint64_t> count_estimate;
    static constexpr auto record_decl() {
        using S = ProfileTopValue;
        // The declared record name differs from the C++ type name, so renaming the struct does not
        // change it.
        return record<S>("TopValue", field("value", &S::value),
                         field("count_estimate", &S::count_estimate).defaulted().omit_when_absent());
    }
};

struct ColumnProfile {
    std::string name;
    std::string data_type;
    // This initial value serves only columns built in code. The key is not marked defaulted, so
    // stored JSON has to state the nullability.
    bool nullable = true;
    // Absent is kept apart from 0.0: the key is left out for the first and written for the second.
    std::optional<double> null_rate;
    std::optional<std::uint64_t> distinct_estimate;
    std::optional<NumericSummary> numeric_summary;
    std::vector<ProfileTopValue> top_values;
    std::vector<std::string> role_hints;
    std::map<std::string, std::string> annotations;
    static constexpr auto record_decl() {
        using S = ColumnProfile;
        // The lists and the map are defaulted but not omitted, so an empty one is still written as
        // an empty list or map. A new field belongs at the end and marked defaulted; put anywhere
        // else it would shift the positions of older array forms.
        return record<S>("ColumnProfile", field("name", &S::name), field("data_type", &S::data_type),
                         field("nullable", &S::nullable),
                         field("null_rate", &S::null_rate).defaulted().omit_when_absent(),
                         field("distinct_estimate", &S::distinct_estimate).defaulted().omit_when_absent(),
                         field("numeric_summary", &S::numeric_summary).defaulted().omit_when_absent(),
                         field("top_values", &S::top_values).defaulted(),
                         field("role_hints", &S::role_hints).defaulted(),
                         field("annotations", &S::annotations).defaulted());
    }
};

struct TimeColumnProfile {
    std::string column;
    // The bounds are kept as text, unlike the doubles of a numeric summary, so no date type or
    // format is enforced here.
    std::optional<std::string> min, max;
    // Also the value a reader gets when the key is missing, so a stored 0 and a missing confidence
    // look the same once read.
    double confidence = 0;
    static constexpr auto record_decl() {
        using S = TimeColumnProfile;
        return record<S>("TimeColumnProfile", field("column", &S::column),
                         field("min", &S::min).defaulted().omit_when_absent(),
                         field("max", &S::max).defaulted().omit_when_absent(),
                         field("confidence", &S::confidence).defaulted());
    }
};

struct IdCandidateProfile {
    std::string column;
    std::optional<std::uint64_t> distinct_estimate;
    std::optional<double> null_rate;
    double confidence = 0;
    static constexpr auto record_decl() {
        using S = IdCandidateProfile;
        // Only `column` has to be present, so the array form may stop after its first element.
        return record<S>("IdCandidateProfile", field("column", &S::column),
                         field("distinct_estimate", &S::distinct_estimate).defaulted().omit_when_absent(),
                         field("null_rate", &S::null_rate).defaulted().omit_when_absent(),
                         field("confidence", &S::confidence).defaulted());
    }
};

struct TableProfile {
    std::string name;
    std::optional<std::uint64_t> row_count_estimate;
    std::vector<TimeColumnProfile> time_columns;
    std::vector<IdCandidateProfile> id_candidates;
    std::vector<ColumnProfile> columns;
    static constexpr auto record_decl() {
        using S = TableProfile;
        // `columns` is required and stands last, so the array form of a table cannot be cut short,
        // although three fields before it are defaulted. Those can be missing only in the object
        // form.
        return record<S>("TableProfile", field("name", &S::name),
                         field("row_count_estimate", &S::row_count_estimate).defaulted().omit_when_absent(),
                         field("time_columns", &S::time_columns).defaulted(),
                         field("id_candidates", &S::id_candidates).defaulted(), field("columns", &S::columns));
    }
};

struct DataProfile {
    std::string schema_signature;
    std::optional<std::string> engine_kind;
    std::string generated_at_iso;
    std::vector<TableProfile> tables;
    std::vector<std::string> notes;
    static constexpr auto record_decl() {
        using S = DataProfile;
        // Only `notes` can be dropped from the end of the array form. `engine_kind` is defaulted
        // too, but required fields follow it, so its position has to be filled there.
        return record<S>("DataProfile", field("schema_signature", &S::schema_signature),
                         field("engine_kind", &S::engine_kind).defaulted().omit_when_absent(),
                         field("generated_at_iso", &S::generated_at_iso), field("tables", &S::tables),
                         field("notes", &S::notes).defaulted());
    }
};

// The roles are required while the columns and the aggregate are optional, so an axis can be
// described by role alone.
struct AxisIntent {
    std::string x_role;
    std::optional<std::string> x_column;
    std::string y_role;
    std::optional<std::string> y_column;
    std::optional<std::string> y_agg;
    static constexpr auto record_decl() {
        using S = AxisIntent;
        // The optional fields are omitted on writing but not marked defaulted, unlike those of the
        // profile records, so the array form needs a place for each of them.
        return record<S>("AxisIntent", field("x_role", &S::x_role), field("x_column", &S::x_column).omit_when_absent(),
                         field("y_role", &S::y_role), field("y_column", &S::y_column).omit_when_absent(),
                         field("y_agg", &S::y_agg).omit_when_absent());
    }
};

struct InsightConfidence {
    double score = 0;
    std::vector<std::string> reasons;
    static constexpr auto record_decl() {
        using S = InsightConfidence;
        // Both keys are required: a score without reasons still carries an empty list.
        return record<S>("InsightConfidence", field("score", &S::score), field("reasons", &S::reasons));
    }
};

struct InsightDrilldown {
    std::string label;
    std::string dimension_column;
    static constexpr auto record_decl() {
        using S = InsightDrilldown;
        return record<S>("InsightDrilldown", field("label", &S::label),
                         field("dimension_column", &S::dimension_column));
    }
};

struct InsightCandidate {
    std::string id;
    std::string title;
    std::string what;
    std::string why_care;
    std::optional<std::string> entity;
    std::string sql_template_id;
    // The candidate carries a template id and named values instead of finished SQL. Being a map,
    // it holds one value per name, and the order of insertion is lost.
    std::map<std::string, std::string> bindings;
    std::vector<std::string> preferred_charts;
    AxisIntent axis_intent;
    InsightConfidence confidence;
    std::vector<InsightDrilldown> drilldowns;
    static constexpr auto record_decl() {
        using S = InsightCandidate;
        // No field here is defaulted, so a new one that is not marked so makes catalogs stored
        // earlier unreadable. The nested axis and confidence records are held by value and are
        // therefore written for each candidate.
        return record<S>("InsightCandidate", field("id", &S::id), field("title", &S::title), field("what", &S::what),
                         field("why_care", &S::why_care), field("entity", &S::entity).omit_when_absent(),
                         field("sql_template_id", &S::sql_template_id), field("bindings", &S::bindings),
                         field("preferred_charts", &S::preferred_charts), field("axis_intent", &S::axis_intent),
                         field("confidence", &S::confidence), field("drilldowns", &S::drilldowns));
    }
};

// Repeats the signature, engine kind and time of the data profile, so a catalog can be matched to
// a schema without loading the profile.
struct InsightCatalog {
    std::string schema_signature;
    std::optional<std::string> engine_kind;
    std::string generated_at_iso;
    std::vector<InsightCandidate> candidates;
    std::vector<std::string> notes;
    static constexpr auto record_decl() {
        using S = InsightCatalog;
        return record<S>("InsightCatalog", field("schema_signature", &S::schema_signature),
                         field("engine_kind", &S::engine_kind).omit_when_absent(),
                         field("generated_at_iso", &S::generated_at_iso), field("candidates", &S::candidates),
                         field("notes", &S::notes));
    }
};

std::string serialize_data_profile_pretty(const DataProfile& profile);
std::string serialize_insight_catalog_pretty(const InsightCatalog& catalog);
// Gives the JSON tree of one column instead of text, so a caller can place it inside a larger
// document.
Json to_value_column_profile(const ColumnProfile& column);

}  // namespace korvu::records
