// The name rules of the PII scan. Tests are plain substring or whole-name
// comparisons on purpose: "company" holding "pan" is tagged as a card number,
// because a missed card column costs more than a reviewed false alarm.
#include "app/governance/pii_classify.hpp"

#include <algorithm>
#include <chrono>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu::governance {

namespace {

// One met rule. The views point at string literals, so a hint can be copied and sorted freely
// without owning text.
struct Hint {
    std::string_view signal;
    double confidence;
    std::string_view pii_class;
};

// Comparison is by exact bytes, so the name must be lower-cased beforehand, as
// classify_pii_columns does.
bool contains_any(std::string_view name, std::initializer_list<std::string_view> parts) {
    return std::ranges::any_of(parts, [&](std::string_view p) { return name.find(p) != std::string_view::npos; });
}

bool contains(std::string_view name, std::string_view part) { return name.find(part) != std::string_view::npos; }

// The rules in their fixed order; equal confidences keep this order.
std::vector<Hint> hints_for(std::string_view n) {
    // Each rule adds at most one hint however many of its parts match, and a name may meet several
    // rules: "email_address" yields EMAIL at 0.95 and ADDRESS at 0.85.
    std::vector<Hint> out;
    if (contains_any(n, {"email", "e_mail"})) out.push_back({"name:email", 0.95, "EMAIL"});
    if (contains_any(n, {"phone", "mobile", "cell_num", "tel", "contact_num"}))
        out.push_back({"name:phone", 0.9, "PHONE"});
    // "sin" and "num" may stand anywhere in the name and in either order, so "sin_number" matches
    // and so does "business_number".
    if (n == "ssn" || contains_any(n, {"social_security", "tax_id"}) || (contains(n, "sin") && contains(n, "num")))
        out.push_back({"name:ssn", 0.95, "SSN"});
    // "nic" must be the whole name, otherwise "clinic" would match; "nid" is looked for anywhere.
    if (contains_any(n, {"passport", "national_id", "nid"}) || n == "nic" || contains_any(n, {"id_number", "id_num"}))
        out.push_back({"name:national_id", 0.88, "NATIONAL_ID"});
    // The suffix test needs the underscore: "file_name" is tagged while "username" is not. The
    // listed parts also catch names that go on after them, such as "first_name_kana".
    if (n == "name" || n == "full_name" || n.ends_with("_name") ||
        contains_any(n, {"first_name", "last_name", "surname", "given_name", "family_name"}))
        out.push_back({"name:person_name", 0.8, "NAME"});
    if (contains_any(n, {"dob", "date_of_birth", "birth_date", "birthdate"})) out.push_back({"name:dob", 0.92, "DATE_OF_BIRTH"});
    if (contains(n, "address") || n == "street" || contains_any(n, {"zip_code", "postal_code", "postcode"}))
        out.push_back({"name:address", 0.85, "ADDRESS"});
    if (contains_any(n, {"credit_card", "card_number", "cc_num", "pan"}))
        out.push_back({"name:credit_card", 0.93, "CREDIT_CARD"});
    // The bare "ip" is compared as a whole name because the two letters also occur in words such
    // as "description".
    if (contains(n, "ip_address") || n == "ip" || contains_any(n, {"client_ip", "remote_addr"}))
        out.push_back({"name:ip_address", 0.88, "IP_ADDRESS"});
    // The front hint becomes the column's class, so the sort has to be stable: EMAIL and SSN share
    // 0.95, NATIONAL_ID and IP_ADDRESS share 0.88, and in a tie the rule listed earlier wins.
    std::ranges::stable_sort(out, [](const Hint& a, const Hint& b) { return a.confidence > b.confidence; });
    return out;
}

std::string utc_now_text() {
    // Flooring to whole seconds keeps a fraction out of the formatted seconds.
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                       std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string underscored(std::string_view text) {
    std::string out(text);
    std::ranges::replace(out, ' ', '_');
    return out;
}

}  // namespace

// Walks tables and then columns, skipping malformed items one by one instead of failing the scan.
// A listing that is not usable at all returns early with only the profile key filled in.
PiiScanResult classify_pii_columns(std::string_view profile_key, std::string_view schema_json) {
    PiiScanResult result;
    result.profile_key = std::string(profile_key);
    auto schema = parse_outside_json(schema_json);
    if (!schema || !schema->is_object()) return result;
    auto tables = schema->find("tables");
    if (tables == schema->end() || !tables->is_array()) return result;
    std::uint64_t scanned = 0;
    for (const auto& table : *tables) {
        if (!table.is_object()) continue;
        auto name = table.find("name");
        if (name == table.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
        const std::string& table_name = name->get_ref<const std::string&>();
        auto columns = table.find("columns");
        if (columns == table.end() || !columns->is_array()) continue;
        for (const auto& column : *columns) {
            // Counted before the name is looked at, so items without a usable name and columns
            // without a tag are part of the total.
            ++scanned;
            std::string column_name;
            if (column.is_object())
                if (auto c = column.find("name"); c != column.end() && c->is_string())
                    column_name = unicode_lower(c->get_ref<const std::string&>());
            if (column_name.empty()) continue;
            const auto hints = hints_for(column_name);
            if (hints.empty()) continue;
            PiiColumnTag tag;
            // The id is built from names alone, so scanning the same schema again gives the same
            // ids. Only spaces are replaced and the table keeps its case: profile "my db", table
            // "User Data" and column "email" give "pii_my_db_User_Data_email".
            tag.tag_id = "pii_" + underscored(profile_key) + "_" + underscored(table_name) + "_" + underscored(column_name);
            tag.profile_key = result.profile_key;
            tag.table_name = table_name;
            tag.column_name = column_name;
            tag.pii_class = std::string(hints.front().pii_class);
            // Every met rule is listed, strongest first, while class and confidence come from the
            // first alone: "ip_address" gives "name:ip_address, name:address" with class
            // IP_ADDRESS and 0.88.
            for (const auto& h : hints) {
                if (!tag.signals.empty()) tag.signals += ", ";
                tag.signals += h.signal;
            }
            tag.confidence = hints.front().confidence;
            tag.created_at = utc_now_text();
            tag.updated_at = utc_now_text();
            result.tagged_columns.push_back(std::move(tag));
        }
    }
    result.total_columns_scanned = records::Usize{scanned};
    return result;
}

}  // namespace korvu::governance
