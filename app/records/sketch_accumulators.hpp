#pragma once
// The sketches that one column scan fills: for each scanned column a
// cardinality sketch and a frequency sketch, made empty before the first row
// and stored once the scan is done.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/records/column_sketch.hpp"

namespace korvu::records {

//! Heavy hitters that a scan keeps per column.
inline constexpr std::uint64_t kScanTopValues = 16;

//! A dataset column as the scan sees it: its name and type text.
struct DatasetColumn {
    std::string name;
    std::string data_type;
};

//! The pair of sketches of one scanned column; both carry the same name and
//! data type.
struct ColumnAccumulators {
    ColumnSketch sketch;
    ColumnFreq freq;
};

//! One accumulator pair per scanned name, in the order of the names. A name
//! takes the type text of the first dataset column with exactly the same bytes
//! (no case folding: the scan's name is the one the engine answered with); a
//! name no column matches gets no data type.
std::vector<ColumnAccumulators> new_column_accumulators(std::span<const std::string> scanned,
                                                        std::span<const DatasetColumn> columns);

}  // namespace korvu::records
