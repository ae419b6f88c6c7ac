/*
 * Turns the profile records into JSON by handing each to the shared encoder, so the field lists in
 * their declarations decide the output.
 */
#include "app/records/forms_profile.hpp"

#include "app/records/json_writer.hpp"

namespace korvu::records {

std::string serialize_data_profile_pretty(const DataProfile& profile) { return to_json_text_pretty(encode(profile)); }
std::string serialize_insight_catalog_pretty(const InsightCatalog& catalog) {
    return to_json_text_pretty(encode(catalog));
}
Json to_value_column_profile(const ColumnProfile& column) { return encode(column); }

}  // namespace korvu::records
