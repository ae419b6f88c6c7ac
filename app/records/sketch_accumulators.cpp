/*
 * Pairs each scanned name with its dataset column by a linear, byte-exact search and starts both
 * sketches from the result.
 */
#include "app/records/sketch_accumulators.hpp"

#include <algorithm>
#include <optional>

namespace korvu::records {

std::vector<ColumnAccumulators> new_column_accumulators(std::span<const std::string> scanned,
                                                        std::span<const DatasetColumn> columns) {
    std::vector<ColumnAccumulators> out;
    out.reserve(scanned.size());
    // A name scanned twice gets two separate pairs, so out[i] belongs to scanned[i] in every case,
    // matched or not.
    for (const auto& name : scanned) {
        std::optional<std::string> data_type;
        auto match = std::find_if(columns.begin(), columns.end(), [&](const DatasetColumn& c) { return c.name == name; });
        if (match != columns.end()) data_type = match->data_type;
        out.push_back(ColumnAccumulators{new_column_sketch(name, data_type),
                                         new_column_freq_sketch(name, data_type, kScanTopValues)});
    }
    return out;
}

}  // namespace korvu::records
