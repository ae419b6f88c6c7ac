/*
 * Fills a semantic layer from the YAML files of three folders. `load_semantic_layer` runs
 * `load_kind` once per folder; that has `load_yaml_dir` list the folder, read each item file whole
 * and parse it, then files the records in a map under their own names. Failures travel back as
 * values: the first one ends the load, and the records gathered so far are dropped.
 */
#include "workspace_index/loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/platform/logging.hpp"
#include "common/json.hpp"

namespace korvu::index {

namespace fs = std::filesystem;

namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

IndexLoadError io_error(const fs::path& path, std::string source) {
    return IndexLoadError{IndexLoadError::Io{path, std::move(source)}};
}

//! Reads the whole item file. Only a regular file is read: the open does not
//! wait for a writer (a FIFO or device behind the name fails instead of
//! blocking), and a file above the size bound is refused before any read.
IndexResult<std::string> read_item_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, O_CLOEXEC keeps the descriptor out of
    // programs this process executes, and O_NOCTTY stops a terminal from becoming the controlling
    // one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::unexpected(io_error(path, os_error(errno)));
    // Closes the descriptor on every return below. The deleter works through a pointer to `fd`, so
    // `fd` must be declared first and stay unchanged.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat st {};
    // Examines the open descriptor, not the path, so type and size belong to the file that is read
    // even if the name is replaced meanwhile.
    if (::fstat(fd, &st) != 0) return std::unexpected(io_error(path, os_error(errno)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(io_error(path, "not a regular file"));
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxItemFileBytes)
        return std::unexpected(io_error(path, fmt::format("file is larger than {} bytes", kMaxItemFileBytes)));
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error(path, os_error(errno)));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The file may grow while it is read; the bound holds for what is read.
        if (text.size() > kMaxItemFileBytes)
            return std::unexpected(io_error(path, fmt::format("file is larger than {} bytes", kMaxItemFileBytes)));
    }
    // Checked on the whole text, because a multi-byte character may be split between two reads.
    if (!utf8_well_formed(text)) return std::unexpected(io_error(path, "stream did not contain valid UTF-8"));
    return text;
}

//! The extension of a file name: the text after its last dot, none when the
//! name has no dot or only a leading one.
std::optional<std::string_view> extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

// `a.yaml` and `a.b.yml` pass; `a.YAML`, `.a.yaml` and `yaml` do not.
bool is_item_file_name(std::string_view name) {
    if (utf8_well_formed(name) && !name.empty() && name.front() == '.') return false;
    auto ext = extension_of(name);
    if (!ext || !utf8_well_formed(*ext)) return false;
    return *ext == "yaml" || *ext == "yml";
}

// What `load_kind` needs to know per record type. The general form has no body, so a type without
// a specialization fails to compile.
template <class T>
struct Kind;
template <>
struct Kind<Entity> {
    static constexpr std::string_view name = "entity";
    static constexpr std::string_view warning = "filename does not match entity name field; using YAML name as canonical";
    static YamlRead<Entity> read(std::string_view text) { return read_entity_yaml(text); }
};
template <>
struct Kind<Metric> {
    static constexpr std::string_view name = "metric";
    static constexpr std::string_view warning = "filename does not match metric name field; using YAML name as canonical";
    static YamlRead<Metric> read(std::string_view text) { return read_metric_yaml(text); }
};
template <>
struct Kind<SemanticDimension> {
    static constexpr std::string_view name = "dimension";
    static constexpr std::string_view warning =
        "filename does not match dimension name field; using YAML name as canonical";
    static YamlRead<SemanticDimension> read(std::string_view text) { return read_dimension_yaml(text); }
};

template <class T>
std::optional<IndexLoadError> load_kind(const fs::path& dir, std::map<std::string, T>& into) {
    auto items = load_yaml_dir<T>(dir, ItemReader<T>(&Kind<T>::read));
    if (!items) return std::move(items.error());
    for (auto& [path, item] : *items) {
        // Must come before the insert: `emplace` on a taken key would keep the earlier record and
        // report nothing here.
        if (into.contains(item.name)) {
            return IndexLoadError{IndexLoadError::Duplicate{std::string(Kind<T>::name), item.name, fs::path("<earlier>"), path}};
        }
        if (file_stem_mismatch(path, item.name)) {
            KORVU_LOG_WARN(kLoaderLogTarget, "{} file=\"{}\" {}=\"{}\"", Kind<T>::warning, display_path(path),
                           Kind<T>::name, item.name);
        }
        std::string key = item.name;
        into.emplace(std::move(key), std::move(item));
    }
    return std::nullopt;
}

}  // namespace

template <class T>
IndexResult<std::vector<std::pair<fs::path, T>>> load_yaml_dir(const fs::path& dir, const ItemReader<T>& read) {
    std::vector<std::pair<fs::path, T>> out;
    struct stat st {};
    // Any failure of `stat` counts as no folder, but a path that exists and cannot be opened as a
    // directory, such as a regular file, is an error below.
    if (::stat(dir.c_str(), &st) != 0) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing) return std::unexpected(io_error(dir, os_error(errno)));
    for (;;) {
        // `readdir` returns null both at the end and on failure, and only a failure sets `errno`;
        // the calls in the loop body may leave a value there, so it is cleared every round.
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(io_error(dir, os_error(errno)));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path path = dir / fs::path(std::string(name));
        struct stat item {};
        // `stat` follows links, so a link to a folder is skipped too. A failed `stat` does not
        // skip: a dangling link named `a.yaml` goes on to `read_item_file`, whose open error ends
        // the load.
        if (::stat(path.c_str(), &item) == 0 && S_ISDIR(item.st_mode)) continue;
        if (!is_item_file_name(name)) continue;
        auto text = read_item_file(path);
        if (!text) return std::unexpected(std::move(text.error()));
        auto record = read(*text);
        if (!record) return std::unexpected(IndexLoadError{IndexLoadError::Yaml{path, std::move(record.error().message)}});
        out.emplace_back(path, std::move(*record));
    }
    return out;
}

// The template is defined in this file, so other files can link only against the types
// instantiated here.
template IndexResult<std::vector<std::pair<fs::path, Entity>>> load_yaml_dir(const fs::path&, const ItemReader<Entity>&);
template IndexResult<std::vector<std::pair<fs::path, Metric>>> load_yaml_dir(const fs::path&, const ItemReader<Metric>&);
template IndexResult<std::vector<std::pair<fs::path, SemanticDimension>>> load_yaml_dir(
    const fs::path&, const ItemReader<SemanticDimension>&);

// `orders.v2.yaml` has the stem `orders.v2`; `.yaml` is its own stem, as its only dot comes first.
// A stem that is not valid UTF-8 is left empty and so differs from any non-empty name.
std::optional<std::pair<std::string, std::string>> file_stem_mismatch(const fs::path& path, std::string_view name) {
    std::string stem;
    const std::string file = path.filename().native();
    if (!file.empty() && file != "." ) {
        std::size_t dot = file.rfind('.');
        std::string_view s = (file == ".." || dot == std::string::npos || dot == 0) ? std::string_view(file)
                                                                                   : std::string_view(file).substr(0, dot);
        if (utf8_well_formed(s)) stem = std::string(s);
    }
    if (stem == name) return std::nullopt;
    return std::pair{std::move(stem), std::string(name)};
}

IndexResult<SemanticLayer> load_semantic_layer(const fs::path& root) {
    const fs::path semantic = root / "semantic";
    SemanticLayer layer;
    struct stat st {};
    if (::stat(semantic.c_str(), &st) != 0) return layer;
    if (!S_ISDIR(st.st_mode)) return std::unexpected(IndexLoadError{IndexLoadError::NotADirectory{semantic}});
    // The order decides which failure is reported when several folders have one. Each kind has its
    // own map, so an entity and a metric may share a name.
    if (auto e = load_kind(semantic / "entities", layer.entities)) return std::unexpected(std::move(*e));
    if (auto e = load_kind(semantic / "metrics", layer.metrics)) return std::unexpected(std::move(*e));
    if (auto e = load_kind(semantic / "dimensions", layer.dimensions)) return std::unexpected(std::move(*e));
    return layer;
}

}  // namespace korvu::index
