#pragma once
// The registration sample of a bring-your-own-code script as the page's
// registration form sends it for a check.
#include <string>

#include "app/records/record.hpp"

namespace korvu {

//! Argument `input` of `test_byoc_registration_sample`; the three texts may
//! also come as an array in this order.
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
};

}  // namespace korvu
