// Data-quality rule documents. The validator is the only way into the
// `dq_rules` table, so everything the executor later relies on is settled here;
// the reader is lenient, because stored documents may predate today's rules.
#include "app/pipelines/dq_rules.hpp"

#include <fmt/format.h>

#include <limits>

#include "app/records/json_text.hpp"
#include "app/records/json_writer.hpp"
#include "common/error_messages.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "query_engine/sql/syntax_tree.hpp"

namespace korvu {

namespace {

// Kept in lower case, because the validator lowers the authored text before comparing it with
// these.
constexpr std::string_view kExpectations[] = {"not_null", "unique", "row_count_min", "row_count_max"};

bool needs_column(std::string_view expectation) { return expectation == "not_null" || expectation == "unique"; }

// The pointer refers into the given object and is good only while that object lives unchanged. A
// value that is not an object is treated as having no members, so callers need no type test of
// their own.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The trimmed column name, or none when it is absent, not text or blank.
std::optional<std::string> read_column(const Json& check) {
    const Json* v = member(check, "column");
    if (!v || !v->is_string()) return std::nullopt;
    auto trimmed = trim_unicode_ws(v->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// A JSON integer that fits a signed 64-bit integer; fractions, texts and
// larger integers give none.
std::optional<std::int64_t> read_bound(const Json& check, const char* key) {
    const Json* v = member(check, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // The range is tested before the cast: 9223372036854775808 is one too large and gives none
        // instead of turning negative.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

// The fallback counts from zero, so the third check without a text id becomes check_2. The
// validator stores the result, which keeps the id fixed when the document is read again.
std::string read_id(const Json& check, std::size_t index) {
    const Json* v = member(check, "id");
    if (v && v->is_string()) return v->get<std::string>();
    return fmt::format("check_{}", index);
}

// An absent value is written as null instead of being left out, so each stored check has the same
// members.
Json nullable(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json nullable(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

Json sql_assertion_document(std::string_view sql) {
    Json doc = Json::object();
    doc["version"] = 1;
    doc["mode"] = "sql_assertion";
    doc["assertion_sql"] = std::string(sql);
    // The finding is only recorded: SQL that does not count as a read-only query is still stored,
    // with the flag false.
    doc[kDqAssertionReadOnlyKey] = sql::is_read_only_query(sql);
    return doc;
}

// The rule editors keep their own document beside the stored form: what the
// rule is scoped to, its expectations as authored (kinds the store does not
// evaluate included) and the draft's severity and name. They are kept as
// given; everything else outside the stored form is dropped.
constexpr const char* kEditorMembers[] = {"scope", "expectations", "severity_default", "name_suggestion"};

// None of these names is a member of the stored form, so copying them last cannot overwrite what
// the validator wrote.
void keep_editor_document(const Json& input, Json& doc) {
    for (const char* key : kEditorMembers)
        if (const Json* v = member(input, key)) doc[key] = *v;
}

Result<std::string> write_document(const Json& doc) {
    try {
        return records::to_json_text_pretty(doc);
    } catch (const std::exception& e) {
        return fail(msg::dq_rule_serialize(e.what()));
    }
}

}  // namespace

// Accepts either a bare SELECT text or a JSON object and rewrites both into one versioned document
// with a mode. The first refusal ends it, and nothing of the input is returned with the message.
Result<std::string> validate_dq_rule_payload(std::string_view payload) {
    auto trimmed = trim_unicode_ws(payload);
    if (trimmed.empty()) return fail("DQ rule payload cannot be empty");

    // The first character decides the form. A JSON array lands here too and is refused for not
    // starting with SELECT.
    if (!trimmed.starts_with('{')) {
        if (!unicode_lower(trimmed).starts_with("select")) return fail("DQ SQL assertion must start with SELECT");
        return write_document(sql_assertion_document(trimmed));
    }

    auto parsed = records::parse_json_text(trimmed);
    if (!parsed) return fail(msg::dq_rule_json(parsed.error()));
    const Json& input = *parsed;

    // A text assertion_sql takes precedence and any checks beside it are dropped. One that is not
    // text counts as absent, and the payload is then read as a list of checks.
    if (const Json* sql = member(input, "assertion_sql"); sql && sql->is_string()) {
        auto text = trim_unicode_ws(sql->get_ref<const std::string&>());
        if (text.empty()) return fail("assertion_sql cannot be empty");
        Json doc = sql_assertion_document(text);
        keep_editor_document(input, doc);
        return write_document(doc);
    }

    const Json* checks = member(input, "checks");
    if (!checks || !checks->is_array()) return fail("DQ JSON must include checks[] or assertion_sql");
    if (checks->empty()) return fail("checks[] cannot be empty");

    Json out_checks = Json::array();
    for (std::size_t i = 0; i < checks->size(); ++i) {
        const Json& check = (*checks)[i];
        if (!check.is_object()) return fail(fmt::format("checks[{}] must be an object", i));
        const Json* exp = member(check, "expectation");
        if (!exp || !exp->is_string()) return fail(fmt::format("checks[{}] requires expectation", i));
        // Trimmed and lowered before the comparison and stored that way, so " Not_Null " is kept
        // as not_null.
        std::string expectation = unicode_lower(trim_unicode_ws(exp->get_ref<const std::string&>()));
        bool known = false;
        for (auto e : kExpectations) known = known || expectation == e;
        if (!known) return fail(fmt::format("Unsupported DQ expectation: {}", expectation));
        auto column = read_column(check);
        if (needs_column(expectation) && !column)
            return fail(fmt::format("checks[{}] expectation {} requires column", i, expectation));

        // A new object is built instead of copying the author's, so unknown members of a check do
        // not reach the store.
        Json c = Json::object();
        c["id"] = read_id(check, i);
        c["expectation"] = expectation;
        c["column"] = nullable(column);
        // The bounds are read for each expectation, whether it uses them or not. One that is
        // missing or unreadable becomes null, not a refusal, and the evaluation then falls back to
        // its own default.
        c["min_value"] = nullable(read_bound(check, "min_value"));
        c["max_value"] = nullable(read_bound(check, "max_value"));
        out_checks.push_back(std::move(c));
    }
    Json doc = Json::object();
    doc["version"] = 1;
    doc["mode"] = "checks";
    doc["checks"] = std::move(out_checks);
    keep_editor_document(input, doc);
    return write_document(doc);
}

// Reads a stored document into the form the evaluation runs. It refuses only what leaves nothing
// to run, such as broken JSON or a missing list; doubtful details of a check are passed on.
Result<DqRuleBody> parse_dq_rule_checks(std::string_view stored) {
    auto parsed = records::parse_json_text(stored);
    if (!parsed) return fail(msg::stored_dq_rule_json(parsed.error()));
    const Json& doc = *parsed;

    std::string mode = "checks";
    // A missing mode, or one other than "sql_assertion", is read as a list of checks.
    if (const Json* m = member(doc, "mode"); m && m->is_string()) mode = unicode_lower(m->get_ref<const std::string&>());

    if (mode == "sql_assertion") {
        const Json* sql = member(doc, "assertion_sql");
        if (!sql || !sql->is_string()) return fail("sql_assertion rule missing assertion_sql");
        // The flag stays unset when the document does not carry it, which keeps "not recorded"
        // apart from false.
        DqSqlAssertion body{sql->get<std::string>(), std::nullopt};
        if (const Json* ro = member(doc, kDqAssertionReadOnlyKey); ro && ro->is_boolean()) body.read_only = ro->get<bool>();
        return DqRuleBody(std::move(body));
    }

    const Json* checks = member(doc, "checks");
    if (!checks || !checks->is_array()) return fail("checks rule missing checks[]");
    DqChecks body;
    for (std::size_t i = 0; i < checks->size(); ++i) {
        const Json& check = (*checks)[i];
        if (!check.is_object()) return fail(fmt::format("checks[{}] must be an object", i));
        std::string expectation;
        // An expectation that is missing or not text becomes an empty text, and an unknown one is
        // kept. The evaluation reports both as unsupported instead of the whole rule being refused
        // here.
        if (const Json* e = member(check, "expectation"); e && e->is_string())
            expectation = unicode_lower(trim_unicode_ws(e->get_ref<const std::string&>()));
        body.checks.push_back(DqCheckSpec{read_id(check, i), std::move(expectation), read_column(check),
                                          read_bound(check, "min_value"), read_bound(check, "max_value")});
    }
    return DqRuleBody(std::move(body));
}

}  // namespace korvu
