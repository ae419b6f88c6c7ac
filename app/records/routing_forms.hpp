#pragma once
// One column whose embedding route is previewed, and the preview's counts.
#include <cstdint>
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

struct RoutingPreview {
    std::uint64_t local = 0;
    std::uint64_t cloud = 0;
    std::uint64_t pii_forced_local = 0;
    std::string preference;

    static constexpr auto record_decl() {
        using records::field;
        using R = RoutingPreview;
        return records::record<R>("RoutingPreview", field("local", &R::local), field("cloud", &R::cloud),
                                  field("pii_forced_local", &R::pii_forced_local),
                                  field("preference", &R::preference));
    }
};

}  // namespace korvu
