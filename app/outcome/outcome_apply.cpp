/*
 * Validates three kinds of proposed payload: a data-quality gate, a mapping spec and a dashboard
 * document. Each check parses its text with read_json_value, tests the root, then walks the
 * members in a fixed order and returns a code at the first broken rule, so the order of the tests
 * decides which code a payload with several faults gets. The gate and mapping checks reduce the
 * payload to a small summary. The dashboard check instead rebuilds every widget through
 * normalise_widget, puts the new list back into the parsed root and writes that out as text. No
 * state is kept between calls.
 */
#include "app/outcome/outcome_apply.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <limits>

#include "app/outcome/json_input.hpp"
#include "common/text.hpp"

namespace korvu::outcome {

namespace {

// Looks a key up without throwing: null means that the object lacks the key or is no object at
// all, while a member holding JSON null still gives a pointer. The pointer refers into the object,
// so it holds only while that object lives and is not restructured.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The trimmed text of a string member that is not blank, else nothing.
std::optional<std::string> non_blank_string(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    // The trimmed view points into the string held by the JSON value, so the function returns a
    // copy that can outlive the document.
    std::string_view trimmed = trim_unicode_ws(v->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Widget members carried through normalisation, in their written order; a
// member kept "as is" survives with any value.
enum class Keep { AnyValue, Number, StringElements };
struct KeptMember {
    std::string_view key;
    Keep rule;
};
// The order here is the order of these members in the normalised widget, whatever order the input
// used. The array size must match the entries: with too few, the remainder would be filled with
// empty keys under the AnyValue rule.
constexpr std::array<KeptMember, 11> kKeptWidgetMembers{{
    {"lineageId", Keep::AnyValue},
    {"parentLineageId", Keep::AnyValue},
    {"sourceTable", Keep::AnyValue},
    {"sqlTemplateId", Keep::AnyValue},
    {"saved_sql_lab_id", Keep::Number},
    {"styleOverrides", Keep::AnyValue},
    {"axisSpec", Keep::AnyValue},
    {"geo", Keep::AnyValue},
    {"story", Keep::AnyValue},
    {"question_spec", Keep::AnyValue},
    {"siblingLinks", Keep::StringElements},
}};

// Builds a fresh widget instead of editing the given one, so a member that is neither set here nor
// listed in kKeptWidgetMembers is dropped. The zero-based index i goes into every error code, as
// in widget_0_invalid_id for the first widget.
Result<Json> normalise_widget(const Json& widget, std::size_t i) {
    if (!widget.is_object()) return fail(fmt::format("widget_{}_not_object", i));
    auto id = non_blank_string(widget, "id");
    if (!id) return fail(fmt::format("widget_{}_invalid_id", i));
    const Json* sql = member(widget, "sql");
    if (!sql || !sql->is_string()) return fail(fmt::format("widget_{}_invalid_sql", i));
    // The limit counts bytes, not characters. The SQL is later copied exactly as given, unlike id
    // and title, which are trimmed.
    if (sql->get_ref<const std::string&>().size() > kMaxWidgetSqlBytes)
        return fail(fmt::format("widget_{}_sql_too_long", i));
    auto title = non_blank_string(widget, "title");
    if (!title) return fail(fmt::format("widget_{}_invalid_title", i));

    Json out = Json::object();
    out["id"] = std::move(*id);
    out["sql"] = *sql;
    out["title"] = std::move(*title);
    // An absent, blank or non-string chartType becomes "bar" rather than an error.
    out["chartType"] = non_blank_string(widget, "chartType").value_or("bar");
    for (const auto& kept : kKeptWidgetMembers) {
        const Json* v = member(widget, kept.key);
        if (!v) continue;
        const std::string key(kept.key);
        switch (kept.rule) {
            case Keep::AnyValue: out[key] = *v; break;
            // A value of the wrong type is left out silently here and in the next case; neither
            // makes the widget fail.
            case Keep::Number:
                if (v->is_number()) out[key] = *v;
                break;
            case Keep::StringElements:
                if (v->is_array()) {
                    // Elements that are not strings are filtered out, so ["a", 3, "b"] becomes
                    // ["a", "b"]. An array without strings is still written, as an empty one.
                    Json links = Json::array();
                    for (const Json& e : *v)
                        if (e.is_string()) links.push_back(e);
                    out[key] = std::move(links);
                }
                break;
        }
    }
    return out;
}

// Reads the number in the signedness it was stored with, so a value above the signed 64-bit
// maximum is not printed as negative. Call it only on integers.
std::string integer_text(const Json& v) {
    return v.is_number_unsigned() ? fmt::format("{}", v.get<std::uint64_t>())
                                  : fmt::format("{}", v.get<std::int64_t>());
}

}  // namespace

Result<DqGateSummary> check_dq_gate_payload(std::string_view payload_json) {
    auto root = read_json_value(payload_json);
    if (!root) return fail(fmt::format("dq_gate_invalid_json:{}", root.error().message()));
    if (!root->is_object()) return fail("dq_gate_root_must_be_object");
    auto promotion_id = non_blank_string(*root, "promotion_id");
    if (!promotion_id) return fail("dq_gate_missing_promotion_id");
    const Json* gate = member(*root, "dq_gate");
    if (!gate || !gate->is_object()) return fail("dq_gate_payload_missing_dq_gate");

    // A missing or non-string status stays "unknown" and passes. A string is trimmed first, so "
    // pass " is accepted, but a blank one becomes empty and fails the test below.
    std::string status = "unknown";
    if (const Json* s = member(*gate, "status"); s && s->is_string())
        status = std::string(trim_unicode_ws(s->get_ref<const std::string&>()));
    if (status != "pass" && status != "fail" && status != "unknown") return fail("dq_gate_invalid_status");

    // Counts entries, not distinct identifiers: ["a", " ", 7, "a"] gives 2. Anything but an array
    // leaves the count at 0, which matters only when the status is "fail".
    std::uint64_t evidence = 0;
    if (const Json* ids = member(*gate, "evidence_ids"); ids && ids->is_array())
        for (const Json& e : *ids)
            if (e.is_string() && !trim_unicode_ws(e.get_ref<const std::string&>()).empty()) ++evidence;
    // A failing gate blocks a promotion; it has to say what it saw.
    if (status == "fail" && evidence == 0) return fail("dq_gate_fail_requires_evidence");
    return DqGateSummary{std::move(*promotion_id), std::move(status), evidence};
}

Result<MappingSpecSummary> check_mapping_spec(std::string_view spec_json) {
    auto root = read_json_value(spec_json);
    if (!root) return fail(fmt::format("mapping_spec_invalid_json:{}", root.error().message()));
    if (!root->is_object()) return fail("mapping_spec_root_must_be_object");
    auto mapping_id = non_blank_string(*root, "mapping_id");
    if (!mapping_id) return fail("mapping_spec_missing_mapping_id");

    // Unsigned values are tested first because is_number_integer is true for them too. The
    // accepted range is 1 up to the signed 64-bit maximum, so 0, -1 and the floating-point 1.0 all
    // fail.
    const Json* version = member(*root, "version");
    bool version_ok = false;
    if (version && version->is_number_unsigned())
        version_ok = version->get<std::uint64_t>() >= 1 &&
                     version->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    else if (version && version->is_number_integer())
        version_ok = version->get<std::int64_t>() >= 1;
    if (!version_ok) return fail("mapping_spec_invalid_version");

    // A side that is missing, is no object or has a blank dataset_id gives nothing, so all of
    // these share one error code per side.
    auto dataset_of = [&](std::string_view side) -> std::optional<std::string> {
        const Json* obj = member(*root, side);
        if (!obj || !obj->is_object()) return std::nullopt;
        return non_blank_string(*obj, "dataset_id");
    };
    auto source = dataset_of("source");
    if (!source) return fail("mapping_spec_missing_source_dataset_id");
    auto target = dataset_of("target");
    if (!target) return fail("mapping_spec_missing_target_dataset_id");

    const Json* transforms = member(*root, "transforms");
    if (!transforms || !transforms->is_array()) return fail("mapping_spec_transforms_must_be_array");
    if (transforms->empty()) return fail("mapping_spec_transforms_empty");
    // Only the number of transforms is checked, from 1 to 256 inclusive; their contents are not
    // looked at.
    if (transforms->size() > kMaxMappingTransforms) return fail("mapping_spec_transforms_too_many");

    // "append" stands when merge is missing or no object, or when strategy is missing or no
    // string. A strategy given as text must match one of the three names after trimming, so a
    // blank one is an error and not the default.
    std::string strategy = "append";
    if (const Json* merge = member(*root, "merge"); merge && merge->is_object())
        if (const Json* s = member(*merge, "strategy"); s && s->is_string()) {
            strategy = std::string(trim_unicode_ws(s->get_ref<const std::string&>()));
            if (strategy != "append" && strategy != "upsert" && strategy != "scd2")
                return fail("mapping_spec_invalid_merge_strategy");
        }
    return MappingSpecSummary{std::move(*mapping_id), std::move(*source), std::move(*target), transforms->size(),
                              std::move(strategy)};
}

Result<std::string> check_dashboard_spec(std::string_view spec_json) {
    auto parsed = read_json_value(spec_json);
    if (!parsed) return fail(fmt::format("invalid_json:{}", parsed.error().message()));
    Json root = std::move(*parsed);
    if (!root.is_object()) return fail("root_must_be_object");
    const Json* version = member(root, "version");
    // A version written as 2.0 is a floating-point number and therefore reported as
    // missing_version, while the integer 3 gives unsupported_version:3.
    if (!version || !version->is_number_integer()) return fail("missing_version");
    const bool is_two = version->is_number_unsigned() ? version->get<std::uint64_t>() == 2
                                                      : version->get<std::int64_t>() == 2;
    if (!is_two)
        return fail(fmt::format("unsupported_version:{}", integer_text(*version)));

    // This iterator points into root and is used until the new list is assigned through it, so
    // root must not gain or lose members in between.
    auto widgets = root.find("widgets");
    if (widgets == root.end()) return fail("missing_widgets");
    if (!widgets->is_array()) return fail("widgets_must_be_array");
    if (widgets->empty()) return fail("widgets_empty");
    if (widgets->size() > kMaxDashboardWidgets) return fail("widgets_too_many");

    Json normalised = Json::array();
    // The first widget that fails ends the whole check with its code, before root has been
    // changed.
    for (std::size_t i = 0; i < widgets->size(); ++i) normalised.push_back(KORVU_TRY(normalise_widget((*widgets)[i], i)));
    // Assigning through the found member keeps `widgets` at its place among
    // the root's members.
    *widgets = std::move(normalised);
    // An exception raised while writing the text is turned into an error code, so callers see it
    // as a failed Result like the rest.
    try {
        return to_json_text(root);
    } catch (const std::exception& e) {
        return fail(format_serialize_failed(e.what()));
    }
}

std::string format_serialize_failed(std::string_view message) { return fmt::format("serialize_failed:{}", message); }

}  // namespace korvu::outcome
