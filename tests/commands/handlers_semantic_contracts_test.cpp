/*
 * Runs the contract and mapping commands from upsert to column mapping and compares their answers
 * and error texts. Documents are built by `odcs`, turned into arguments by `upsert_args` and sent
 * through `value` or `error`. Direct SQL plants rows and times that the commands would not produce
 * and reads back what they left. The store must be opened with `open_kb` before a command can
 * reach it, and a few checks run earlier on purpose to show what is refused without it. Calls
 * within a test build on each other, and contracts that share a dataset must be stored in rising
 * version order.
 */
#include <cmath>
#include <string>
#include <vector>

#include "tests/commands/fixture.hpp"

namespace korvu::command_tests {
namespace {

using SemanticContractCommands = CommandFixture;

//! A valid document; `extra` keys are merged in last.
Json odcs(const std::string& id, const std::string& version, const std::string& dataset = "ds_orders",
          Json extra = Json::object()) {
    // The smallest document that passes the checks, once the dataset property below is added.
    Json doc = {{"apiVersion", "v3.0.2"}, {"kind", "DataContract"}, {"id", id},       {"name", "Orders"},
                {"version", version},     {"status", "active"}};
    // An empty dataset leaves the whole `customProperties` array out; that is how tests get a
    // document without the required extension.
    if (!dataset.empty())
        doc["customProperties"] = Json::array({{{"property", "korvudb_dataset_uri"}, {"value", dataset}}});
    // Assignment replaces a key's whole value, so an `extra` with `customProperties` would also
    // drop the dataset entry set above. Tests that need both append to the finished document
    // instead.
    for (const auto& [k, v] : extra.items()) doc[k] = v;
    return doc;
}

// The document travels as text inside one string, because the command parses it and stores that
// text itself.
Json upsert_args(const Json& doc) { return {{"odcsJson", to_json_text(doc)}}; }

TEST_F(SemanticContractCommands, DocumentsAreCheckedBeforeTheStoreAndFailuresNameJsonPointers) {
    struct Case {
        std::string text;
        Json extra_args;
        std::string expected;
    };
    Json bad_kind = odcs("c", "1.0.0");
    bad_kind["kind"] = "Contract";
    Json short_version = odcs("c", "1.0");
    Json bad_entry = odcs("c", "1.0.0");
    // Appended behind the dataset entry, so it has index 1, the number expected in the pointer
    // /customProperties/1/property.
    bad_entry["customProperties"].push_back({{"property", 5}, {"value", 1}});
    Json bad_ext = odcs("c", "1.0.0");
    // The entry is well formed as a custom property; only its value is wrong. The failure
    // therefore comes from the extension check, and its pointer starts at the extension's name.
    bad_ext["customProperties"].push_back(
        {{"property", "korvudb_drift_policy"}, {"value", {{"on_breaking", "explode"}, {"on_compatible", "warn"}}}});
    // Each document has one fault, and the expected text shows which check found it. The extension
    // is required unless `requireKorvudbExt` is false, and then a blank `datasetId` counts as
    // none. Length is measured in bytes, so 129 is one too many. "\xc2\x85" is U+0085, a control
    // character of two bytes, so a test for single bytes below 0x20 would miss it.
    const std::vector<Case> cases = {
        {"{not json", Json::object(), "invalid ODCS JSON: "},
        {to_json_text(bad_kind), Json::object(), "ODCS validation failed: /kind: "},
        {to_json_text(short_version), Json::object(), "ODCS validation failed: /version: "},
        {to_json_text(bad_entry), Json::object(), "ODCS validation failed: /customProperties/1/property: "},
        {to_json_text(bad_ext), Json::object(),
         "Korvudb extension validation failed: /korvudb_drift_policy/on_breaking: "},
        // a dataset argument does not stand in for a required extension
        {to_json_text(odcs("c", "1.0.0", "")), {{"datasetId", "ds_orders"}},
         "missing required Korvudb extension: korvudb_dataset_uri"},
        {to_json_text(odcs("c", "1.0.0", "")), {{"requireKorvudbExt", false}, {"datasetId", "  \t "}},
         "either `dataset_id` or `korvudb_dataset_uri` extension is required"},
        {to_json_text(odcs("c", "1.0.0")), {{"datasetId", std::string(129, 'd')}}, "DatasetId is 129 bytes (max 128)"},
        {to_json_text(odcs("c", "1.0.0")), {{"datasetId", "ds\x01x"}},
         "DatasetId contains invalid characters (control chars or NUL)"},
        {to_json_text(odcs("c", "1.0.0")), {{"datasetId", "ds\xc2\x85x"}},
         "DatasetId contains invalid characters (control chars or NUL)"},
    };
    // Without a knowledge base: every one of these is refused before the store
    // is asked for.
    for (const auto& c : cases) {
        Json args = c.extra_args;
        args["odcsJson"] = c.text;
        const auto text = error("semantic_contract_upsert", args);
        // Only the start is compared, because the rest of some texts is the checker's own wording.
        EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.expected << " | " << text;
        // A failure has to be placed by its pointer, so this placeholder must not appear in the
        // text.
        EXPECT_EQ(text.find("<root>"), std::string::npos) << text;
    }
    // A valid document passes the checks above and only then meets the closed store, which shows
    // that the others were stopped earlier.
    EXPECT_EQ(error("semantic_contract_upsert", upsert_args(odcs("c", "1.0.0"))), "Knowledge base not initialized");
}

TEST_F(SemanticContractCommands, AVeryDeepDocumentIsAParseErrorAndTheProcessLives) {
    open_kb();
    // Balanced brackets again: the text is valid by grammar, and only its depth can make it fail.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    EXPECT_EQ(error("semantic_contract_upsert", {{"odcsJson", deep}}).rfind("invalid ODCS JSON: ", 0), 0u);
    // The list still answers after the refusal, and nothing was stored.
    EXPECT_EQ(value("semantic_contract_list"), Json::array());
}

TEST_F(SemanticContractCommands, UpsertStoresTheTextAsSentAndChoosesTheDataset) {
    open_kb();
    // The uneven spacing and unusual key order are deliberate: a document parsed and written out
    // again would not equal this text.
    const std::string text = "{ \"version\":\"1.0.0\",  \"id\":\"c1\",\"apiVersion\":\"v3.0.0\",\"kind\":\"DataContract\","
                             "\"name\":\"Orders\",\"status\":\"draft\"}";
    // The document names no dataset, so the argument supplies it, and the blanks around it are
    // trimmed.
    auto row = value("semantic_contract_upsert",
                     {{"odcsJson", text}, {"requireKorvudbExt", false}, {"datasetId", "  ds_orders  "}});
    // The keys are compared in the order of the answer, which is not alphabetical, so their order
    // is part of what is checked.
    std::vector<std::string> keys;
    for (const auto& [k, v] : row.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "dataset_id", "version", "status", "name", "odcs_json",
                                              "created_by", "created_at", "updated_at"}));
    EXPECT_EQ(row["dataset_id"], "ds_orders");
    EXPECT_EQ(row["odcs_json"], text);
    EXPECT_TRUE(row["created_by"].is_null());
    // A first insert gives both times the same value; an update later moves them apart.
    EXPECT_EQ(row["created_at"], row["updated_at"]);
    EXPECT_EQ(value("semantic_contract_export_odcs", {{"id", "c1"}}), text);

    // the argument wins over the document's dataset
    Json args = upsert_args(odcs("c2", "1.0.0", "ds_doc"));
    args["datasetId"] = "ds_arg";
    args["createdBy"] = "ana";
    EXPECT_EQ(value("semantic_contract_upsert", args)["dataset_id"], "ds_arg");

    // the same id and version again replaces status, name and text only
    exec("UPDATE semantic_contracts SET created_at = '2020-01-01T00:00:00Z' WHERE id = 'c2'");
    // The row's creation time was just set back to 2020, so an update that wrote a new one would
    // show.
    Json again = odcs("c2", "1.0.0", "ds_doc", {{"name", "Orders v1"}, {"status", "deprecated"}});
    // The arguments are built afresh without `createdBy`; the row must still say "ana" afterwards.
    args = upsert_args(again);
    args["datasetId"] = "ds_arg";
    row = value("semantic_contract_upsert", args);
    EXPECT_EQ(row["name"], "Orders v1");
    EXPECT_EQ(row["status"], "deprecated");
    EXPECT_EQ(row["created_by"], "ana");
    EXPECT_EQ(row["created_at"], "2020-01-01T00:00:00Z");
    EXPECT_EQ(value("semantic_contract_export_odcs", {{"id", "c2"}}), to_json_text(again));
}

TEST_F(SemanticContractCommands, AStoredIdKeepsItsVersionAndDataset) {
    open_kb();
    value("semantic_contract_upsert", upsert_args(odcs("c", "1.0.0")));
    const std::string refused =
        "contract c is stored as v1.0.0 of ds_orders; a new version or dataset needs a new contract id";
    // Even a greater version is refused under a stored id. To move on, a contract needs a new id,
    // so a row's version and dataset stay fixed.
    EXPECT_EQ(error("semantic_contract_upsert", upsert_args(odcs("c", "2.0.0"))), refused);
    EXPECT_EQ(error("semantic_contract_upsert", upsert_args(odcs("c", "1.0.0", "ds_other"))), refused);
    // Reads the contract back after both refusals to show that neither changed it.
    auto row = value("semantic_contract_get", {{"id", "c"}});
    EXPECT_EQ(value("semantic_contract_export_odcs", {{"id", "c"}}), to_json_text(odcs("c", "1.0.0")));
    EXPECT_EQ(row["version"], "1.0.0");
}

TEST_F(SemanticContractCommands, VersionOrderIsAgainstTheGreatestVersionOfTheDatasetsOtherIds) {
    open_kb();
    value("semantic_contract_upsert", upsert_args(odcs("a", "2.0.0")));
    // An older version stored later (as a migration may leave it): the newest
    // row by time is b, but a's greater version is what a new one must pass.
    exec("INSERT INTO semantic_contracts (id, dataset_id, version, status, name, odcs_json, created_at) "
         "VALUES ('b', 'ds_orders', '1.5.0', 'active', 'Orders', '{}', '2999-01-01T00:00:00Z')");
    const std::string governs = "contract a v2.0.0 already governs ds_orders; bump to v>2.0.0 or pick a new dataset";
    // 1.9.9 is above b's 1.5.0 but below a's 2.0.0. Checking against the newest row by time would
    // let it through.
    EXPECT_EQ(error("semantic_contract_upsert", upsert_args(odcs("c", "1.9.9"))), governs);
    // An equal version does not count as an older one: 2.0.0 against 2.0.0 comes back with a
    // different text from the `governs` one, but it is still not stored.
    EXPECT_EQ(error("semantic_contract_upsert", upsert_args(odcs("c", "2.0.0"))), "upsert semantic_contracts");
    // Parts compare as numbers: 10.0.0 passes 2.0.0, although as text "10" sorts before "2".
    value("semantic_contract_upsert", upsert_args(odcs("c", "10.0.0")));
    // The other direction: as text "9.0.0" would sort after "10.0.0", but as numbers it is lower
    // and is refused. The message now names c, the new greatest.
    EXPECT_EQ(error("semantic_contract_upsert", upsert_args(odcs("d", "9.0.0"))),
              "contract c v10.0.0 already governs ds_orders; bump to v>10.0.0 or pick a new dataset");
    // a version no triple can hold skips the check
    value("semantic_contract_upsert", upsert_args(odcs("e", "1.0.99999999999")));
    // The four are a, b, c and e; the refused upserts left no row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM semantic_contracts"), 4);
}

TEST_F(SemanticContractCommands, ListGetAndDelete) {
    open_kb();
    value("semantic_contract_upsert", upsert_args(odcs("a", "1.0.0")));
    // b shares its dataset with a, so it needs the greater version; x has its own dataset and may
    // start at 1.0.0.
    value("semantic_contract_upsert", upsert_args(odcs("b", "1.1.0")));
    value("semantic_contract_upsert", upsert_args(odcs("x", "1.0.0", "ds_x")));
    // Limits below 1 are raised to 1, so 0 does not mean an empty list. A null limit takes the
    // default, which is enough for these three rows.
    for (const auto& [limit, count] : std::vector<std::pair<Json, std::size_t>>{{0, 1}, {-5, 1}, {5000, 3}, {nullptr, 3}})
        EXPECT_EQ(value("semantic_contract_list", {{"limit", limit}}).size(), count) << limit;
    EXPECT_EQ(value("semantic_contract_list", {{"datasetId", "ds_x"}}).size(), 1u);
    // An empty `datasetId` is a filter that matches no row, not the absence of a filter.
    EXPECT_EQ(value("semantic_contract_list", {{"datasetId", ""}}), Json::array());
    // Ids are compared with case, and an unknown id gives null here instead of the error that
    // export and bump give.
    EXPECT_TRUE(value("semantic_contract_get", {{"id", "A"}}).is_null());

    value("semantic_contract_bind_rule", {{"contractId", "a"}, {"ruleId", "r1"}});
    value("semantic_contract_bind_rule", {{"contractId", "a"}, {"ruleId", "r2"}});
    value("semantic_contract_bind_rule", {{"contractId", "b"}, {"ruleId", "r1"}});
    // The first delete answers true and the second false, so deleting a missing contract is not a
    // failure.
    EXPECT_EQ(value("semantic_contract_delete", {{"id", "a"}}), true);
    EXPECT_EQ(value("semantic_contract_delete", {{"id", "a"}}), false);
    // Deleting a takes its bindings along. The binding of the same rule r1 to b stays, so the
    // removal goes by contract and not by rule.
    EXPECT_EQ(value("semantic_contract_list_bindings", {{"contractId", "a"}}), Json::array());
    EXPECT_EQ(value("semantic_contract_list_bindings", {{"contractId", "b"}}).size(), 1u);
}

TEST_F(SemanticContractCommands, BumpAnswersTheNextVersionAndWritesNothing) {
    // Asked before the store is open, so the kind is checked first. It is also matched with case:
    // "Major" is unknown.
    EXPECT_EQ(error("semantic_contract_bump_version", {{"id", "nobody"}, {"kind", "Major"}}),
              "unknown bump kind: Major");
    open_kb();
    // Leading zeros are accepted and stored as sent; they vanish only in a bumped answer.
    value("semantic_contract_upsert", upsert_args(odcs("c", "01.4.002")));
    // 4294967295 is the greatest value of an unsigned 32-bit number, so these parts cannot go up
    // by one.
    value("semantic_contract_upsert", upsert_args(odcs("top", "4294967295.0.4294967295", "ds_top")));
    // One past that limit. The upsert still accepts it, and the trouble shows only when a bump has
    // to read the version.
    value("semantic_contract_upsert", upsert_args(odcs("huge", "1.0.4294967296", "ds_huge")));
    struct Case {
        const char* id;
        const char* kind;
        Json answer;  //!< a string, or the error text under "error"
    };
    // A bump raises one part and sets those after it to 0: 01.4.002 gives 2.0.0, 1.5.0 or 1.4.3.
    // For "top" a minor bump works, since the full patch part is reset anyway: 4294967295.1.0.
    // "huge" fails even for a major bump, because the whole version is read before any part is
    // raised. Kinds are not trimmed, and ids are matched with case.
    for (const auto& c : std::vector<Case>{
             {"c", "major", "2.0.0"},
             {"c", "minor", "1.5.0"},
             {"c", "patch", "1.4.3"},
             {"c", " patch", {{"error", "unknown bump kind:  patch"}}},
             {"top", "minor", "4294967295.1.0"},
             {"top", "major", {{"error", "cannot bump major: 4294967295.0.4294967295 is at its limit"}}},
             {"top", "patch", {{"error", "cannot bump patch: 4294967295.0.4294967295 is at its limit"}}},
             {"huge", "major", {{"error", "bad patch"}}},
             {"C", "major", {{"error", "contract C not found"}}},
         }) {
        Json args = {{"id", c.id}, {"kind", c.kind}};
        if (c.answer.is_string())
            EXPECT_EQ(value("semantic_contract_bump_version", args), c.answer) << c.id << c.kind;
        else
            EXPECT_EQ(error("semantic_contract_bump_version", args), c.answer["error"]) << c.id << c.kind;
    }
    // The stored version still has its leading zeros, so bumping only answered and did not write.
    EXPECT_EQ(value("semantic_contract_get", {{"id", "c"}})["version"], "01.4.002");
    // The id is used as sent, which is why the message has two blanks before the c.
    EXPECT_EQ(error("semantic_contract_export_odcs", {{"id", " c"}}), "contract  c not found");
}

TEST_F(SemanticContractCommands, BindingToNoContractWritesNothingAndStampsFollowTheLastBind) {
    open_kb();
    // The rule row is planted by SQL, so the contract stamps on it can be read back.
    exec("INSERT INTO dq_rules (rule_id, name, rule_json, severity) VALUES ('r', 'n', '{}', 'warn')");
    value("semantic_contract_upsert", upsert_args(odcs("A", "1.0.0")));
    value("semantic_contract_upsert", upsert_args(odcs("B", "2.0.0")));
    EXPECT_EQ(error("semantic_contract_bind_rule", {{"contractId", "Z"}, {"ruleId", "r"}}), "contract Z not found");
    // Listing the bindings of an unknown contract gives an empty list, not an error. Together with
    // the count below it shows that the refused bind left neither a binding nor a stamp.
    EXPECT_EQ(value("semantic_contract_list_bindings", {{"contractId", "Z"}}), Json::array());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rules WHERE semantic_contract_id IS NOT NULL"), 0);

    auto first = value("semantic_contract_bind_rule", {{"contractId", "A"}, {"ruleId", "r"}});
    std::vector<std::string> keys;
    for (const auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"contract_id", "rule_id", "bound_at"}));
    // Sets A's binding back to 2020, so that keeping the old time and writing a new one can be
    // told apart below.
    exec("UPDATE semantic_contract_bindings SET bound_at = '2020-01-01T00:00:00Z'");
    value("semantic_contract_bind_rule", {{"contractId", "B"}, {"ruleId", "r"}});
    // Binding the same pair again keeps the first `bound_at` instead of renewing it.
    EXPECT_EQ(value("semantic_contract_bind_rule", {{"contractId", "A"}, {"ruleId", "r"}})["bound_at"],
              "2020-01-01T00:00:00Z");
    // The stamp on the rule still moves back to A, because A was bound last, even though that
    // binding already existed.
    EXPECT_EQ(scalar<std::string>("SELECT semantic_contract_id || ' ' || semantic_contract_version FROM dq_rules"),
              "A 1.0.0");
    // The lookup goes by `bound_at` and not by the stamp: B's time is today's and A's is 2020, so
    // it answers B while the rule row says A.
    EXPECT_EQ(value("semantic_contract_get_binding_for_rule", {{"ruleId", "r"}})["contract_id"], "B");
    EXPECT_TRUE(value("semantic_contract_get_binding_for_rule", {{"ruleId", "none"}}).is_null());
    // a rule no row has is bound all the same
    value("semantic_contract_bind_rule", {{"contractId", "A"}, {"ruleId", "ghost"}});

    // The stamp names A, so removing B's binding must leave it alone. A repeated unbind answers
    // false.
    EXPECT_EQ(value("semantic_contract_unbind_rule", {{"contractId", "B"}, {"ruleId", "r"}}), true);
    EXPECT_EQ(scalar<std::string>("SELECT semantic_contract_id FROM dq_rules"), "A");
    EXPECT_EQ(value("semantic_contract_unbind_rule", {{"contractId", "B"}, {"ruleId", "r"}}), false);
    EXPECT_EQ(value("semantic_contract_unbind_rule", {{"contractId", "A"}, {"ruleId", "r"}}), true);
    // Removing the binding that the stamp names clears both the id and the version on the rule.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM dq_rules WHERE semantic_contract_id IS NULL "
                     "AND semantic_contract_version IS NULL"),
              1);
}

TEST_F(SemanticContractCommands, DiffClassesChangesAndSwapsWithItsArguments) {
    open_kb();
    // Wraps a list of properties into a document part with one table, orders, in the form that
    // `odcs` merges as `extra`.
    auto schema = [](Json props) { return Json{{"schema", Json::array({{{"name", "orders"}, {"properties", props}}})}}; };
    Json a = odcs("a", "1.0.0", "ds_orders",
                  schema(Json::array({{{"name", "id"}, {"logicalType", "integer"}, {"required", true}},
                                      {{"name", "amount"}, {"logicalType", "number"}},
                                      {{"name", "note"}, {"logicalType", "string"}, {"required", false}}})));
    // Against a: id turns from a required integer into an optional string, amount loses its type
    // and becomes required, note goes and placed_at is new. The version is higher because both
    // contracts share ds_orders.
    Json b = odcs("b", "1.1.0", "ds_orders",
                  schema(Json::array({{{"name", "id"}, {"logicalType", "string"}},
                                      {{"name", "amount"}, {"required", true}},
                                      {{"name", "placed_at"}, {"logicalType", "date"}}})));
    b["status"] = "deprecated";
    b["customProperties"].push_back(
        {{"property", "korvudb_consumption_threshold"}, {"value", {{"min_row_count", 1}}}});
    value("semantic_contract_upsert", upsert_args(a));
    value("semantic_contract_upsert", upsert_args(b));

    // Flattens each entry to "kind path severity", followed by the detail when it is not null, so
    // whole diffs compare as lists of strings.
    auto entries = [](const Json& diff) {
        std::vector<std::string> out;
        for (const auto& e : diff["entries"])
            out.push_back(e["kind"].get<std::string>() + " " + e["path"].get<std::string>() + " " +
                          e["severity"].get<std::string>() + (e["detail"].is_null() ? "" : " " + e["detail"].get<std::string>()));
        return out;
    };
    auto ab = value("semantic_contract_diff", {{"aId", "a"}, {"bId", "b"}});
    EXPECT_EQ(ab["a_version"], "1.0.0");
    EXPECT_EQ(ab["has_breaking"], true);
    // Entries about the whole contract come first, then the columns. amount has a type on one side
    // only, and that yields no type_changed entry. Making a column required breaks, while dropping
    // the requirement is compatible. note was optional, but its removal is breaking all the same.
    EXPECT_EQ(entries(ab), (std::vector<std::string>{
                               "version_changed version compatible 1.0.0 -> 1.1.0",
                               "status_changed status compatible active -> deprecated",
                               "consumption_threshold_changed ext.consumption_threshold compatible",
                               "required_added orders.amount breaking",
                               "type_changed orders.id breaking integer -> string",
                               "required_removed orders.id compatible",
                               "field_removed orders.note breaking",
                               "field_added orders.placed_at compatible",
                           }));
    // With the arguments swapped, additions become removals and their severity turns with them. A
    // removed column comes before an added one even against the alphabet: placed_at stands ahead
    // of note.
    auto ba = value("semantic_contract_diff", {{"aId", "b"}, {"bId", "a"}});
    EXPECT_EQ(entries(ba)[3], "required_removed orders.amount compatible");
    EXPECT_EQ(entries(ba)[6], "field_removed orders.placed_at breaking");
    EXPECT_EQ(entries(ba)[7], "field_added orders.note compatible");
    auto same = value("semantic_contract_diff", {{"aId", "a"}, {"bId", "a"}});
    EXPECT_EQ(same["entries"], Json::array());
    EXPECT_EQ(same["has_breaking"], false);
    // Both ids are unknown and the error names x, so the first argument is looked up first.
    EXPECT_EQ(error("semantic_contract_diff", {{"aId", "x"}, {"bId", "y"}}), "contract x not found");
    EXPECT_EQ(error("semantic_contract_diff", {{"aId", "a"}, {"bId", "y"}}), "contract y not found");
}

TEST_F(SemanticContractCommands, ConsumptionGateChecksEachSignalInOrder) {
    open_kb();
    // Each id gets its own dataset, because four documents of version 1.0.0 in one dataset would
    // clash. A null threshold leaves the property out, which is a different case from an empty
    // object.
    auto with_threshold = [](const std::string& id, Json threshold) {
        Json doc = odcs(id, "1.0.0", "ds_" + id);
        if (!threshold.is_null())
            doc["customProperties"].push_back({{"property", "korvudb_consumption_threshold"}, {"value", threshold}});
        return upsert_args(doc);
    };
    value("semantic_contract_upsert", with_threshold("none", nullptr));
    value("semantic_contract_upsert", with_threshold("empty", Json::object()));
    value("semantic_contract_upsert",
          with_threshold("all", {{"min_quality_pass_ratio", 0.3}, {"max_freshness_minutes", 60},
                                 {"required_provenance", true}, {"min_row_count", 10}}));
    struct Case {
        const char* id;
        Json signals;
        Json answer;
    };
    // A signal that is missing from the call is reported as unavailable, one reason per demand, in
    // the order of the checks.
    const Json four_unavailable = Json::array({{{"signal_unavailable", {{"field", "quality_pass_ratio"}}}},
                                               {{"signal_unavailable", {{"field", "freshness_age_minutes"}}}},
                                               {{"signal_unavailable", {{"field", "has_provenance"}}}},
                                               {{"signal_unavailable", {{"field", "row_count"}}}}});
    // Without a threshold the gate allows and says so; an empty one allows without a reason, even
    // when provenance is false. Limits are inclusive: 60 minutes against 60 and 10 rows against 10
    // pass. The gate does not stop at the first failure: the last row misses all four limits (0.29
    // below 0.3, 61 above 60, no provenance, 9 below 10) and gets four reasons.
    for (const auto& c : std::vector<Case>{
             {"none", Json::object(), {{"allow", true}, {"reasons", {"no_threshold_defined"}}}},
             {"empty", {{"hasProvenance", false}}, {{"allow", true}, {"reasons", Json::array()}}},
             {"all", Json::object(), {{"allow", false}, {"reasons", four_unavailable}}},
             // a ratio a hair below the minimum (within a double's epsilon) passes
             {"all",
              {{"qualityPassRatio", std::nextafter(0.3, 0.0)}, {"freshnessAgeMinutes", 60}, {"hasProvenance", true},
               {"rowCount", 10}},
              {{"allow", true}, {"reasons", Json::array()}}},
             // an integer ratio is a number like any other
             {"all",
              {{"qualityPassRatio", 1}, {"freshnessAgeMinutes", -3}, {"hasProvenance", true}, {"rowCount", 11}},
              {{"allow", true}, {"reasons", Json::array()}}},
             {"all",
              {{"qualityPassRatio", 0.29}, {"freshnessAgeMinutes", 61}, {"hasProvenance", false}, {"rowCount", 9}},
              {{"allow", false},
               {"reasons",
                {{{"quality_below_min", {{"observed", 0.29}, {"required", 0.3}}}},
                 {{"freshness_stale", {{"observed_minutes", 61}, {"max_minutes", 60}}}},
                 "provenance_missing",
                 {{"row_count_too_low", {{"observed", 9}, {"required", 10}}}}}}}},
         }) {
        Json args = c.signals;
        // The contract id sits beside the signals in one flat argument object.
        args["contractId"] = c.id;
        EXPECT_EQ(value("semantic_contract_evaluate_consumption", args), c.answer) << c.id << " " << c.signals.dump();
    }
    // A row count must be a whole number; 1.5 is refused as a bad argument and does not reach the
    // comparison.
    EXPECT_EQ(error("semantic_contract_evaluate_consumption", {{"contractId", "all"}, {"rowCount", 1.5}})
                  .rfind("invalid args `rowCount`", 0),
              0u);
}

TEST_F(SemanticContractCommands, MappingsAgainstTheContractsColumns) {
    open_kb();
    value("semantic_contract_upsert",
          upsert_args(odcs("m", "1.0.0", "ds_m",
                           {{"schema", Json::array({{{"name", "t"},
                                                     {"properties", Json::array({{{"name", "CustomerID"},
                                                                                  {"logicalType", "string"},
                                                                                  {"required", true}},
                                                                                 {{"name", "amount"}}})}}})}})));
    value("semantic_contract_upsert", upsert_args(odcs("bare", "1.0.0", "ds_bare")));

    // Both source names fit the target, and the exact one wins with confidence 1.0 although it is
    // listed second.
    auto s = value("mapping_suggest_columns", {{"sourceColumns", {"customer_id", "CustomerID"}}, {"targetContractId", "m"}});
    EXPECT_EQ(s[0]["src"], "CustomerID");
    EXPECT_EQ(s[0]["confidence"], 1.0);
    // With the exact name gone, the match ignores case and underscores, as customer_id and
    // CustomerID both reduce to customerid, and the confidence falls to 0.9. The cast comes from
    // the column's type, and `nullable` is false because the column is required.
    s = value("mapping_suggest_columns", {{"sourceColumns", {"customer_id"}}, {"targetContractId", "m"}});
    EXPECT_EQ(s[0], (Json{{"src", "customer_id"}, {"tgt", "CustomerID"}, {"expr", "customer_id"}, {"cast", "string"},
                          {"nullable", false}, {"confidence", 0.9},
                          {"rationale", "canonical-name match (customer_id → CustomerID)"}}));
    // A target column without a source still gets a row, so the answer has one entry per contract
    // column.
    EXPECT_EQ(s[1]["rationale"], "no source match");
    // A contract without a schema has no target columns, so there is nothing to suggest.
    EXPECT_EQ(value("mapping_suggest_columns", {{"sourceColumns", Json::array()}, {"targetContractId", "bare"}}),
              Json::array());

    // Entries may be objects or positional arrays. Target names are compared exactly here, unlike
    // in the suggestions: "customerid" does not cover CustomerID, so it causes both the warning
    // and the missing-column error. Blank `src` and `expr` count as empty, and amount is mapped by
    // the second and third entries.
    auto report = value("mapping_validate",
                        {{"targetContractId", "m"},
                         {"mapping", Json::array({{{"src", " "}, {"tgt", "customerid"}, {"expr", "  "}},
                                                  Json::array({"a", "amount", nullptr, nullptr, nullptr}),
                                                  {{"src", "b"}, {"tgt", "amount"}}})}});
    // Problems in the mapping are gathered in a report and do not make the call fail. Entry
    // numbers start at 0.
    EXPECT_EQ(report, (Json{{"ok", false},
                            {"errors",
                             {"required target column `CustomerID` is not mapped",
                              "entry 0: `src` is empty and `expr` is not provided",
                              "target column `amount` is mapped more than once"}},
                            {"warnings", {"target column `customerid` is not defined in the contract schema"}}}));
    // Leaving `src` out is a different matter from a blank one: the arguments cannot be read, so
    // the call fails and there is no report.
    EXPECT_EQ(error("mapping_validate", {{"targetContractId", "m"}, {"mapping", Json::array({{{"tgt", "x"}}})}})
                  .rfind("invalid args `mapping` for command `mapping_validate`: missing field `src`", 0),
              0u);
    // The contract is looked up even when the mapping is empty.
    EXPECT_EQ(error("mapping_validate", {{"targetContractId", "q"}, {"mapping", Json::array()}}), "contract q not found");
}

}  // namespace
}  // namespace korvu::command_tests
