#pragma once
// Single-record arguments of workbench commands: saving a SQL-lab query,
// resolving a materialization pointer and trying a BYOC registration sample.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu {

//! Argument `payload` of `sql_lab_save_query`.
struct SqlLabSavePayload {
    std::optional<std::int64_t> id;  //!< above 0: the saved query to overwrite; else a new one
    std::string name;
    std::vector<std::string> tags;
    std::string sql;

    static constexpr auto record_decl() {
        using records::field;
        using R = SqlLabSavePayload;
        return records::record<R>("SqlLabSavePayload", field("id", &R::id), field("name", &R::name),
                                  field("tags", &R::tags), field("sql", &R::sql));
    }
    friend bool operator==(const SqlLabSavePayload&, const SqlLabSavePayload&) = default;
};

//! Argument `request` of `resolve_materialization_pointer`.
struct MaterializationPointerRequest {
    std::string layer;  //!< as sent; the command takes "landing" or "curated" after trimming, in any case
    std::string relative_path;
    std::optional<std::string> profile_id;  //!< none: the default sink profile

    static constexpr auto record_decl() {
        using records::field;
        using R = MaterializationPointerRequest;
        return records::record<R>("MaterializationPointerRequest", field("layer", &R::layer),
                                  field("relativePath", &R::relative_path), field("profileId", &R::profile_id));
    }
    friend bool operator==(const MaterializationPointerRequest&, const MaterializationPointerRequest&) = default;
};

//! Argument `input` of `test_byoc_registration_sample`.
struct TestByocRegistrationSampleInput {
    std::string entrypoint;
    std::string input_schema_json;
    std::string output_schema_json;

    static constexpr auto record_decl() {
        using records::field;
        using R = TestByocRegistrationSampleInput;
        return records::record<R>("TestByocRegistrationSampleInput", field("entrypoint", &R::entrypoint),
                                  field("inputSchemaJson", &R::input_schema_json),
                                  field("outputSchemaJson", &R::output_schema_json));
    }
    friend bool operator==(const TestByocRegistrationSampleInput&, const TestByocRegistrationSampleInput&) = default;
};

}  // namespace korvu
