#pragma once
// The first sheet of a workbook (xls, xlsx, xlsm, ods) as rows of cells, and the
// CSV text those rows become.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "common/result.hpp"

namespace korvu::qe {

//! Empty, error and ISO date/duration cells are std::monostate: they write as empty fields.
struct SheetCell {
    std::variant<std::monostate, long long, double, std::string, bool> value;
};
using SheetRows = std::vector<std::vector<SheetCell>>;  //!< every row has the range's full width

struct SheetError {
    enum class Kind { open, no_sheets, read } kind;
    std::string message;  //!< the reader's text for `open`
};

//! Reads the used range of the first sheet. The reader is chosen by the
//! lower-cased extension; an unknown one tries each reader in turn.
std::expected<SheetRows, SheetError> read_first_sheet(const std::string& path);

//! Shortest text that reads back as the same double, never in exponent form,
//! without a fraction for whole values.
std::string format_sheet_number(double v);

//! Writes rows as CSV (comma, double-quote quoting, LF endings).
Result<void> write_sheet_csv(const SheetRows& rows, std::FILE* out);

}  // namespace korvu::qe
