/*
 * Picks one of four JSON Schema texts by contract name and checks a drafted answer against it. The
 * same names select the raw text for prompts and the compiled form for checking, so the two
 * lookups have to accept the same set. A raw model answer goes through extraction, is written back
 * to JSON text and then takes the path that callers with plain JSON text enter directly. The
 * compiled schemas are the only shared state; the first check builds them and later checks reuse
 * them. Failures come back as error results, and a passing draft comes back as the parsed value.
 */
#include "app/llm/structured_output.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/llm/answers.hpp"
#include "app/util/json_schema.hpp"

namespace korvu::llm {
namespace {

// The documents are pasted into prompts as they stand: keep them readable.
constexpr std::string_view kWranglePatchV1 = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.korvudb.dev/schemas/wrangle_patch_v1.schema.json",
  "title": "Korvudb Wrangle Patch v1",
  "type": "object",
  "anyOf": [
    { "required": ["casts"] },
    { "required": ["reshapes"] }
  ],
  "properties": {
    "casts": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["column", "to_type"],
        "properties": {
          "column": { "type": "string", "minLength": 1 },
          "to_type": { "type": "string", "minLength": 1 }
        }
      }
    },
    "reshapes": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["op", "column"],
        "properties": {
          "op": { "type": "string", "enum": ["rename", "drop", "fill_nulls"] },
          "column": { "type": "string", "minLength": 1 },
          "new_name": { "type": "string" },
          "fill_value": { "type": ["string", "number", "boolean", "null"] }
        }
      }
    }
  }
})";

// Source and target accept different layers: a source in "landing" or "raw" passes, while a target
// there is a violation because its enum stops at bronze, silver and gold. Seven blocks besides
// "mapping_id" are compulsory, and only "lineage" may be missing. A transform has to carry just
// its "op", whichever op it is, so code that applies a "cast" cannot take the presence of "column"
// or "to_type" from a passed check.
constexpr std::string_view kMappingSpecV1 = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.korvudb.dev/schemas/mapping_spec_v1.schema.json",
  "title": "Korvudb Source Target Mapping Spec v1",
  "type": "object",
  "required": ["mapping_id", "version", "source", "target", "transforms", "validation", "quarantine", "merge"],
  "properties": {
    "mapping_id": { "type": "string", "minLength": 3 },
    "version": { "type": "integer", "minimum": 1 },
    "source": {
      "type": "object",
      "required": ["dataset_id", "layer"],
      "properties": {
        "dataset_id": { "type": "string" },
        "layer": { "type": "string", "enum": ["bronze", "silver", "gold", "raw", "landing"] }
      }
    },
    "target": {
      "type": "object",
      "required": ["dataset_id", "layer"],
      "properties": {
        "dataset_id": { "type": "string" },
        "layer": { "type": "string", "enum": ["bronze", "silver", "gold"] }
      }
    },
    "transforms": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["op"],
        "properties": {
          "op": { "type": "string", "enum": ["cast", "rename", "drop", "fill_nulls", "derive_sql"] },
          "column": { "type": "string" },
          "to_type": { "type": "string" },
          "new_name": { "type": "string" },
          "value": { "type": ["string", "number", "boolean", "null"] },
          "expression_sql": { "type": "string" },
          "mode": { "type": "string", "enum": ["strict", "lossy"] }
        }
      }
    },
    "validation": {
      "type": "object",
      "required": ["rules"],
      "properties": {
        "rules": {
          "type": "array",
          "items": {
            "type": "object",
            "required": ["rule_id", "type", "severity"],
            "properties": {
              "rule_id": { "type": "string" },
              "type": { "type": "string" },
              "column": { "type": "string" },
              "operator": { "type": "string" },
              "threshold": { "type": "number" },
              "severity": { "type": "string", "enum": ["warning", "error"] }
            }
          }
        }
      }
    },
    "quarantine": {
      "type": "object",
      "required": ["mode"],
      "properties": {
        "mode": { "type": "string", "enum": ["off", "reject_row", "reject_batch"] },
        "sink_uri": { "type": "string" },
        "include_columns": { "type": "array", "items": { "type": "string" } },
        "reason_code_column": { "type": "string" }
      }
    },
    "merge": {
      "type": "object",
      "required": ["strategy"],
      "properties": {
        "strategy": { "type": "string", "enum": ["append", "upsert", "scd2"] },
        "keys": { "type": "array", "items": { "type": "string" } },
        "watermark_column": { "type": "string" },
        "delete_mode": { "type": "string", "enum": ["none", "hard_delete", "soft_delete"] }
      }
    },
    "lineage": {
      "type": "object",
      "properties": {
        "depends_on": { "type": "array", "items": { "type": "string" } },
        "evidence_ids": { "type": "array", "items": { "type": "string" } }
      }
    }
  }
})";

// An empty "expectations" array is refused by minItems, so a passing rule holds at least one. Each
// entry needs only "id" and "expectation"; the parameters are typed but not tied to the kind, so
// {"id":"r1","expectation":"between"} passes without "min" or "max". Readers of a rule have to
// look for the parameters their kind uses.
constexpr std::string_view kDqRuleV1 = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.korvudb.dev/schemas/dq_rule_v1.schema.json",
  "title": "Korvudb DQ Rule v1",
  "type": "object",
  "required": ["scope", "expectations"],
  "properties": {
    "scope": { "type": "string", "minLength": 1 },
    "expectations": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "required": ["id", "expectation"],
        "properties": {
          "id": { "type": "string", "minLength": 1 },
          "expectation": { "type": "string", "enum": ["not_null", "unique", "row_count_min", "row_count_max", "accepted_values", "between", "regex", "freshness", "sql"] },
          "column": { "type": "string" },
          "min": { "type": ["integer", "number"] },
          "max": { "type": ["integer", "number"] },
          "values": { "type": "array", "items": { "type": ["string", "number", "boolean"] } },
          "pattern": { "type": "string" },
          "max_age_hours": { "type": ["integer", "number"] },
          "sql": { "type": "string" }
        }
      }
    },
    "severity_default": { "type": "string", "enum": ["info", "warn", "block"] },
    "name_suggestion": { "type": "string" }
  }
})";

// "edges" has to be present but may be empty, while "nodes" needs at least one entry:
// {"version":2,"nodes":[{"id":"a","kind":"noop"}],"edges":[]} is the smallest kind of document
// that passes, and the same text with version 1 fails the minimum. The schema describes shape
// only. That edge ends name existing nodes, that ids are unique and that the graph has no cycle
// are not conditions it expresses.
constexpr std::string_view kPipelineSpecV2 = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.korvudb.dev/schemas/pipeline_spec_v2.schema.json",
  "title": "Korvudb Pipeline DAG Spec v2",
  "type": "object",
  "required": ["version", "nodes", "edges"],
  "properties": {
    "version": { "type": "integer", "minimum": 2 },
    "description": { "type": "string" },
    "target_layer": { "type": "string" },
    "target_dataset_id": { "type": "string" },
    "dag_limits": {
      "type": "object",
      "properties": {
        "max_depth": { "type": "integer", "minimum": 1, "maximum": 64 }
      }
    },
    "nodes": {
      "type": "array",
      "minItems": 1,
      "items": {
        "type": "object",
        "required": ["id", "kind"],
        "properties": {
          "id": { "type": "string", "minLength": 1 },
          "kind": { "type": "string", "enum": ["sql", "python", "dq", "scd", "noop", "publish", "transform"] },
          "sql": { "type": "string" },
          "python": { "type": "string" },
          "output_kind": { "type": "string" },
          "sink_uri": { "type": "string" },
          "table_format": { "type": "string" },
          "scd_template_id": { "type": "string" },
          "runtime": {
            "type": "object",
            "properties": {
              "max_rows": { "type": "integer", "minimum": 1 },
              "statement_timeout_ms": { "type": "integer", "minimum": 1 },
              "cost_hint": { "type": "string" }
            }
          }
        }
      }
    },
    "edges": {
      "type": "array",
      "items": {
        "type": "object",
        "required": ["from", "to"],
        "properties": {
          "from": { "type": "string" },
          "to": { "type": "string" }
        }
      }
    },
    "quarantine": {
      "type": "object",
      "properties": {
        "enabled": { "type": "boolean" },
        "partition": { "type": "string" }
      }
    },
    "dry_run": {
      "type": "object",
      "properties": {
        "allow_writes": { "type": "boolean" }
      }
    },
    "schedule": {
      "type": "object",
      "properties": {
        "cron": { "type": "string" },
        "timezone": { "type": "string" },
        "upstream_pipeline_ids": { "type": "array", "items": { "type": "string" } }
      }
    }
  }
})";

// Bounds the error text when a draft is wrong in many places. The header states the same number,
// so the two change together.
constexpr std::size_t kMaxViolations = 8;

// Each contract is compiled once: the documents are fixed texts, and drafts
// are checked at least once per call, twice when repaired.
const CompiledJsonSchema* compiled_contract(std::string_view contract) {
    // Function-local statics are initialised on first entry, and the language makes that safe when
    // several threads arrive at once. All four compile on that first call, even when the name
    // turns out to be unknown. The pointers handed out refer to these objects, so callers keep
    // them without owning them. A compile that failed is stored as well and shows up through ok().
    static const CompiledJsonSchema wrangle = CompiledJsonSchema::compile(kWranglePatchV1);
    static const CompiledJsonSchema mapping = CompiledJsonSchema::compile(kMappingSpecV1);
    static const CompiledJsonSchema dq_rule = CompiledJsonSchema::compile(kDqRuleV1);
    static const CompiledJsonSchema pipeline = CompiledJsonSchema::compile(kPipelineSpecV2);
    if (contract == "wrangle_patch_v1") return &wrangle;
    if (contract == "mapping_spec_v1") return &mapping;
    if (contract == "dq_rule_v1") return &dq_rule;
    if (contract == "pipeline_spec_v2") return &pipeline;
    // Null stands for an unknown name; the validator turns it into its error before touching the
    // schema.
    return nullptr;
}

}  // namespace

// The views point into constant literals with static lifetime, so they can be kept without
// copying. Nothing is compiled here. A name added only to this lookup could be pasted into a
// prompt, but validation would then refuse every answer for it, so a new contract needs its
// literal, a static and a branch in both lookups.
std::optional<std::string_view> nl_contract_document(std::string_view contract) {
    if (contract == "wrangle_patch_v1") return kWranglePatchV1;
    if (contract == "mapping_spec_v1") return kMappingSpecV1;
    if (contract == "dq_rule_v1") return kDqRuleV1;
    if (contract == "pipeline_spec_v2") return kPipelineSpecV2;
    return std::nullopt;
}

// The order of the checks decides which error is reported: an unknown contract wins over malformed
// JSON, and malformed JSON wins over a schema that did not compile. For "wrangle_patch_v1", {}
// fails because anyOf wants "casts" or "reshapes", while {"casts":[]} passes because the array has
// no minimum length.
Result<Json> validate_structured_output(std::string_view contract, std::string_view answer) {
    const CompiledJsonSchema* schema = compiled_contract(contract);
    if (!schema) return fail(fmt::format("unknown NL contract id: {}", contract));
    auto value = parse_outside_json(answer);
    if (!value) return fail(fmt::format("response was not valid JSON: {}", value.error().message()));
    // The contract texts are plain strings to the C++ compiler, so a mistake made while editing
    // one surfaces here at run time, at the first answer that parses, and not in the build.
    if (!schema->ok()) return fail(schema->failure());
    // The result is the joined message text, and an empty one means the value satisfies the
    // contract.
    auto complaint = schema->violations(*value, kMaxViolations);
    if (!complaint.empty()) return fail(std::move(complaint));
    // Moves the tree out of the local result, which spares a deep copy of a large draft.
    return std::move(*value);
}

// Takes the answer as the model wrote it; validate_structured_output expects text that is JSON as
// a whole. When no value can be extracted, KORVU_TRY returns that error at once and the contract
// name is never looked at.
Result<Json> parse_structured_llm_output(std::string_view answer, std::string_view contract) {
    auto value = KORVU_TRY(parse_llm_json_object(answer));
    // The value is serialised again because the validator takes text. The second parse costs a
    // little, but both entry points then share one set of checks and messages.
    return validate_structured_output(contract, to_json_text(value));
}

}  // namespace korvu::llm
