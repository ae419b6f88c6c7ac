/*
 * Each struct is filled by a command body and described by a constexpr record_decl, a table of key
 * texts and member pointers from which the JSON is written. The key is a separate literal, so
 * renaming a member leaves the answer alone while editing the literal changes it. Counters and
 * flags have initial values, which lets a body start from a default struct and set only what it
 * learns. The semantic validation types at the end build on each other: severity within issue,
 * issue within report.
 */
#pragma once
// Answers of the catalog, lineage, sketch and semantic-workspace commands.
// Records that exist only to be answered by a command: the body fills one and
// the answer writer writes it once, compactly. Keys stand in declaration
// order; an optional value is written as null unless its field is marked to be
// left out when absent; maps from text to text are written with their keys in
// ascending byte order; numbers that are not finite are written as null.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"
#include "app/records/row_forms.hpp"
#include "app/util/connection_inputs.hpp"
#include "app/util/local_model.hpp"
#include "app/util/dry_run_estimates.hpp"
#include "common/json.hpp"

namespace korvu::records {

// RegisteredBronzeDataset is defined outside this header, so its keys are supplied by
// specialization. It has to precede BronzeAutoRegistrationReport, whose `registered` list is
// written through it.
template <>
struct Declare<RegisteredBronzeDataset> {
    static constexpr auto record_decl() {
        return record<RegisteredBronzeDataset>("RegisteredBronzeDataset", field("dataset_id", &RegisteredBronzeDataset::dataset_id),
                                               field("name", &RegisteredBronzeDataset::name),
                                               field("sink_uri", &RegisteredBronzeDataset::sink_uri));
    }
};

}  // namespace korvu::records

namespace korvu {

//! Answer of `resolve_materialization_pointer`.
struct MaterializationPointer {
    std::string profile_id;
    std::string layer;
    std::string sink_uri;

    static constexpr auto record_decl() {
        using records::field;
        using R = MaterializationPointer;
        // This is the one record here with camelCase keys: profile_id becomes "profileId" and
        // sink_uri becomes "sinkUri". The other declarations in this header use snake_case, so do
        // not copy keys from one to the other.
        return records::record<R>(
            "MaterializationPointer",
            field("profileId", &R::profile_id),
            field("layer", &R::layer),
            field("sinkUri", &R::sink_uri));
    }
};

//! Answer of `auto_register_bronze_from_active_engine`.
struct BronzeAutoRegistrationReport {
    std::vector<RegisteredBronzeDataset> registered;
    // Datasets found already present are only counted, while new ones are listed in full in
    // `registered`.
    std::uint64_t already_present = 0;
    std::vector<std::string> errors;
    std::optional<std::string> profile_key;
    std::optional<std::string> engine_kind;

    static constexpr auto record_decl() {
        using records::field;
        using R = BronzeAutoRegistrationReport;
        // No field is marked to be left out, so all five keys appear every time. A default report
        // reads
        // {"registered":[],"already_present":0,"errors":[],"profile_key":null,"engine_kind":null}.
        return records::record<R>(
            "BronzeAutoRegistrationReport",
            field("registered", &R::registered),
            field("already_present", &R::already_present),
            field("errors", &R::errors),
            field("profile_key", &R::profile_key),
            field("engine_kind", &R::engine_kind));
    }
};

//! Answer of `preview_routing_for_columns`.
struct RoutingPreview {
    // The three counts are independent members. Neither the struct nor its declaration adds or
    // compares them, so how they relate is settled by the code that fills them.
    std::uint64_t local = 0;
    std::uint64_t cloud = 0;
    std::uint64_t pii_forced_local = 0;
    std::string preference;

    static constexpr auto record_decl() {
        using records::field;
        using R = RoutingPreview;
        return records::record<R>(
            "RoutingPreview",
            field("local", &R::local),
            field("cloud", &R::cloud),
            field("pii_forced_local", &R::pii_forced_local),
            field("preference", &R::preference));
    }
};

//! Answer of `workspace_sketches_health`.
struct SketchHealth {
    std::string workspace_id;
    // The count is unsigned and cannot express "unknown"; a struct left at its default reports 0.
    std::uint64_t sketch_count = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = SketchHealth;
        return records::record<R>(
            "SketchHealth",
            field("workspace_id", &R::workspace_id),
            field("sketch_count", &R::sketch_count));
    }
};

//! Answer of `refresh_pipeline_lineage`.
struct LineageRefreshReport {
    std::string pipeline_id;
    std::uint64_t edges_inserted = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = LineageRefreshReport;
        return records::record<R>(
            "LineageRefreshReport",
            field("pipeline_id", &R::pipeline_id),
            field("edges_inserted", &R::edges_inserted));
    }
};

//! Answer of `mapping_validate`.
struct MappingValidationReport {
    // The flag starts false, the opposite of DagValidationReport::valid. A body that finds no
    // errors still has to set it to true, otherwise the answer is
    // {"ok":false,"errors":[],"warnings":[]}, a refusal without a reason.
    bool ok = false;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    static constexpr auto record_decl() {
        using records::field;
        using R = MappingValidationReport;
        return records::record<R>(
            "MappingValidationReport",
            field("ok", &R::ok),
            field("errors", &R::errors),
            field("warnings", &R::warnings));
    }
};

//! Answer of `rebuild_workspace_sketches`.
struct SketchRefreshStats {
    std::string workspace_id;
    // The counters start at zero, so a body can increment them directly as it works. They are
    // unsigned: taking 1 from 0 wraps round to 2^64 - 1 and does not give a negative number.
    std::uint64_t datasets_seen = 0;
    std::uint64_t datasets_skipped = 0;
    std::uint64_t columns_scanned = 0;
    std::uint64_t columns_already_fresh = 0;
    std::uint64_t sketches_persisted = 0;
    // Failures appear only as a number. The record has no list of messages, so the cause of a
    // failed scan cannot be read from this answer.
    std::uint64_t scan_failures = 0;
    std::uint64_t elapsed_ms = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = SketchRefreshStats;
        return records::record<R>("SketchRefreshStats", field("workspace_id", &R::workspace_id),
                                  field("datasets_seen", &R::datasets_seen), field("datasets_skipped", &R::datasets_skipped),
                                  field("columns_scanned", &R::columns_scanned),
                                  field("columns_already_fresh", &R::columns_already_fresh),
                                  field("sketches_persisted", &R::sketches_persisted),
                                  field("scan_failures", &R::scan_failures), field("elapsed_ms", &R::elapsed_ms));
    }
};

//! Answer of `rebuild_workspace_index`.
struct IndexRebuildStats {
    std::string workspace_id;
    std::uint64_t datasets_seen = 0;
    std::uint64_t semantic_items_seen = 0;
    std::uint64_t docs_upserted = 0;
    std::uint64_t docs_embedded = 0;
    // As with scan failures above, this is a bare count with no text. Nothing here checks it
    // against `docs_embedded` or `docs_upserted`.
    std::uint64_t embed_failures = 0;
    std::uint64_t already_fresh = 0;
    std::uint64_t elapsed_ms = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = IndexRebuildStats;
        return records::record<R>("IndexRebuildStats", field("workspace_id", &R::workspace_id),
                                  field("datasets_seen", &R::datasets_seen),
                                  field("semantic_items_seen", &R::semantic_items_seen),
                                  field("docs_upserted", &R::docs_upserted), field("docs_embedded", &R::docs_embedded),
                                  field("embed_failures", &R::embed_failures), field("already_fresh", &R::already_fresh),
                                  field("elapsed_ms", &R::elapsed_ms));
    }
};

//! One snapshot of a published open table.
struct OpenTableSnapshot {
    // The id is text, so a large numeric id keeps all its digits even in a reader that stores
    // numbers as doubles, which hold every whole number exactly only up to 2^53.
    std::string snapshot_id;
    // Being optional keeps a missing time apart from a real zero: an empty optional is written as
    // null, a stored 0 as 0.
    std::optional<std::int64_t> committed_at_ms;
    // Leave this empty when there is no parent to report. An empty string would count as a present
    // value and be written as "" instead of null.
    std::optional<std::string> parent_snapshot_id;

    static constexpr auto record_decl() {
        using records::field;
        using R = OpenTableSnapshot;
        return records::record<R>("OpenTableSnapshot", field("snapshot_id", &R::snapshot_id),
                                  field("committed_at_ms", &R::committed_at_ms),
                                  field("parent_snapshot_id", &R::parent_snapshot_id));
    }
};

//! The data files that changed between two snapshots of an open table.
struct SnapshotDiffSummary {
    std::string from_snapshot_id;
    std::string to_snapshot_id;
    // Both lists are written even when empty, so two snapshots with the same files give [] twice.
    // The record does not check that the two ids differ or which snapshot is older.
    std::vector<std::string> added_files;
    std::vector<std::string> removed_files;

    static constexpr auto record_decl() {
        using records::field;
        using R = SnapshotDiffSummary;
        return records::record<R>("SnapshotDiffSummary", field("from_snapshot_id", &R::from_snapshot_id),
                                  field("to_snapshot_id", &R::to_snapshot_id), field("added_files", &R::added_files),
                                  field("removed_files", &R::removed_files));
    }
};

// Both values need a row in variants_of below; a third severity would need a new row and the array
// size raised from 2 to 3.
enum class SemanticIssueSeverity { Error, Warning };

constexpr std::array<records::Variant<SemanticIssueSeverity>, 2> variants_of(SemanticIssueSeverity) {
    return {{{SemanticIssueSeverity::Error, "error"}, {SemanticIssueSeverity::Warning, "warning"}}};
}

//! One finding of loading a semantic workspace.
struct SemanticValidationIssue {
    // The default is the stricter value, so an issue whose severity was never set is reported as
    // an error and not as a warning.
    SemanticIssueSeverity severity = SemanticIssueSeverity::Error;
    // Unlike the severity, this and the three members below are free text; the record accepts any
    // string and checks it against no list.
    std::string kind;
    std::string name;
    std::string code;
    std::string message;

    static constexpr auto record_decl() {
        using records::field;
        using R = SemanticValidationIssue;
        return records::record<R>("SemanticValidationIssue", field("severity", &R::severity), field("kind", &R::kind),
                                  field("name", &R::name), field("code", &R::code), field("message", &R::message));
    }
};

// There is no overall flag. A reader has to go through the issues and look at each severity to
// tell warnings alone from errors; a report without findings is an object whose "issues" is an
// empty array.
struct SemanticValidationReport {
    std::vector<SemanticValidationIssue> issues;

    static constexpr auto record_decl() {
        using records::field;
        return records::record<SemanticValidationReport>("SemanticValidationReport",
                                                         field("issues", &SemanticValidationReport::issues));
    }
};

}  // namespace korvu
