#include "query_engine/local_files.hpp"
#include "query_engine/duckdb/unit_engine.hpp"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

#include "common/error_messages.hpp"
#include "common/text.hpp"
#include "query_engine/avro_table.hpp"
#include "query_engine/spreadsheet.hpp"

namespace korvu {
namespace qe {

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

namespace {

// The table function that reads `path` with the read options of `ext`.
Result<std::string> file_scan(const std::string& path, const std::string& ext) {
    std::string p = duck::quote_literal(path);
    if (ext == "csv") return fmt::format("read_csv({}, header=true, delim=',', quote='\"', sample_size=1000)", p);
    if (ext == "tsv") return fmt::format("read_csv({}, header=true, delim='\t', quote='\"', sample_size=1000)", p);
    // A .json file is as often one array (or one document) as one object per
    // line, so its layout is detected; .jsonl is one object per line by name.
    if (ext == "json") return fmt::format("read_json({}, format='auto', sample_size=1000)", p);
    if (ext == "jsonl") return fmt::format("read_json({}, format='newline_delimited', sample_size=1000)", p);
    if (ext == "parquet") return fmt::format("read_parquet({})", p);
    return fail("File type not supported by the SQL engine: " + ext);
}

}  // namespace

Result<void> register_file_view(duck::Session& session, const std::string& name, const std::string& path,
                                const std::string& ext) {
    if (!path.ends_with("." + ext))
        return fail(fmt::format("Invalid Input Error: file path '{}' does not end with the expected extension '.{}'",
                                path, ext));
    std::string scan = KORVU_TRY(file_scan(path, ext));
    KORVU_TRY_VOID(
        session.exec_internal(fmt::format("CREATE VIEW {} AS SELECT * FROM {}", duck::quote_ident(name), scan)));
    session.note_view_source(name, path);
    return {};
}

}  // namespace qe

namespace {

std::string lossy(std::string_view s) {
    if (qe::valid_utf8(s)) return std::string(s);
    std::string out;
    for (unsigned char c : s) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string("\xEF\xBF\xBD");
    return out;
}

std::string file_name_of(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path with every link and "."/".." resolved; no value when any part of it
// cannot be resolved (a dangling link, a missing file, no access).
std::optional<std::string> real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

bool inside(const std::string& real, const std::string& real_root) {
    if (real_root == "/") return true;
    return real.size() > real_root.size() && real.starts_with(real_root) && real[real_root.size()] == '/';
}

bool supported_extension(const std::string& ext) {
    for (std::string_view e : {"csv", "tsv", "json", "jsonl", "parquet", "avro", "xls", "xlsx", "xlsm", "xlsb", "ods"})
        if (ext == e) return true;
    return false;
}

struct NameParts {
    std::string stem;
    std::string ext;  //!< lower-cased; empty when there is none or it is not UTF-8
};

NameParts split_name(const std::string& path) {
    std::string name = file_name_of(path);
    auto dot = name.find_last_of('.');
    bool has_ext = dot != std::string::npos && dot != 0;
    NameParts parts{has_ext ? name.substr(0, dot) : name, has_ext ? name.substr(dot + 1) : ""};
    if (parts.stem.empty() || !qe::valid_utf8(parts.stem)) parts.stem = "unknown";
    if (!qe::valid_utf8(parts.ext)) parts.ext.clear();
    parts.ext = unicode_lower(parts.ext);
    return parts;
}

}  // namespace

Result<std::shared_ptr<LocalFilesEngine>> LocalFilesEngine::create(std::string root) {
    auto session = KORVU_TRY(duck::Session::open());
    std::shared_ptr<LocalFilesEngine> engine(new LocalFilesEngine(std::move(root), std::move(session)));
    engine->out_ = &std::cout;
    return engine;
}

Result<std::vector<std::string>> LocalFilesEngine::load_tables() {
    std::vector<std::string> names;
    warnings_.clear();
    *out_ << "\xF0\x9F\x93\x81 Scanning folder for SQL tables: " << lossy(root_) << "\n";
    auto warn = [&](std::string text) {
        *out_ << "\xE2\x9A\xA0\xEF\xB8\x8F " << text << "\n";
        warnings_.push_back(std::move(text));
    };
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return fail(msg::read_directory(lossy(root_), std::strerror(errno)));
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    // Entries are judged by where they really lead, so the root is resolved too
    // (it may itself be reached through a link).
    auto real_root = real_path(root_);
    if (!real_root) return fail(msg::read_directory(lossy(root_), std::strerror(errno)));
    while (true) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return fail(std::string(std::strerror(errno)));
            break;
        }
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = root_.ends_with('/') ? root_ + name : root_ + "/" + name;
        auto real = real_path(path);
        if (!real) continue;  // a dangling link or an entry gone since the listing: not a file
        if (!inside(*real, *real_root)) {
            // A link out of the folder would make any file of the machine a table.
            warn(fmt::format("Skipped {}: it leads outside the folder", lossy(path)));
            continue;
        }
        if (!is_regular_file(*real)) continue;  // sub-folders are not entered
        auto r = load_resolved(path, *real);
        if (r) {
            *out_ << "\xE2\x9C\x85 Loaded SQL table: " << *r << "\n";
            names.push_back(*r);
            continue;
        }
        std::string text = fmt::format("Failed to load file {}: {}", lossy(path), r.error().message());
        if (supported_extension(split_name(path).ext)) {
            warn(std::move(text));
        } else {
            // Not a data file at all: worth a line, not a warning to the user.
            *out_ << "\xE2\x9A\xA0\xEF\xB8\x8F " << text << "\n";
        }
    }
    out_->flush();
    return names;
}

Result<std::string> LocalFilesEngine::load_file(const std::string& path) {
    auto real = real_path(path);
    if (!real) {
        const int err = errno;
        return fail(fmt::format("{}: {}", lossy(path), std::strerror(err)));
    }
    auto real_root = real_path(root_);
    if (!real_root || !inside(*real, *real_root))
        return fail(fmt::format("{} leads outside the folder {}", lossy(path), lossy(root_)));
    return load_resolved(path, *real);
}

Result<std::string> LocalFilesEngine::load_resolved(const std::string& path, const std::string& real) {
    auto [stem, ext] = split_name(path);
    // DuckDB takes paths as text; a name that is not UTF-8 cannot be passed faithfully.
    if (!qe::valid_utf8(path) || !qe::valid_utf8(real)) return fail("the file name is not valid UTF-8 text");

    if (ext == "csv" || ext == "tsv" || ext == "json" || ext == "jsonl" || ext == "parquet") {
        // The listed name decides the format; the table reads the resolved file,
        // and only that exact path stays readable once the session is locked.
        if (!path.ends_with("." + ext))
            return fail(fmt::format(
                "Invalid Input Error: file path '{}' does not end with the expected extension '.{}'", path, ext));
        std::string scan = KORVU_TRY(qe::file_scan(real, ext));
        KORVU_TRY_VOID(session_->exec_internal(
            fmt::format("CREATE VIEW {} AS SELECT * FROM {}", duck::quote_ident(stem), scan)));
        session_->allow_path(real);
        session_->note_view_source(stem, real);
    } else if (ext == "avro") {
        if (!path.ends_with(".avro"))
            return fail(fmt::format("Invalid Input Error: file path '{}' does not end with the expected extension '.avro'", path));
        KORVU_TRY_VOID(qe::register_avro_table(*session_, stem, real));
    } else if (ext == "xls" || ext == "xlsx" || ext == "xlsm" || ext == "xlsb" || ext == "ods") {
        std::string csv = KORVU_TRY(convert_workbook(real));
        KORVU_TRY_VOID(qe::register_file_view(*session_, stem, csv, "csv"));
    } else {
        return fail("File type not supported by the SQL engine: " + ext);
    }
    return stem;
}

Result<std::string> LocalFilesEngine::convert_workbook(const std::string& path) {
    auto temp = qe::TempFile::create(".csv");
    if (!temp) return fail(msg::temp_file_create(temp.error().message()));
    auto rows = qe::read_first_sheet(path);
    if (!rows) {
        switch (rows.error().kind) {
            case qe::SheetError::Kind::open: return fail(msg::excel(rows.error().message));
            case qe::SheetError::Kind::no_sheets: return fail("Excel file has no sheets");
            case qe::SheetError::Kind::read: return fail("Could not read worksheet");
        }
    }
    if (auto w = qe::write_sheet_csv(*rows, temp->file()); !w) return fail(msg::csv_write(w.error().message()));
    if (std::fflush(temp->file()) != 0) return fail(msg::csv_flush(std::strerror(errno)));
    std::string csv_path = lossy(temp->path());
    session_->allow_path(csv_path);
    std::lock_guard lk(temp_mu_);
    temp_files_.push_back(std::move(*temp));
    return csv_path;
}

Result<QueryResult> LocalFilesEngine::execute_query(std::string_view sql) { return session_->run(sql); }

// A file of the folder can vanish or be spoiled after it was registered; the
// other tables are still listed, and the answer names the one left out.
Result<SchemaInfo> LocalFilesEngine::fetch_schema() {
    return session_->list_schema(nullptr, duck::Session::UnreadableTable::skip_with_warning);
}

Result<QueryResult> LocalFilesEngine::execute_query_cancellable(std::string_view sql, CancelToken& token) {
    return session_->run(sql, {}, &token);
}

Result<SchemaInfo> LocalFilesEngine::fetch_schema_cancellable(CancelToken& token) {
    return session_->list_schema(&token, duck::Session::UnreadableTable::skip_with_warning);
}

Result<SchemaInfo> LocalFilesEngine::fetch_table_names_cancellable(CancelToken& token) {
    return session_->list_table_names(&token);
}

Result<CappedResultText> LocalFilesEngine::execute_capped(std::string_view sql, const ResultCaps& caps,
                                                          CancelToken& token) {
    return session_->run_capped(sql, caps, {}, &token);
}

Result<StatementTally> LocalFilesEngine::execute_counted(std::string_view sql, CancelToken& token) {
    return session_->run_counted(sql, &token);
}

Result<std::shared_ptr<EngineTransaction>> LocalFilesEngine::begin_transaction() {
    return duck::begin_unit_engine(session_, shared_from_this(), {});
}

}  // namespace korvu
