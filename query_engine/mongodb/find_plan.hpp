#pragma once
// The SQL subset the MongoDB engine understands, turned into one find: a plain
// SELECT over one collection, named fields or a star, at most one equality in
// WHERE, and a LIMIT.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace korvu::mongo {

struct ProjectionField {
    std::string label;  //!< the result column
    std::string field;  //!< the top-level document key read
    bool operator==(const ProjectionField&) const = default;
};

using FilterValue = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string>;

struct FindPlan {
    std::string collection;
    std::vector<ProjectionField> fields;
    bool select_all = false;
    std::optional<std::pair<std::string, FilterValue>> filter;  //!< none: the empty filter
    std::int64_t limit = 100;  //!< 1 to 10,000
};

inline constexpr std::int64_t kDefaultLimit = 100;
inline constexpr std::int64_t kMaxLimit = 10'000;

//! The plan of `sql`, or the first refusal ("Empty SQL", "Only SELECT is
//! supported for MongoDB", ...); nothing reaches a server before this succeeds.
Result<FindPlan> plan_find(std::string_view sql);

}  // namespace korvu::mongo
