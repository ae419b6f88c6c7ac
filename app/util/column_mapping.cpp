/*
 * Reads target columns from a data contract, suggests a source column for each by name, and checks
 * a finished mapping against the same targets. Suggestion yields one entry per target even without
 * a match, so gaps stay visible and validation can report them. Names are compared exactly, apart
 * from the looser second pass of the suggestion.
 */
#include "app/util/column_mapping.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace korvu {
namespace {

// Only ASCII letters and digits survive, letters lowered; "Customer ID" and
// "customer_id" share the key "customerid".
std::string canonical_key(std::string_view name) {
    // Bytes outside ASCII are dropped, so "Größe" gives "gre" and a name with no ASCII letter or
    // digit gives an empty key.
    std::string key;
    for (unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') key += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += static_cast<char>(c);
    }
    return key;
}

bool blank(std::string_view text) { return trim_unicode_ws(text).empty(); }

}  // namespace

// Columns of all schema objects are gathered into one flat list in document order. Parts of the
// wrong shape are skipped one by one, so a faulty property does not cost its neighbours; an
// unreadable document gives an empty list.
std::vector<ContractColumn> contract_schema_columns(std::string_view contract_json) {
    std::vector<ContractColumn> out;
    const Json doc = parse_outside_json_or_discarded(contract_json);
    if (doc.is_discarded() || !doc.is_object()) return out;
    auto schema = doc.find("schema");
    if (schema == doc.end() || !schema->is_array()) return out;
    for (const auto& object : *schema) {
        if (!object.is_object()) continue;
        auto props = object.find("properties");
        if (props == object.end() || !props->is_array()) continue;
        for (const auto& prop : *props) {
            if (!prop.is_object()) continue;
            auto name = prop.find("name");
            if (name == prop.end() || !name->is_string()) continue;
            ContractColumn col;
            col.name = name->get<std::string>();
            // An absent or mistyped logicalType or required leaves the field at its default.
            if (auto t = prop.find("logicalType"); t != prop.end() && t->is_string()) col.logical_type = t->get<std::string>();
            if (auto r = prop.find("required"); r != prop.end() && r->is_boolean()) col.required = r->get<bool>();
            out.push_back(std::move(col));
        }
    }
    return out;
}

std::vector<MappingEntry> suggest_column_mappings(const std::vector<std::string>& source_columns,
                                                  const std::vector<ContractColumn>& targets) {
    std::vector<MappingEntry> out;
    out.reserve(targets.size());
    for (const auto& target : targets) {
        MappingEntry entry;
        entry.tgt = target.name;
        entry.cast = target.logical_type;
        entry.nullable = !target.required;
        // Exact matches are sought over all sources before the looser pass. With sources
        // "customer_id" and "Customer ID" and target "Customer ID", the second is chosen at 1.0,
        // although the first has the same canonical key. A source is not used up by a match and
        // may serve several targets.
        const std::string* exact = nullptr;
        for (const auto& src : source_columns) {
            if (src == target.name) {
                exact = &src;
                break;
            }
        }
        if (exact) {
            entry.src = *exact;
            entry.confidence = 1.0;
            entry.rationale = "exact name match";
            out.push_back(std::move(entry));
            continue;
        }
        const std::string key = canonical_key(target.name);
        const std::string* canonical = nullptr;
        // Without this guard, two unrelated names that both reduce to an empty key would count as
        // a match.
        if (!key.empty()) {
            for (const auto& src : source_columns) {
                if (canonical_key(src) == key) {
                    canonical = &src;
                    break;
                }
            }
        }
        if (canonical) {
            entry.src = *canonical;
            entry.expr = *canonical;
            entry.confidence = 0.9;
            entry.rationale = fmt::format("canonical-name match ({} \u2192 {})", *canonical, target.name);
        } else {
            // The entry is still added, with neither src nor expr assigned, to keep the output in
            // step with the targets.
            entry.confidence = 0.0;
            entry.rationale = "no source match";
        }
        out.push_back(std::move(entry));
    }
    return out;
}

MappingValidation validate_mapping_entries(const std::vector<MappingEntry>& entries,
                                           const std::vector<ContractColumn>& targets) {
    MappingValidation report;
    auto is_target = [&](const std::string& name) {
        for (const auto& t : targets)
            if (t.name == name) return true;
        return false;
    };
    // An unknown target is only a warning and does not affect the final ok.
    for (const auto& e : entries)
        if (!is_target(e.tgt))
            report.warnings.push_back(fmt::format("target column `{}` is not defined in the contract schema", e.tgt));

    for (const auto& t : targets) {
        if (!t.required) continue;
        // Only the target name counts here, so an entry with an empty source still marks its
        // column as mapped; the next loop reports the empty source.
        bool mapped = false;
        for (const auto& e : entries)
            if (e.tgt == t.name) mapped = true;
        if (!mapped) report.errors.push_back(fmt::format("required target column `{}` is not mapped", t.name));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        // Either a source or an expression is enough, and an expression of only whitespace counts
        // as absent. The entry number in the message starts at 0.
        if (blank(e.src) && (!e.expr || blank(*e.expr)))
            report.errors.push_back(fmt::format("entry {}: `src` is empty and `expr` is not provided", i));
        if (blank(e.tgt)) report.errors.push_back(fmt::format("entry {}: `tgt` is empty", i));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Each entry is compared with the earlier ones and reported at most once: three entries
        // for one target give two errors, for the second and the third.
        for (std::size_t j = 0; j < i; ++j) {
            if (entries[j].tgt == entries[i].tgt) {
                report.errors.push_back(fmt::format("target column `{}` is mapped more than once", entries[i].tgt));
                break;
            }
        }
    }
    report.ok = report.errors.empty();
    return report;
}

Json mapping_entry_json(const MappingEntry& entry) {
    Json out = Json::object();
    out["src"] = entry.src;
    out["tgt"] = entry.tgt;
    // Unset optionals become null, so each entry has the same keys.
    out["expr"] = entry.expr ? Json(*entry.expr) : Json(nullptr);
    out["cast"] = entry.cast ? Json(*entry.cast) : Json(nullptr);
    out["nullable"] = entry.nullable;
    out["confidence"] = entry.confidence;
    out["rationale"] = entry.rationale;
    return out;
}

Json mapping_entries_json(const std::vector<MappingEntry>& entries) {
    // Starting from an array makes an empty mapping come out as [] rather than null.
    Json out = Json::array();
    for (const auto& e : entries) out.push_back(mapping_entry_json(e));
    return out;
}

}  // namespace korvu
