/*
 * Validates a data contract given as JSON and reads it into a ParsedOdcsContract, and writes parts
 * of a parsed contract back as text. The contract passes two fixed schemas in turn: one for the
 * document itself, and one for an object gathered from its prefixed custom properties. Only then
 * are the typed fields filled, through converters that answer with an empty optional when a value
 * does not fit. Each schema is compiled once, on first use, and shared by all later calls. A
 * separate function joins a contract's descriptive texts into one string for embedding.
 */
#include "app/governance/odcs_contract.hpp"

#include <charconv>
#include <cmath>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/util/json_schema.hpp"

namespace korvu {
namespace {

// Our profile of ODCS v3: the members the system reads and writes, each
// with its type; unknown members pass, as the standard allows more.
constexpr const char* kOdcsProfileSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.korvudb.dev/schemas/odcs_v3.schema.json",
  "title": "Open Data Contract Standard (ODCS) v3 — Korvudb profile",
  "description": "The subset of ODCS v3 fields Korvudb reads and writes. Korvudb's own extensions live in customProperties entries whose property name starts with korvudb_ and are validated separately by odcs_korvudb_ext.",
  "type": "object",
  "required": ["apiVersion", "kind", "id", "name", "version", "status"],
  "additionalProperties": true,
  "$defs": {
    "quality": {
      "type": "object",
      "additionalProperties": true,
      "properties": {
        "rule": {"type": "string"},
        "description": {"type": "string"},
        "dimension": {"type": "string"},
        "severity": {"type": "string"},
        "ruleRef": {"type": "string"}
      }
    }
  },
  "properties": {
    "apiVersion": {"type": "string", "enum": ["v3.0.0", "v3.0.1", "v3.0.2"]},
    "kind": {"type": "string", "enum": ["DataContract"]},
    "id": {"type": "string", "minLength": 1, "description": "The contract's globally unique identifier."},
    "name": {"type": "string", "minLength": 1},
    "version": {"type": "string", "pattern": "^[0-9]+\\.[0-9]+\\.[0-9]+$"},
    "status": {"type": "string", "enum": ["draft", "active", "deprecated", "retired"]},
    "domain": {"type": "string"},
    "tenant": {"type": "string"},
    "dataProduct": {"type": "string"},
    "description": {
      "type": "object",
      "properties": {
        "purpose": {"type": "string"},
        "limitations": {"type": "string"},
        "usage": {"type": "string"}
      }
    },
    "tags": {"type": "array", "items": {"type": "string"}},
    "servers": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "required": ["server", "type"],
        "properties": {
          "server": {"type": "string"},
          "type": {"type": "string"},
          "description": {"type": "string"},
          "environment": {"type": "string"},
          "location": {"type": "string"}
        }
      }
    },
    "schema": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "required": ["name"],
        "properties": {
          "name": {"type": "string"},
          "physicalName": {"type": "string"},
          "logicalType": {"type": "string"},
          "physicalType": {"type": "string"},
          "description": {"type": "string"},
          "properties": {
            "type": "array",
            "items": {
              "type": "object",
              "additionalProperties": true,
              "required": ["name"],
              "properties": {
                "name": {"type": "string", "minLength": 1},
                "logicalType": {"type": "string"},
                "physicalType": {"type": "string"},
                "description": {"type": "string"},
                "classification": {"type": "string"},
                "required": {"type": "boolean"},
                "unique": {"type": "boolean"},
                "primaryKey": {"type": "boolean"},
                "examples": {"type": "array"}
              }
            }
          },
          "quality": {"type": "array", "items": {"$ref": "#/$defs/quality"}}
        }
      }
    },
    "quality": {"type": "array", "items": {"$ref": "#/$defs/quality"}},
    "roles": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "required": ["role"],
        "properties": {
          "role": {"type": "string"},
          "description": {"type": "string"},
          "access": {"type": "string"},
          "firstLevelApprovers": {"type": "string"},
          "secondLevelApprovers": {"type": "string"}
        }
      }
    },
    "team": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "properties": {
          "username": {"type": "string"},
          "name": {"type": "string"},
          "role": {"type": "string"},
          "dateIn": {"type": "string"},
          "dateOut": {"type": "string"},
          "replacedByUsername": {"type": "string"}
        }
      }
    },
    "support": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "properties": {
          "channel": {"type": "string"},
          "url": {"type": "string"},
          "description": {"type": "string"},
          "tool": {"type": "string"},
          "scope": {"type": "string"},
          "invitationUrl": {"type": "string"}
        }
      }
    },
    "slaDefaultElement": {"type": "string"},
    "slaProperties": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "required": ["property"],
        "properties": {
          "property": {"type": "string"},
          "value": {},
          "valueExt": {},
          "unit": {"type": "string"},
          "element": {"type": "string"},
          "driver": {"type": "string"}
        }
      }
    },
    "price": {
      "type": "object",
      "additionalProperties": true,
      "properties": {
        "priceAmount": {"type": "number"},
        "priceCurrency": {"type": "string"},
        "priceUnit": {"type": "string"}
      }
    },
    "customProperties": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": true,
        "required": ["property"],
        "properties": {"property": {"type": "string"}, "value": {}}
      }
    }
  }
})";

// Applies to the object that extension_custom_properties builds, not to the contract as a whole.
// Unknown names pass at the top level, but inside the threshold, the drift policy and the
// visualization they are refused. No top-level member is required here; the dataset URI is
// demanded separately by parse_odcs_contract. As in the schema above, a closing parenthesis
// directly followed by a double quote would end the raw literal early.
constexpr const char* kExtensionSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "$id": "https://schemas.korvudb.dev/schemas/odcs_korvudb_ext.schema.json",
  "title": "Korvudb semantic extensions on ODCS v3",
  "type": "object",
  "additionalProperties": true,
  "properties": {
    "korvudb_dataset_uri": {"type": "string", "minLength": 1},
    "korvudb_consumption_threshold": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "min_quality_pass_ratio": {"type": "number", "minimum": 0.0, "maximum": 1.0},
        "max_freshness_minutes": {"type": "integer", "minimum": 0},
        "required_provenance": {"type": "boolean"},
        "min_row_count": {"type": "integer", "minimum": 0}
      }
    },
    "korvudb_drift_policy": {
      "type": "object",
      "additionalProperties": false,
      "required": ["on_breaking", "on_compatible"],
      "properties": {
        "on_breaking": {"enum": ["block", "propose", "warn"]},
        "on_compatible": {"enum": ["auto_bump", "propose", "warn"]}
      }
    },
    "korvudb_visualization": {
      "type": "object",
      "additionalProperties": false,
      "properties": {
        "metrics": {"type": "array", "items": {"type": "string"}},
        "breakdowns": {"type": "array", "items": {"type": "string"}},
        "chart": {"enum": ["line", "bar", "area", "table", "scatter"]}
      }
    }
  }
})";

// A fixed schema text made into its validator, or the reason it could not be.
OdcsSchema compile_fixed(const char* text, std::string_view what) {
    try {
        // Parsed only for the parser's own fault text; GCC does not let a
        // void cast drop a result marked must-use.
        [[maybe_unused]] const Json parsed = Json::parse(text);
    } catch (const Json::exception& e) {
        return std::unexpected(fmt::format("{} schema parse failed: {}", what, e.what()));
    }
    // The compiler gets the text itself, not the value parsed above, which served only to report a
    // syntax fault in its own words.
    CompiledJsonSchema schema = CompiledJsonSchema::compile(text);
    if (!schema.ok()) {
        std::string_view why = schema.failure();
        // Cut off so that the message does not say twice that the schema failed to compile.
        constexpr std::string_view kPrefix = "schema did not compile: ";
        if (why.starts_with(kPrefix)) why.remove_prefix(kPrefix.size());
        return std::unexpected(fmt::format("{} schema compile failed: {}", what, why));
    }
    return schema;
}

// Names are matched exactly, including case. All four actions are accepted for either side of a
// policy; the narrower choice for each side is made by the extension schema.
std::optional<DriftAction> drift_action_from_name(std::string_view name) {
    if (name == "block") return DriftAction::Block;
    if (name == "propose") return DriftAction::Propose;
    if (name == "warn") return DriftAction::Warn;
    if (name == "auto_bump") return DriftAction::AutoBump;
    return std::nullopt;
}

// A variant as its name, or as an object with that single key; the variants
// carry no data, so that key's value can only be null.
std::optional<DriftAction> drift_action_from_value(const Json& v) {
    if (v.is_string()) return drift_action_from_name(v.get_ref<const std::string&>());
    // {"warn": null} reads as Warn, while {"warn": 1} or an object with two keys gives none. The
    // size test comes first because an empty object has no first member to look at.
    if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) return drift_action_from_name(v.begin().key());
    return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Json& v) {
    if (v.is_number_integer()) {
        // The parser keeps non-negative integers as unsigned, so a value above the signed range
        // must be caught before the conversion, where it would turn negative. 9223372036854775807
        // is accepted, 9223372036854775808 gives none.
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return v.get<std::int64_t>();
    }
    return std::nullopt;
}

// All or nothing: one item that is not text refuses the whole list, while an empty array gives an
// empty list.
std::optional<std::vector<std::string>> as_strings(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

const OdcsSchema& odcs_v3_schema() {
    // A local static is set up once, even when several threads arrive together. A failed compile
    // is kept just the same, so every later call sees the same reason and nothing is tried again.
    static const OdcsSchema s = compile_fixed(kOdcsProfileSchema, "ODCS");
    return s;
}

const OdcsSchema& odcs_ext_schema() {
    static const OdcsSchema s = compile_fixed(kExtensionSchema, "ext");
    return s;
}

// The detail is the parser's or validator's text, except for MissingExtension, where it is the
// name of the missing member.
std::string OdcsValidationError::message() const {
    switch (kind) {
        case Kind::Parse: return fmt::format("invalid ODCS JSON: {}", detail);
        case Kind::OdcsInvalid: return fmt::format("ODCS validation failed: {}", detail);
        case Kind::ExtInvalid: return fmt::format("Korvudb extension validation failed: {}", detail);
        case Kind::MissingExtension: return fmt::format("missing required Korvudb extension: {}", detail);
    }
    // Reached only if kind holds none of the values above; without it control would run off the
    // end of the function.
    return detail;
}

// The error is either a finding about the contract or a general Error, such as a schema that did
// not compile; both end up as plain text.
std::string odcs_error_text(const OdcsParseError& error) {
    if (const auto* v = std::get_if<OdcsValidationError>(&error)) return v->message();
    return std::get<Error>(error).message();
}

// Flattens the list of property and value pairs into one object that a schema can check by name.
// Anything that does not fit the shape is passed over, so a document without custom properties
// gives an empty object, never a failure.
Json extension_custom_properties(const Json& document) {
    Json out = Json::object();
    if (!document.is_object()) return out;
    auto props = document.find("customProperties");
    if (props == document.end() || !props->is_array()) return out;
    for (const auto& entry : *props) {
        if (!entry.is_object()) continue;
        auto property = entry.find("property");
        auto value = entry.find("value");
        // An entry without a value is skipped, but one whose value is null is kept, and the
        // extension schema then judges it.
        if (property == entry.end() || !property->is_string() || value == entry.end()) continue;
        const auto& name = property->get_ref<const std::string&>();
        if (!name.starts_with("korvudb_")) continue;
        // When a name occurs twice, the later value wins.
        out[name] = *value;  // an existing member keeps its position
    }
    return out;
}

// A policy is whole or absent: if one side is missing or unknown, the other is dropped too.
std::optional<DriftPolicy> drift_policy_from_value(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto b = value.find("on_breaking");
    auto c = value.find("on_compatible");
    if (b == value.end() || c == value.end()) return std::nullopt;
    auto breaking = drift_action_from_value(*b);
    auto compatible = drift_action_from_value(*c);
    if (!breaking || !compatible) return std::nullopt;
    return DriftPolicy{*breaking, *compatible};
}

// Checks types only; the limits, such as a ratio from 0 to 1, are the extension schema's work.
// Unknown members are ignored here, and one member of the wrong type refuses the whole threshold.
std::optional<ConsumptionThreshold> consumption_threshold_from_value(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    ConsumptionThreshold out;
    for (const auto& [key, v] : value.items()) {
        // Null counts as not set. consumption_threshold_to_json writes null for unset limits, so
        // its text can be read back through this function.
        if (v.is_null()) continue;
        if (key == "min_quality_pass_ratio") {
            if (!v.is_number()) return std::nullopt;
            out.min_quality_pass_ratio = v.get<double>();
        } else if (key == "max_freshness_minutes" || key == "min_row_count") {
            auto n = as_i64(v);
            if (!n) return std::nullopt;
            (key == "min_row_count" ? out.min_row_count : out.max_freshness_minutes) = *n;
        } else if (key == "required_provenance") {
            if (!v.is_boolean()) return std::nullopt;
            out.required_provenance = v.get<bool>();
        }
    }
    return out;
}

// Reads the lists and the chart name without checking that the chart is a known one; the extension
// schema holds that list.
std::optional<VisualizationHint> visualization_hint_from_value(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    VisualizationHint out;
    for (const auto& [key, v] : value.items()) {
        if (v.is_null()) continue;
        if (key == "metrics" || key == "breakdowns") {
            auto list = as_strings(v);
            if (!list) return std::nullopt;
            (key == "metrics" ? out.metrics : out.breakdowns) = std::move(*list);
        } else if (key == "chart") {
            if (!v.is_string()) return std::nullopt;
            out.chart = v.get<std::string>();
        }
    }
    return out;
}

// The steps run from the outside in and stop at the first that fails: JSON syntax, the contract
// schema, the extension schema, the required dataset URI, then the fields. The error kind thus
// tells how far a contract got.
std::expected<ParsedOdcsContract, OdcsParseError> parse_odcs_contract(std::string_view text, bool require_extension) {
    using Kind = OdcsValidationError::Kind;
    auto invalid = [](Kind kind, std::string detail) {
        return std::unexpected(OdcsParseError(OdcsValidationError{kind, std::move(detail)}));
    };
    auto read = parse_outside_json(text);
    if (!read) return invalid(Kind::Parse, read.error().message());
    Json document = std::move(*read);
    // A schema that could not be made fails every contract, with its reason.
    const OdcsSchema& profile = odcs_v3_schema();
    // Returned as a general Error and not as a validation error, because the fault lies in the
    // schema and says nothing about the contract.
    if (!profile) return std::unexpected(OdcsParseError(Error(profile.error())));
    if (auto v = profile->violations(document); !v.empty()) return invalid(Kind::OdcsInvalid, std::move(v));
    // Taken only after the document has passed its own schema. The values are copied, so the
    // extension does not depend on the document afterwards.
    Json extension = extension_custom_properties(document);
    const OdcsSchema& ext = odcs_ext_schema();
    if (!ext) return std::unexpected(OdcsParseError(Error(ext.error())));
    if (auto v = ext->violations(extension); !v.empty()) return invalid(Kind::ExtInvalid, std::move(v));
    // The extension schema allows the URI to be absent, so its presence is tested here, and only
    // for callers that ask for it. With the flag off, a plain contract passes and dataset_uri is
    // left unset.
    if (require_extension) {
        auto uri = extension.find("korvudb_dataset_uri");
        if (uri == extension.end() || !uri->is_string() || uri->get_ref<const std::string&>().empty())
            return invalid(Kind::MissingExtension, "korvudb_dataset_uri");
    }

    ParsedOdcsContract out;
    // Pairs each key with the field it fills. The contract schema already requires these three as
    // texts; the test keeps the iterator from being used unchecked if the schema is ever loosened.
    for (auto [key, member] : {std::pair{"id", &out.id}, {"name", &out.name}, {"version", &out.version}}) {
        auto it = document.find(key);
        if (it == document.end() || !it->is_string())
            return std::unexpected(OdcsParseError(Error(fmt::format("ODCS contract missing `{}`", key))));
        *member = it->get<std::string>();
    }
    auto status = document.find("status");
    out.status = status != document.end() && status->is_string() ? status->get<std::string>() : "draft";
    if (auto uri = extension.find("korvudb_dataset_uri"); uri != extension.end() && uri->is_string())
        out.dataset_uri = uri->get<std::string>();
    // An absent member leaves the field empty, and so does a value the converter refuses; neither
    // fails the contract.
    if (auto v = extension.find("korvudb_consumption_threshold"); v != extension.end())
        out.consumption_threshold = consumption_threshold_from_value(*v);
    if (auto v = extension.find("korvudb_drift_policy"); v != extension.end())
        out.drift_policy = drift_policy_from_value(*v);
    if (auto v = extension.find("korvudb_visualization"); v != extension.end())
        out.visualization = visualization_hint_from_value(*v);
    // Moved last, because the lookups above read from document and their iterators point into it.
    out.document = std::move(document);
    return out;
}

// None means the contract has no policy, which a caller can tell apart from any JSON text. The
// names written are those of drift_action_name.
std::optional<std::string> drift_policy_to_json(const ParsedOdcsContract& contract) {
    if (!contract.drift_policy) return std::nullopt;
    Json out = Json::object();
    out["on_breaking"] = std::string(drift_action_name(contract.drift_policy->on_breaking));
    out["on_compatible"] = std::string(drift_action_name(contract.drift_policy->on_compatible));
    return to_json_text(out);
}

// Writes all four keys whenever there is a threshold, with null for a limit that is not set: a
// threshold with only min_row_count 10 has null for the other three.
std::optional<std::string> consumption_threshold_to_json(const ParsedOdcsContract& contract) {
    if (!contract.consumption_threshold) return std::nullopt;
    const auto& t = *contract.consumption_threshold;
    Json out = Json::object();
    // Infinity and NaN have no form in JSON, so they are written as null, like an unset ratio.
    out["min_quality_pass_ratio"] =
        t.min_quality_pass_ratio && std::isfinite(*t.min_quality_pass_ratio) ? Json(*t.min_quality_pass_ratio) : Json();
    out["max_freshness_minutes"] = t.max_freshness_minutes ? Json(*t.max_freshness_minutes) : Json();
    out["required_provenance"] = t.required_provenance ? Json(*t.required_provenance) : Json();
    out["min_row_count"] = t.min_row_count ? Json(*t.min_row_count) : Json();
    return to_json_text(out);
}

// The order is fixed: name, dataset id, domain, purpose, usage, limitations. Name "Orders",
// dataset "ds1" and domain "sales" give "Orders ds1 domain=sales".
std::string contract_embedding_text(std::string_view name, std::string_view dataset_id, std::string_view odcs_json) {
    std::vector<std::string> parts{std::string(name), std::string(dataset_id)};
    // Contract text that cannot be read is no error here: the result is then just the name and the
    // dataset id. The schemas are not applied, so each member's type is tested before it is used.
    Json doc = parse_outside_json_or_discarded(odcs_json);
    if (!doc.is_discarded() && doc.is_object()) {
        if (auto d = doc.find("domain"); d != doc.end() && d->is_string())
            parts.push_back("domain=" + d->get<std::string>());
        if (auto desc = doc.find("description"); desc != doc.end() && desc->is_object()) {
            for (const char* key : {"purpose", "usage", "limitations"}) {
                auto it = desc->find(key);
                if (it != desc->end() && it->is_string()) parts.push_back(it->get<std::string>());
            }
        }
    }
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The space goes before every part but the first, so there is none at the end. An empty
        // part still takes its space.
        if (i) out += ' ';
        out += parts[i];
    }
    return out;
}

}  // namespace korvu
