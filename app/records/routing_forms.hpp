#pragma once
// One column whose embedding route is previewed.
#include <string>

#include "app/records/record.hpp"

namespace korvu {

struct PiiTagInput {
    std::string table_name;
    std::string column_name;

    static constexpr auto record_decl() {
        using records::field;
        using R = PiiTagInput;
        return records::record<R>("PiiTagInput", field("table_name", &R::table_name),
                                  field("column_name", &R::column_name));
    }
};

}  // namespace korvu
