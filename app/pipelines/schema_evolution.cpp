/*
 * Classifies proposed schema operations by their names and collects notes and blockers. Each
 * operation first passes a rule common to all table formats, which gives it either a note or a
 * blocker, and then the Delta or Iceberg rules, which can add more but take nothing back. The
 * verdict is derived at the end from the blocker list, so a new rule makes a change breaking just
 * by adding a blocker.
 */
#include "app/pipelines/schema_evolution.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::int64_t> int_field(const Json& op, const char* key) {
    if (!op.is_object()) return std::nullopt;
    auto it = op.find(key);
    if (it == op.end() || !it->is_number_integer()) return std::nullopt;
    // An unsigned value above INT64_MAX would turn negative in the signed read below, so it counts
    // as absent.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

Json entry(const std::string& op, const char* note) {
    Json e = Json::object();
    e["op"] = op;
    e["note"] = note;
    return e;
}

}  // namespace

SchemaEvolutionResult check_schema_evolution(std::string_view table_format, const Json& proposal) {
    std::vector<Json> ops;
    // Elements of any JSON type are kept, so raw_op_count is the length of the array as proposed.
    // Without an array the count is 0 and the answer is compatible.
    if (proposal.is_object())
        if (auto it = proposal.find("ops"); it != proposal.end() && it->is_array())
            for (const auto& op : *it) ops.push_back(op);
    // Only the comparison ignores case. The summary below repeats the format as the caller spelled
    // it.
    const std::string format = ascii_lower(table_format);
    const bool delta = format == "delta", iceberg = format == "iceberg";
    SchemaEvolutionResult result;
    Json entries = Json::array();
    bool drop_partition_field = false;
    for (const Json& op : ops) {
        // An element that is not an object, or has no text under "op", keeps this name and so ends
        // as "review_required".
        std::string name = "unknown";
        if (op.is_object())
            if (auto it = op.find("op"); it != op.end() && it->is_string()) name = it->get<std::string>();
        if (name == "drop_partition_field") drop_partition_field = true;

        // An operation gets a note or a blocker here, not both: a lone drop_column leaves the ops
        // list empty while raw_op_count is 1. A "review_required" note does not make the change
        // breaking.
        if (one_of(name, {"add_column", "widen_type", "set_comment", "add_partition_field", "promote_nested_field"}))
            entries.push_back(entry(name, "compatible_pending_engine"));
        else if (one_of(name, {"drop_column", "narrow_type", "rename_column", "change_nullability"}))
            result.blockers.push_back(fmt::format("{} is treated as breaking for approvals", name));
        else
            entries.push_back(entry(name, "review_required"));

        // These rules come on top of the common one. For Delta, set_column_mapping_mode has its
        // "review_required" note from above and gets a blocker here.
        if (delta) {
            if (one_of(name, {"enable_column_mapping", "set_column_mapping_mode", "change_column_mapping_mode"})) {
                result.blockers.push_back(
                    "Delta column mapping mode changes are breaking for existing readers (metadata-only check)");
            } else if (name == "bump_min_reader_version") {
                // The bump blocks whether or not the version can be read: 3 is shown as Some(3), a
                // missing or non-integer value as None.
                const auto v = int_field(op, "min_reader_version");
                result.blockers.push_back(fmt::format(
                    "Delta minReaderVersion bump requires coordinated reader upgrades (requested: {})",
                    v ? fmt::format("Some({})", *v) : std::string("None")));
            } else if (name == "set_table_properties") {
                // Only a version of 2 or more blocks. Version 1, or none, adds nothing.
                if (auto v = int_field(op, "min_reader_version"); v && *v >= 2)
                    result.blockers.push_back(fmt::format(
                        "Delta minReaderVersion embedded in table properties is elevated ({}); verify readers", *v));
            }
        }
        if (iceberg) {
            if (name == "rename_column") {
                // The name came from a member of op, so op is an object here. The contains test
                // must stay first, because reading an absent key of a const object with [] is
                // undefined. A hit adds a second reason to the common rename_column blocker.
                const bool identity_flag = op.contains("touches_identity_partition") &&
                                           op["touches_identity_partition"].is_boolean() &&
                                           op["touches_identity_partition"].get<bool>();
                const bool identity_transform = op.contains("partition_transform") &&
                                                op["partition_transform"].is_string() &&
                                                op["partition_transform"].get<std::string>() == "identity";
                if (identity_flag || identity_transform)
                    result.blockers.push_back(
                        "rename_column touches an identity-partitioned field; treat as breaking until manifest scan");
            } else if (name == "delete_column") {
                result.blockers.push_back("Iceberg delete_column is breaking at the metadata layer (orphaned stats / snapshots)");
            } else if (one_of(name, {"evolve_partition", "update_partition_spec"})) {
                result.blockers.push_back("Iceberg partition spec evolution may rewrite data; requires explicit approval");
            } else if (name == "type_promotion") {
                // The operation already has its "review_required" note, so one type_promotion on
                // Iceberg gives two entries and ops can be longer than raw_op_count.
                entries.push_back(entry(name, "iceberg_type_promotion_rules_engine"));
            }
        }
    }
    // Tested after the loop, so several dropped partition fields give one blocker and not one
    // each.
    if ((delta || iceberg) && drop_partition_field)
        result.blockers.push_back("partition evolution may rewrite data for Iceberg/Delta");
    result.diff_summary = Json::object();
    result.diff_summary["table_format"] = std::string(table_format);
    result.diff_summary["ops"] = std::move(entries);
    result.diff_summary["raw_op_count"] = static_cast<std::uint64_t>(ops.size());
    result.breaking = !result.blockers.empty();
    return result;
}

Json to_value_schema_evolution_result(const SchemaEvolutionResult& result) {
    Json out = Json::object();
    out["classification"] = result.breaking ? "breaking" : "compatible";
    out["diff_summary"] = result.diff_summary;
    out["blockers"] = result.blockers;
    return out;
}

}  // namespace korvu
