/*
 * Turns the first sheet of a workbook file into a rectangle of typed cells, and such a rectangle
 * into CSV text. Each format has its own reader, which walks the file and puts cells by zero-based
 * position into a CellGrid; the grid then cuts the result to the box around the cells that hold a
 * value. The two zip formats are read as XML parts through Zip, the older binary one through
 * FreeXL. The kind of error a reader returns also steers control: for an unknown extension, an
 * open error means that the next reader is tried, while other kinds end the search.
 */
#include "query_engine/spreadsheet.hpp"

#include <freexl.h>
#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

namespace korvu::qe {
namespace {

using SheetResult = std::expected<SheetRows, SheetError>;

std::unexpected<SheetError> open_error(std::string m) { return std::unexpected(SheetError{SheetError::Kind::open, std::move(m)}); }
std::unexpected<SheetError> read_error() { return std::unexpected(SheetError{SheetError::Kind::read, {}}); }
std::unexpected<SheetError> no_sheets() { return std::unexpected(SheetError{SheetError::Kind::no_sheets, {}}); }

// The dot must come after the last slash, so "/data.v2/book" has no extension although its
// directory has a dot.
std::string lower_ext(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Non-empty cells by position; the used range is their bounding box.
struct CellGrid {
    std::map<std::pair<std::size_t, std::size_t>, SheetCell> cells;
    void put(std::size_t r, std::size_t c, SheetCell v) {
        // Blank cells are dropped here, so a cell that has only formatting does not widen the used
        // range. An empty string is a value and does count. A second value at the same position
        // replaces the first.
        if (!std::holds_alternative<std::monostate>(v.value)) cells[{r, c}] = std::move(v);
    }
    // Positions are shifted so that the box starts at 0,0: cells at (2,1) and (4,3) give 3 rows of
    // 3 cells, with the first at [0][0]. Blank rows and columns before the data vanish, those
    // inside it stay.
    SheetRows rows() const {
        // Without this return the untouched bounds would wrap around: 0 - SIZE_MAX + 1 is 2,
        // giving a 2 by 2 sheet of blanks.
        if (cells.empty()) return {};
        std::size_t r0 = SIZE_MAX, r1 = 0, c0 = SIZE_MAX, c1 = 0;
        for (auto& [pos, _] : cells) {
            r0 = std::min(r0, pos.first);
            r1 = std::max(r1, pos.first);
            c0 = std::min(c0, pos.second);
            c1 = std::max(c1, pos.second);
        }
        SheetRows out(r1 - r0 + 1, std::vector<SheetCell>(c1 - c0 + 1));
        for (auto& [pos, v] : cells) out[pos.first - r0][pos.second - c0] = v;
        return out;
    }
};

// ---- xlsx / xlsm: Office Open XML inside a zip ----

struct Zip {
    zip_t* z = nullptr;
    ~Zip() {
        // The archive is only read, so it is closed without writing anything back. The pointer is
        // null when zip_open failed.
        if (z) zip_discard(z);
    }
    // Loads a whole entry into memory. A missing entry and an unreadable one both give nullopt,
    // and the caller decides whether that is fatal.
    std::optional<std::string> read(const std::string& name) {
        zip_stat_t st;
        if (zip_stat(z, name.c_str(), 0, &st) != 0) return std::nullopt;
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        if (!f) return std::nullopt;
        std::string data(st.size, '\0');
        zip_int64_t n = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // A short read counts as a failure, so that cut-off XML does not reach the parser.
        if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
        return data;
    }
};

// Joins the text elements at any depth, because formatted text is split into runs: "Hel" and "lo"
// become "Hello". Matching on the local name works whatever namespace prefix the file uses.
std::string element_text(const pugi::xml_node& n) {
    std::string out;
    for (auto t : n.select_nodes(".//*[local-name()='t']")) {
        // Phonetic runs (rPh) are reading aids, not cell text.
        if (std::string(t.node().parent().name()).ends_with("rPh")) continue;
        out += t.node().child_value();
    }
    return out;
}

// "BC12" -> (11, 54)
bool parse_ref(const char* ref, std::size_t& row, std::size_t& col) {
    // Column letters are base-26 digits that run from A = 1, with no zero: BC is 2 * 26 + 3 = 55,
    // which is index 54.
    std::size_t c = 0, r = 0;
    const char* p = ref;
    while (*p >= 'A' && *p <= 'Z') c = c * 26 + static_cast<std::size_t>(*p++ - 'A' + 1);
    while (*p >= '0' && *p <= '9') r = r * 10 + static_cast<std::size_t>(*p++ - '0');
    // Both parts are required and nothing may follow them, so "B", "12" and "$B$12" are refused.
    // The outputs are written only on success.
    if (c == 0 || r == 0 || *p) return false;
    row = r - 1;
    col = c - 1;
    return true;
}

// Follows the chain of parts: the workbook names the first sheet's relationship id, the
// relationships map that id to a file, and text cells in that file index the shared strings.
SheetResult read_xlsx(const std::string& path) {
    Zip zip;
    int err = 0;
    zip.z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!zip.z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        // The message is copied before zip_error_fini, which releases the memory it may live in.
        std::string m = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return open_error("Zip error: " + m);
    }
    auto wb_text = zip.read("xl/workbook.xml");
    // An OpenDocument file is a zip too and gets this far. Reporting an open error lets
    // read_first_sheet go on to the next reader.
    if (!wb_text) return open_error("Zip error: xl/workbook.xml not found");
    pugi::xml_document wb;
    if (!wb.load_buffer(wb_text->data(), wb_text->size())) return open_error("Xml error: workbook.xml does not parse");
    auto sheets = wb.select_nodes("//*[local-name()='sheets']/*[local-name()='sheet']");
    if (sheets.empty()) return no_sheets();
    std::string rid;
    // The prefix of the relationship id is the file's own choice, so any attribute ending in ":id"
    // is accepted. The unprefixed sheetId does not match.
    for (auto a : sheets.first().node().attributes())
        if (std::string(a.name()).ends_with(":id")) rid = a.value();

    std::string target;
    if (auto rels_text = zip.read("xl/_rels/workbook.xml.rels")) {
        pugi::xml_document rels;
        if (rels.load_buffer(rels_text->data(), rels_text->size()))
            for (auto r : rels.select_nodes("//*[local-name()='Relationship']"))
                if (rid == r.node().attribute("Id").value()) target = r.node().attribute("Target").value();
    }
    if (target.empty()) return read_error();
    // A leading slash means the archive root, and entry names carry no such slash. Other targets
    // are relative to xl/, so "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    target = target.starts_with('/') ? target.substr(1) : "xl/" + target;

    // Cells refer to these strings by position, so an item without text must still take its place.
    // The part may be absent; a cell that then points into it is a read error.
    std::vector<std::string> shared;
    if (auto sst_text = zip.read("xl/sharedStrings.xml")) {
        pugi::xml_document sst;
        if (sst.load_buffer(sst_text->data(), sst_text->size()))
            for (auto si : sst.select_nodes("//*[local-name()='si']")) shared.push_back(element_text(si.node()));
    }

    auto sheet_text = zip.read(target);
    if (!sheet_text) return read_error();
    pugi::xml_document sheet;
    if (!sheet.load_buffer(sheet_text->data(), sheet_text->size())) return read_error();
    CellGrid grid;
    // Rows and cells may leave out their reference. They then follow directly after the one
    // before, which next_row and next_col keep track of.
    std::size_t next_row = 0;
    for (auto row_x : sheet.select_nodes("//*[local-name()='sheetData']/*[local-name()='row']")) {
        auto row = row_x.node();
        std::size_t r = next_row;
        // Row numbers in the file start at 1. Raising the value to at least 1 keeps a zero or
        // unreadable number from wrapping below index 0.
        if (auto a = row.attribute("r")) r = static_cast<std::size_t>(std::max(1ll, std::atoll(a.value()))) - 1;
        next_row = r + 1;
        std::size_t next_col = 0;
        for (auto c : row.children()) {
            if (std::string(c.name()).ends_with("c") == false) continue;
            // A cell's own reference overrides both the row's index and the running column.
            std::size_t rr = r, cc = next_col;
            if (auto ref = c.attribute("r")) {
                if (!parse_ref(ref.value(), rr, cc)) return read_error();
            }
            next_col = cc + 1;
            std::string t = c.attribute("t").value();
            // Only the stored value is read, so a formula cell yields its last saved result.
            pugi::xml_node v;
            for (auto ch : c.children())
                if (std::string(ch.name()).ends_with("v")) v = ch;
            SheetCell cell;
            // Inline text sits in the cell's own text elements and not in a value element, so this
            // case must come before the test for a missing value.
            if (t == "inlineStr") {
                cell.value = element_text(c);
            } else if (!v) {
                // no value: empty
            } else if (t == "s") {
                // A negative index turns into a huge unsigned number and is caught by the same
                // bounds check.
                std::size_t idx = static_cast<std::size_t>(std::atoll(v.child_value()));
                if (idx >= shared.size()) return read_error();
                cell.value = shared[idx];
            } else if (t == "str") {
                cell.value = std::string(v.child_value());
            } else if (t == "b") {
                cell.value = std::string(v.child_value()) == "1";
            } else if (t == "e" || t == "d") {
                // errors and ISO date texts write as empty fields
            } else {
                const char* s = v.child_value();
                double d = 0;
                // from_chars ignores the process locale, so the decimal point is read as a point
                // everywhere.
                auto res = std::from_chars(s, s + std::strlen(s), d);
                if (res.ec != std::errc()) return read_error();
                cell.value = d;
            }
            grid.put(rr, cc, std::move(cell));
        }
    }
    return grid.rows();
}

// ---- ods: OpenDocument spreadsheet ----

constexpr std::size_t kMaxRepeat = 100000;  // bounds the blank runs files use to pad to the sheet's end

// Blanks, tabs and line breaks are stored as elements of their own: a text:s with a count of 3
// becomes three spaces. Other elements, such as spans and links, are entered for the text inside
// them.
void ods_text(const pugi::xml_node& n, std::string& out) {
    for (auto ch : n.children()) {
        if (ch.type() == pugi::node_pcdata) out += ch.value();
        else if (std::string(ch.name()) == "text:s") out.append(std::max(1, ch.attribute("text:c").as_int(1)), ' ');
        else if (std::string(ch.name()) == "text:tab") out += '\t';
        else if (std::string(ch.name()) == "text:line-break") out += '\n';
        else ods_text(ch, out);
    }
}

// Numbers and booleans come from the attributes, not from the displayed text, so rounding and
// currency signs in the display have no effect. Paragraphs of a text cell are joined with a line
// feed.
SheetCell ods_cell(const pugi::xml_node& c) {
    SheetCell cell;
    std::string type = c.attribute("office:value-type").value();
    if (type == "float" || type == "percentage" || type == "currency") {
        cell.value = c.attribute("office:value").as_double();
    } else if (type == "boolean") {
        cell.value = std::string(c.attribute("office:boolean-value").value()) == "true";
    } else if (type == "string") {
        std::string text;
        bool first = true;
        for (auto p : c.children("text:p")) {
            if (!first) text += '\n';
            first = false;
            ods_text(p, text);
        }
        cell.value = text;
    }
    // date and time cells hold ISO 8601 texts: empty fields
    return cell;
}

// The row position is shared by reference, so rows inside nested groups and header blocks go on
// counting where the outer level stopped.
void ods_rows(const pugi::xml_node& parent, CellGrid& grid, std::size_t& r) {
    for (auto row : parent.children()) {
        std::string name = row.name();
        if (name == "table:table-header-rows" || name == "table:table-row-group" || name == "table:table-rows") {
            ods_rows(row, grid, r);
            continue;
        }
        if (name != "table:table-row") continue;
        // A count of zero or less is taken as 1, so every row moves the position forward.
        std::size_t reps = std::max(1, row.attribute("table:number-rows-repeated").as_int(1));
        std::vector<std::pair<std::size_t, SheetCell>> cells;
        std::size_t col = 0;
        for (auto c : row.children()) {
            std::string cn = c.name();
            // Cells covered by a merged neighbour still take up a column; skipping them would
            // shift the rest of the row to the left.
            if (cn != "table:table-cell" && cn != "table:covered-table-cell") continue;
            std::size_t creps = std::max(1, c.attribute("table:number-columns-repeated").as_int(1));
            SheetCell v = ods_cell(c);
            if (std::holds_alternative<std::monostate>(v.value)) {
                // A run of blanks moves the column without storing anything, so padding to the
                // sheet's edge costs nothing.
                col += creps;
                continue;
            }
            // A value at column 2 with a repeat count of 3 fills columns 2, 3 and 4.
            for (std::size_t j = 0; j < std::min(creps, kMaxRepeat); ++j) cells.emplace_back(col++, v);
        }
        // Runs of blank rows only advance the position.
        if (cells.empty()) {
            r += reps;
            continue;
        }
        // The row's cells are collected once and then put for each repetition, with r ending on
        // the row after the last one.
        for (std::size_t k = 0; k < std::min(reps, kMaxRepeat); ++k, ++r)
            for (auto& [cc, v] : cells) grid.put(r, cc, v);
    }
}

SheetResult read_ods(const std::string& path) {
    Zip zip;
    int err = 0;
    zip.z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!zip.z) return open_error("Zip error: cannot open the OpenDocument file");
    auto content = zip.read("content.xml");
    if (!content) return open_error("Zip error: content.xml not found");
    pugi::xml_document doc;
    if (!doc.load_buffer(content->data(), content->size())) return open_error("Xml error: content.xml does not parse");
    auto table = doc.select_node("//*[local-name()='spreadsheet']/*[local-name()='table']").node();
    if (!table) return no_sheets();
    CellGrid grid;
    std::size_t r = 0;
    ods_rows(table, grid, r);
    return grid.rows();
}

// ---- xls: BIFF through FreeXL ----

long days_from_civil(long y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day falls at its end.
    y -= m <= 2;
    // Eras are blocks of 400 years, or 146097 days. Subtracting 399 first makes the division round
    // down for negative years as well.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The constant shifts day 0 to 1970-01-01. The caller subtracts two results, so the choice of
    // origin cancels out.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// FreeXL hands dates back as text; the workbook stored a serial number of days
// since 1899-12-30 with the time of day as the fraction.
SheetCell xls_serial(const char* text, int type) {
    // Parts that the text lacks stay zero: a date alone means midnight, and a time alone has no
    // days. Thus "1900-01-01 12:00:00" gives 2.5 and "06:00:00" gives 0.25. Text that does not
    // match yields an empty cell.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    double serial = 0;
    if (type == FREEXL_CELL_TIME) {
        if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) < 2) return {};
    } else {
        if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3) return {};
        serial = static_cast<double>(days_from_civil(y, mo, d) - days_from_civil(1899, 12, 30));
    }
    serial += (h * 3600 + mi * 60 + s) / 86400.0;
    return SheetCell{serial};
}

SheetResult read_xls(const std::string& path) {
    const void* handle = nullptr;
    int rc = freexl_open(path.c_str(), &handle);
    if (rc != FREEXL_OK) {
        // The closer below exists only once opening has succeeded, so a handle left by a failed
        // open is released here.
        if (handle) freexl_close(handle);
        return open_error("Xls error: cannot open the workbook (FreeXL code " + std::to_string(rc) + ")");
    }
    struct Closer {
        const void* h;
        ~Closer() { freexl_close(h); }
    } closer{handle};
    unsigned int count = 0;
    if (freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK || count == 0) return no_sheets();
    // The dimensions and cell values below are those of the selected sheet, so this has to come
    // first.
    if (freexl_select_active_worksheet(handle, 0) != FREEXL_OK) return read_error();
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_worksheet_dimensions(handle, &rows, &cols) != FREEXL_OK) return read_error();
    CellGrid grid;
    for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
            FreeXL_CellValue v;
            if (freexl_get_cell_value(handle, r, c, &v) != FREEXL_OK) return read_error();
            SheetCell cell;
            switch (v.type) {
                case FREEXL_CELL_INT: cell.value = static_cast<long long>(v.value.int_value); break;
                case FREEXL_CELL_DOUBLE: cell.value = v.value.double_value; break;
                case FREEXL_CELL_TEXT:
                // The text is copied into the cell because the rows outlive the handle, which is
                // closed on return.
                case FREEXL_CELL_SST_TEXT: cell.value = std::string(v.value.text_value ? v.value.text_value : ""); break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME: cell = xls_serial(v.value.text_value ? v.value.text_value : "", v.type); break;
                // Other types leave the cell blank, and the grid then drops it.
                default: break;
            }
            grid.put(r, c, std::move(cell));
        }
    }
    return grid.rows();
}

}  // namespace

std::expected<SheetRows, SheetError> read_first_sheet(const std::string& path) {
    std::string ext = lower_ext(path);
    // A known extension commits to its reader: if that one fails, its error is returned and no
    // other reader is tried.
    if (ext == "xlsx" || ext == "xlsm") return read_xlsx(path);
    if (ext == "ods") return read_ods(path);
    if (ext == "xls") return read_xls(path);
    if (ext == "xlsb") return open_error("xlsb workbooks (binary Excel) are not supported; save the workbook as xlsx");
    // Unknown extension: try each reader in turn; the first that opens the file wins.
    for (auto reader : {read_xlsx, read_ods, read_xls}) {
        auto r = reader(path);
        // Any outcome but an open error means that the reader recognised the file, so its rows or
        // its more exact error are returned.
        if (r || r.error().kind != SheetError::Kind::open) return r;
    }
    return open_error("the file is not a workbook that can be read");
}

std::string format_sheet_number(double v) {
    // The longest fixed form of a double, a tiny negative one with all its digits, takes under 330
    // characters.
    char buf[512];
    // Fixed format without a precision gives 3.0 as "3", 0.1 as "0.1" and 1e21 as a 1 with 21
    // zeros.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return std::to_string(v);
    return std::string(buf, res.ptr);
}

// The stream is neither flushed nor closed here; both stay with the caller.
Result<void> write_sheet_csv(const SheetRows& rows, std::FILE* out) {
    std::string line;
    for (const auto& row : rows) {
        line.clear();
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) line += ',';
            std::string field;
            const auto& v = row[i].value;
            // A blank cell matches none of these cases and leaves the field empty, so its comma
            // still holds the column's place.
            if (auto p = std::get_if<long long>(&v)) field = std::to_string(*p);
            else if (auto d = std::get_if<double>(&v)) field = format_sheet_number(*d);
            else if (auto s = std::get_if<std::string>(&v)) field = *s;
            else if (auto b = std::get_if<bool>(&v)) field = *b ? "true" : "false";
            // Only fields that would break the format are quoted, with inner quotes doubled: say
            // "hi" is written as "say ""hi""".
            if (field.find_first_of(",\"\r\n") != std::string::npos) {
                std::string q = "\"";
                for (char c : field) {
                    if (c == '"') q += '"';
                    q += c;
                }
                field = q + "\"";
            }
            line += field;
        }
        line += '\n';
        // Each row goes out in one write, and a short count stops at that row. Rows written before
        // it stay in the output.
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) return fail(std::string(std::strerror(errno)));
    }
    return {};
}

}  // namespace korvu::qe
