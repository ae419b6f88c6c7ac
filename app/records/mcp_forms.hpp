#pragma once
// The argument records of the local MCP server's tools. Each is read from a
// tool call's `arguments` by the generic record reader: an object by key
// (other keys ignored, null counts as absent), an array by position, where
// optional trailing elements may be left out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records/record.hpp"

namespace korvu::records {

struct ListDatasetsArgs {
    std::optional<std::string> layer;
    std::optional<std::int64_t> limit;

    static constexpr auto record_decl() {
        using R = ListDatasetsArgs;
        return record<R>("ListDatasetsArgs", field("layer", &R::layer).defaulted(),
                         field("limit", &R::limit).defaulted());
    }
};

struct DescribeDatasetArgs {
    std::string dataset_id;

    static constexpr auto record_decl() {
        using R = DescribeDatasetArgs;
        return record<R>("DescribeDatasetArgs", field("dataset_id", &R::dataset_id));
    }
};

struct FetchEvidencePackArgs {
    std::string query;
    std::optional<Usize> max_nodes;
    std::optional<std::string> workspace_id;
    std::optional<std::vector<std::string>> tags;

    static constexpr auto record_decl() {
        using R = FetchEvidencePackArgs;
        return record<R>("FetchEvidencePackArgs", field("query", &R::query), field("max_nodes", &R::max_nodes).defaulted(),
                         field("workspace_id", &R::workspace_id).defaulted(), field("tags", &R::tags).defaulted());
    }
};

}  // namespace korvu::records
