// The PII name scan over the schema a real folder engine reports, and the
// tags kept from it, through the whole core's dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/lib.hpp"
#include "app/memory/knowledge_base.hpp"
#include "app/platform/credential_store.hpp"
#include "app/state/app_state.hpp"
#include "tests/memory/test_dir.hpp"
#include "tests/support/core_fixture.hpp"

namespace korvu {
namespace {

// Builds a whole core over a folder of two CSV files, lets the folder engine report their schema,
// and runs the name scan on that schema text. The usual path is open_kb, activate_folder,
// schema_text, scan and then save_pii_scan, with each result handed on as JSON. Scanning works
// with the knowledge base slot empty, while saving needs it filled. tag_of looks up one column in
// a scan result for the checks.
class PiiCommands : public testsupport::CoreFixture {
protected:
    void SetUp() override {
        core_ = build_core(std::make_shared<MemoryCredentialStore>());
        // Eight columns here and two in plain.csv make the ten that the scan reports. The quoted
        // heading with capitals and a blank comes back as "email address", while the table name
        // keeps its capital.
        std::ofstream(data_.path() / "Customers.csv")
            << "\"Email Address\",company_name,ip_address,zip,username,ssn_email,tax_id_email,telemetry\n"
               "a@b.c,Acme,1.2.3.4,123,u,x,y,1\n";
        std::ofstream(data_.path() / "plain.csv") << "amount,qty\n1,2\n";
    }
    // The core is released here, before the folders it works on, which are members and are
    // destroyed later with the fixture.
    void TearDown() override { core_.reset(); }
    // ASSERT_TRUE returns from this helper only, so after a failed open the calling test goes on
    // with the slot as it was.
    void open_kb() {
        auto kb = KnowledgeBase::open(kb_dir_.path() / "knowledge.db");
        ASSERT_TRUE(kb) << kb.error().message();
        *core_->app->kb->lock() = *kb;
    }
    std::string schema_text() { return to_json_text(ok("get_schema_info", Json::object())); }
    Json scan(const std::string& profile, const std::string& schema) {
        return ok("scan_pii", {{"profileKey", profile}, {"schemaJson", schema}});
    }
    // The pointer leads into the scan passed in, so that value must outlive it and must not be a
    // temporary. Null means that the column has no tag.
    static const Json* tag_of(const Json& scan, const std::string& column) {
        for (const auto& t : scan["tagged_columns"])
            if (t["column_name"] == column) return &t;
        return nullptr;
    }

    testing::TempDir data_, kb_dir_;
};

TEST_F(PiiCommands, NamesOfAFolderSchemaAreClassifiedWithoutAKnowledgeBase) {
    open_kb();
    activate_folder(data_.path());
    const std::string schema = schema_text();
    // The scan needs no knowledge base.
    core_->app->kb->lock()->reset();
    Json result = scan("crm", schema);
    EXPECT_EQ(result["profile_key"], "crm");
    EXPECT_EQ(result["total_columns_scanned"], 10);
    struct Case { std::string column; std::string pii_class; std::string signals; double confidence; };
    // The class and the confidence belong to the strongest signal, which is listed first:
    // tax_id_email matches both email and ssn and is tagged EMAIL at 0.95. Names alone decide, so
    // telemetry is tagged PHONE although its cell holds 1.
    for (const auto& c : std::vector<Case>{
             {"email address", "EMAIL", "name:email, name:address", 0.95},
             {"company_name", "CREDIT_CARD", "name:credit_card, name:person_name", 0.93},
             {"ip_address", "IP_ADDRESS", "name:ip_address, name:address", 0.88},
             {"ssn_email", "EMAIL", "name:email", 0.95},
             {"tax_id_email", "EMAIL", "name:email, name:ssn", 0.95},
             {"telemetry", "PHONE", "name:phone", 0.9}}) {
        const Json* tag = tag_of(result, c.column);
        // This must be a fatal check, because the lines below dereference the pointer.
        ASSERT_NE(tag, nullptr) << c.column;
        EXPECT_EQ((*tag)["pii_class"], c.pii_class) << c.column;
        EXPECT_EQ((*tag)["signals"], c.signals) << c.column;
        EXPECT_DOUBLE_EQ((*tag)["confidence"].get<double>(), c.confidence) << c.column;
        EXPECT_EQ((*tag)["table_name"], "Customers");
    }
    // A scanned tag id joins profile, table and column, with the blank in the column name turned
    // into an underscore.
    EXPECT_EQ((*tag_of(result, "email address"))["tag_id"], "pii_crm_Customers_email_address");
    for (const std::string untagged : {"zip", "username", "amount", "qty"}) EXPECT_EQ(tag_of(result, untagged), nullptr);

    // Text that is no JSON, and JSON of the wrong shape, both give an empty scan instead of an
    // error, so a caller cannot tell them from a schema without columns.
    for (const std::string unreadable : {"not json", "[]", "{\"tables\":{}}", ""}) {
        Json empty = ok("scan_pii", {{"profileKey", "p"}, {"schemaJson", unreadable}});
        EXPECT_EQ(empty, Json({{"profile_key", "p"}, {"tagged_columns", Json::array()}, {"total_columns_scanned", 0}}));
    }
    EXPECT_EQ(err("save_pii_scan", {{"scan", result}}), "Knowledge base not initialized");
}

TEST_F(PiiCommands, SavingAgainKeepsTheTagAndListingIsOrdered) {
    open_kb();
    activate_folder(data_.path());
    Json result = scan("sales db", schema_text());
    Json first = ok("save_pii_scan", {{"scan", result}});
    ASSERT_EQ(first.size(), result["tagged_columns"].size());
    const Json& email = first[0];
    EXPECT_EQ(email["column_name"], "email address");
    // A stored id carries a further part after the column name, so only the prefix is compared.
    // The blank in the profile key is replaced as well.
    EXPECT_EQ(email["tag_id"].get<std::string>().rfind("pii_sales_db_Customers_email_address_", 0), 0u);

    // The second save changes the class; the tag keeps its id and creation.
    Json changed = result;
    // Only the first tag, the email one, is sent again, with another class and another profile of
    // its own. The profile of the enclosing scan wins, so the row is found again and updated.
    changed["tagged_columns"] = Json::array({result["tagged_columns"][0]});
    changed["tagged_columns"][0]["pii_class"] = "NAME";
    changed["tagged_columns"][0]["profile_key"] = "other";
    Json second = ok("save_pii_scan", {{"scan", changed}});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0]["tag_id"], email["tag_id"]);
    EXPECT_EQ(second[0]["created_at"], email["created_at"]);
    EXPECT_EQ(second[0]["pii_class"], "NAME");
    EXPECT_EQ(second[0]["profile_key"], "sales db");

    // The same columns under a second profile become separate rows, which doubles the total. "a
    // profile" sorts before "sales db", so it leads the full list although it was saved last.
    Json elsewhere = result;
    elsewhere["profile_key"] = "a profile";
    ok("save_pii_scan", {{"scan", elsewhere}});
    Json all = ok("list_pii_tags", Json::object());
    ASSERT_EQ(all.size(), 2 * first.size());
    EXPECT_EQ(all[0]["profile_key"], "a profile");
    std::vector<std::string> columns;
    for (const auto& t : ok("list_pii_tags", {{"profileKey", "sales db"}})) columns.push_back(t["column_name"]);
    EXPECT_TRUE(std::is_sorted(columns.begin(), columns.end()));
    // An empty profile key is a filter that matches nothing; leaving the key out lists every
    // profile.
    EXPECT_EQ(ok("list_pii_tags", {{"profileKey", ""}}), Json::array());

    // Deletion compares the column name by exact case. The answer is null even when no row
    // matched, so only the listing shows whether a tag went.
    EXPECT_EQ(ok("delete_pii_tag", {{"profileKey", "sales db"}, {"tableName", "Customers"}, {"columnName", "EMAIL ADDRESS"}}),
              nullptr);
    EXPECT_EQ(ok("list_pii_tags", {{"profileKey", "sales db"}}).size(), first.size());
    ok("delete_pii_tag", {{"profileKey", "sales db"}, {"tableName", "Customers"}, {"columnName", "email address"}});
    EXPECT_EQ(ok("list_pii_tags", {{"profileKey", "sales db"}}).size(), first.size() - 1);

    // One incomplete tag, here the second, is enough for the scan to be refused.
    Json missing = result;
    missing["tagged_columns"][1].erase("updated_at");
    EXPECT_EQ(err("save_pii_scan", {{"scan", missing}}),
              "invalid args `scan` for command `save_pii_scan`: missing field `updated_at`");
    EXPECT_EQ(ok("save_pii_scan", {{"scan", {{"profile_key", "p"}, {"tagged_columns", Json::array()},
                                             {"total_columns_scanned", 0}}}}),
              Json::array());
}

}  // namespace
}  // namespace korvu
