#pragma once
// The connector catalogue: the nine provider kinds of connection profiles.
#include <string>
#include <vector>

#include "common/json.hpp"

namespace korvu {

struct ConnectorDescriptor {
    std::string id;
    std::string label;
    std::string category;
    std::string description;
    std::vector<std::string> tags;
    std::string query_language;
    bool supports_schema_introspection = true;
    bool supports_sql_generation = true;
    bool supports_window_functions = false;
    bool supports_timeseries_analysis = false;
    bool supports_forecasting = false;
    bool supports_ml_experimental = false;

    Json to_json() const;
};

//! One catalogue entry: its texts, its tags and the four capability flags that
//! differ between connectors; schema introspection and SQL generation are
//! always on.
ConnectorDescriptor new_connector_descriptor(std::string id, std::string label, std::string category,
                                             std::string description, std::vector<std::string> tags,
                                             std::string query_language, bool window_functions, bool timeseries,
                                             bool forecasting, bool ml_experimental);

//! Built afresh on every call, in catalogue order.
std::vector<ConnectorDescriptor> connector_catalog();

}  // namespace korvu
