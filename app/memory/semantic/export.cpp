// The one-time YAML export of the stored semantic layer.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "app/memory/kb_time.hpp"
#include "app/memory/semantic/layer.hpp"
#include "app/memory/semantic/export.hpp"
#include "app/platform/logging.hpp"
#include "app/records/semantic_model.hpp"
#include "common/error_messages.hpp"
#include "common/json.hpp"
#include "common/text.hpp"

namespace korvu {

namespace fs = std::filesystem;

namespace {

// Writes the stored semantic layer out as YAML files, once per knowledge base. The entry point
// stops if a marker exists in `schema_meta`; otherwise it collects the signatures, exports each
// into its own folder, and sets the marker last. For each signature, joins are first grouped under
// the entity that owns their left table, then entities are written with their joins, then metrics.
// Names become file names through the sanitizer, and each file goes through a temporary file and a
// rename. Counts and warnings from all signatures gather in one report.
constexpr std::string_view kLogTarget = "korvu_index::legacy_export";

// Compares plain ASCII ranges, so the result does not depend on the locale. Path separators and
// spaces are not in the set.
bool allowed_name_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

//! Bytes of the UTF-8 sequence that starts at `i`; a broken sequence counts as
//! one byte, so every byte belongs to exactly one character.
std::size_t utf8_length_at(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xE2 masked with 0xF0 is 0xE0, so three
    // bytes are expected. A stray continuation byte matches no pattern and counts as one.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off by the end of the text counts as one byte, which also keeps the loop
    // below from reading past the end.
    if (i + len > s.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

Error os_error(int err) { return Error(std::strerror(err)); }

Cardinality cardinality_of(const std::string& stored) {
    if (stored == "one_to_one") return Cardinality::OneToOne;
    if (stored == "one_to_many") return Cardinality::OneToMany;
    if (stored == "many_to_many") return Cardinality::ManyToMany;
    // Any other text, including a different letter case, becomes many-to-one, the same value as
    // the column's default.
    return Cardinality::ManyToOne;
}

std::string trimmed_description(const std::optional<std::string>& d) {
    return d ? std::string(trim_unicode_ws(*d)) : std::string();
}

// Both records are written by the semantic model's one YAML writer, so an
// exported file reads back through the workspace loader as the record written.
Result<std::string> encode_entity(const SemanticEntityRow& e, std::vector<Join> joins) {
    // The stored entity has no primary key, so "id" is filled in; `run` adds a warning for each
    // entity that gets it. The name is kept as stored, since only file names are sanitized.
    Entity entity{e.name, trimmed_description(e.description), e.table_binding, "id", {}, std::move(joins)};
    auto text = to_yaml_text(entity);
    if (!text) return fail(msg::yaml_encode_entity(e.name, Error(text.error())));
    return std::move(*text);
}

Result<std::string> encode_metric(const SemanticMetricRow& m, const std::string& source,
                                  const std::optional<std::string>& related_entity) {
    // The fields are set by position, so a change to the order of `Metric` members must be matched
    // here. A missing grain becomes "row".
    Metric metric{m.name,  trimmed_description(m.description), m.expression_sql, source, {}, m.grain.value_or("row"),
                  std::nullopt, std::nullopt, related_entity};
    auto text = to_yaml_text(metric);
    if (!text) return fail(msg::yaml_encode_metric(m.name, Error(text.error())));
    return std::move(*text);
}

//! Creates root/first/second one folder at a time. A link met on the way is
//! refused rather than followed: it could carry the files (or the folders
//! made for them) out of the export root.
Result<fs::path> create_export_folder(const fs::path& root, const std::string& first, const char* second) {
    fs::path p = root;
    for (const std::string& part : {first, std::string(second)}) {
        p /= part;
        std::error_code ec;
        // `symlink_status` describes the link itself, where `status` would describe its target and
        // hide the link from the test below.
        auto status = fs::symlink_status(p, ec);
        // This comes before the test of `ec` because a missing path may be reported through the
        // error code as well, and here it is the normal case.
        if (status.type() == fs::file_type::not_found) {
            fs::create_directory(p, ec);
            if (ec) return fail(ec.message());
            continue;
        }
        if (ec) return fail(ec.message());
        if (fs::is_symlink(status)) {
            return fail(fmt::format("refusing to write {}: it is a link and could lead out of the export folder",
                                    p.string()));
        }
        // Something else at the path, such as a regular file, is reported as "file exists" and is
        // not replaced.
        if (!fs::is_directory(status)) return fail(std::make_error_code(std::errc::file_exists).message());
    }
    return p;
}

// Exports one signature per call to `run`. It holds references only, so the knowledge base, root
// and report must outlive it, and each call adds to the same report.
struct SignatureExport {
    const KnowledgeBase& kb;
    const fs::path& root;  //!< canonical; every name below it is sanitized
    SemanticMigrationReport& report;

    void warn(std::string text) { report.warnings.push_back(std::move(text)); }

    Result<void> run(const std::string& signature) {
        auto layer = KORVU_TRY(load_semantic_layer(kb, signature));
        // Tested before any folder is made, so a layer with nothing to export leaves no empty
        // folders behind.
        if (layer.entities.empty() && layer.metrics.empty() && layer.joins.empty()) return {};

        const std::string folder = legacy_export_file_name(signature);
        const fs::path entities_dir = KORVU_TRY(create_export_folder(root, folder, "entities"));
        const fs::path metrics_dir = KORVU_TRY(create_export_folder(root, folder, "metrics"));

        // Entities come in name order, so a later entity bound to the same
        // table wins the table lookup.
        std::unordered_map<std::string, std::string> name_by_id;
        std::unordered_map<std::string, std::string> name_by_table;
        std::unordered_map<std::string, std::string> table_by_name;
        for (const auto& e : layer.entities) {
            name_by_id[e.entity_id] = e.name;
            name_by_table[e.table_binding] = e.name;
            table_by_name[e.name] = e.table_binding;
        }

        // The key is the owning entity's name. The ordered map makes the warnings for leftover
        // groups come out in name order.
        std::map<std::string, std::vector<Join>> groups;
        for (const auto& j : layer.joins) {
            auto owner = name_by_table.find(j.left_table);
            // A join is written inside the file of the entity bound to its left table; without
            // such an entity it has no place, so it is counted and dropped.
            if (owner == name_by_table.end()) {
                ++report.orphan_joins;
                warn(fmt::format("schema_signature={}: join {}.{} \u2192 {}.{} has no matching entity (left_table "
                                 "not bound)",
                                 signature, j.left_table, j.left_key, j.right_table, j.right_key));
                continue;
            }
            // The target is named by entity where one is bound to the right table, otherwise by
            // the raw table name. With entity Customer bound to `customers`, the join points to
            // "Customer"; with none, to "customers".
            auto target = name_by_table.find(j.right_table);
            groups[owner->second].push_back(Join{target == name_by_table.end() ? j.right_table : target->second,
                                                 JoinKey{j.left_key, j.right_key}, cardinality_of(j.cardinality)});
        }

        for (const auto& e : layer.entities) {
            // A skipped entity leaves its group in the map, so its joins are counted as orphans
            // after this loop.
            if (trim_unicode_ws(e.table_binding).empty()) {
                warn(fmt::format("schema_signature={}: entity '{}' has empty table_binding; skipping", signature,
                                 e.name));
                continue;
            }
            std::vector<Join> joins;
            if (auto g = groups.find(e.name); g != groups.end()) {
                joins = std::move(g->second);
                // Erasing claimed groups is what makes the leftovers meaningful: whatever remains
                // afterwards belongs to an entity that was not exported.
                groups.erase(g);
            }
            warn(fmt::format("schema_signature={}: entity '{}' has no primary_key in legacy data \u2014 defaulted to "
                             "'id'; please review",
                             signature, e.name));
            // A failure to encode or write ends this signature at once. Files already written stay
            // and remain counted, but the later entities and all its metrics are not attempted.
            auto text = KORVU_TRY(encode_entity(e, std::move(joins)));
            KORVU_TRY_VOID(write_file_atomically(entities_dir / (legacy_export_file_name(e.name) + ".yaml"), text));
            ++report.entities_written;
        }

        for (const auto& [entity, joins] : groups) {
            report.orphan_joins += joins.size();
            warn(fmt::format("schema_signature={}: {} join(s) for entity '{}' dropped because the entity row was "
                             "missing or empty",
                             signature, joins.size(), entity));
        }

        for (const auto& m : layer.metrics) {
            std::optional<std::string> related;
            if (m.entity_id) {
                // A metric without an entity id, or with one that matches no loaded entity, is
                // exported without a related entity.
                if (auto it = name_by_id.find(*m.entity_id); it != name_by_id.end()) related = it->second;
            }
            // The name comes from `name_by_id`, filled in the same loop as `table_by_name`, so the
            // lookup finds an existing key and adds none.
            std::string source = related ? table_by_name[*related] : std::string();
            // The metric is still written, with an empty source, and the warning asks for it to be
            // filled in.
            if (source.empty()) {
                warn(fmt::format("schema_signature={}: metric '{}' has no resolvable source table; please fill in "
                                 "`source:` after review",
                                 signature, m.name));
            }
            auto text = KORVU_TRY(encode_metric(m, source, related));
            KORVU_TRY_VOID(write_file_atomically(metrics_dir / (legacy_export_file_name(m.name) + ".yaml"), text));
            ++report.metrics_written;
        }
        return {};
    }
};

}  // namespace

std::string sanitize_name_or_unnamed(std::string_view name) {
    if (name.empty()) return "_unnamed_";
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        std::size_t len = utf8_length_at(name, i);
        auto c = static_cast<unsigned char>(name[i]);
        // One character gives one underscore, however many bytes it has: "café" becomes "caf_",
        // and "a b/c" becomes "a_b_c".
        out += (len == 1 && allowed_name_byte(c)) ? static_cast<char>(c) : '_';
        i += len;
    }
    return out;
}

std::string legacy_export_file_name(std::string_view name) {
    std::string safe = sanitize_name_or_unnamed(name);
    // A leading run of dots becomes one underscore, so a name cannot be "." or ".." or a hidden
    // file: ".hidden" becomes "_hidden" and "...x" becomes "_x". Dots further on stay, so
    // "sales.v1" is unchanged.
    std::size_t dots = safe.find_first_not_of('.');
    if (dots == 0) return safe;
    // For a name made of dots alone, `substr` at the size gives an empty string and the result is
    // "_"; called with npos it would throw.
    if (dots == std::string::npos) dots = safe.size();
    return "_" + safe.substr(dots);
}

Result<void> write_file_atomically(const fs::path& target, std::string_view text) {
    fs::path tmp = target;
    // Turns "orders.yaml" into "orders.yaml.tmp" in the same folder, which keeps the later rename
    // within one file system.
    tmp.replace_extension("yaml.tmp");
    // unlink removes a stale temp file, or a link left in its place, without
    // touching what a link points to; O_EXCL | O_NOFOLLOW then refuse anything
    // that reappears there.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
        Error cause = os_error(errno);  // taken before anything else can touch errno
        return fail(msg::create_tmp(tmp.string(), std::move(cause)));
    }
    // A directory at the temporary path gets past the unlink test through EISDIR or EPERM, and the
    // exclusive create then fails and reports it.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        Error cause = os_error(errno);
        return fail(msg::create_tmp(tmp.string(), std::move(cause)));
    }
    // Running the write in a lambda brings its failures back to this point, so the descriptor is
    // closed on every path.
    auto written = [&]() -> Result<void> {
        std::size_t done = 0;
        while (done < text.size()) {
            // A write may take only part of the text. If 4096 of 10000 bytes go out, the next
            // round starts at 4096 and asks for the remaining 5904.
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_error(errno));
            }
            done += static_cast<std::size_t>(n);
        }
        // The data is flushed before the rename, so that after a crash the final name does not
        // stand for contents that never reached the disk.
        if (::fsync(fd) != 0) return fail(os_error(errno));
        return {};
    }();
    // The close result is saved but reported only after the write result, so an earlier write
    // error is the one returned.
    int close_errno = ::close(fd) != 0 ? errno : 0;
    KORVU_TRY_VOID(written);
    if (close_errno != 0) return fail(os_error(close_errno));
    // The rename replaces an existing target in one step, so a reader finds the old file or the
    // complete new one. If a step fails, the temporary file stays until the next write to this
    // target unlinks it.
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        Error cause = os_error(errno);
        return fail(msg::rename(tmp.string(), target.string(), std::move(cause)));
    }
    return {};
}

Result<void> mark_legacy_export_done(const KnowledgeBase& kb) {
    using namespace std::chrono;
    Json marker = Json::object();
    marker["version"] = 1;
    marker["exported_at"] = rfc3339_utc(floor<microseconds>(system_clock::now()));
    auto conn = KORVU_TRY(kb.connection());
    // An existing marker is overwritten, so marking twice is no error and simply renews the time.
    KORVU_TRY(conn->execute(
        "INSERT INTO schema_meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        kLegacyYamlExportDoneKey, to_json_text(marker)));
    return {};
}

Result<SemanticMigrationReport> export_legacy_semantic_yaml(const KnowledgeBase& kb, const fs::path& output_dir) {
    SemanticMigrationReport report;
    std::vector<std::string> signatures;
    {
        auto conn = KORVU_TRY(kb.connection());
        // Only the presence of the marker counts, whatever its value.
        auto marker = KORVU_TRY(conn->query_optional<std::int64_t>(
            "SELECT 1 FROM schema_meta WHERE key = ?1 LIMIT 1", kLegacyYamlExportDoneKey));
        if (marker) {
            // Returns before the output folder is created or touched; the flag tells this apart
            // from a run that found nothing.
            report.skipped_already_done = true;
            return report;
        }
        // UNION drops duplicates, so a signature found in several tables is exported once. One
        // that has only synonyms or policy bindings is not listed.
        signatures = KORVU_TRY(conn->query<std::string>(
            "SELECT schema_signature FROM semantic_entity UNION SELECT schema_signature FROM semantic_metric "
            "UNION SELECT schema_signature FROM semantic_join ORDER BY schema_signature"));
    }

    std::error_code ec;
    // Has to come before `canonical`, which fails on a path that does not exist.
    fs::create_directories(output_dir, ec);
    if (ec) return fail(msg::create_file(output_dir.string(), Error(ec.message())));
    // The root is taken with its links resolved; below it no link is followed.
    fs::path root = fs::canonical(output_dir, ec);
    if (ec) return fail(msg::create_file(output_dir.string(), Error(ec.message())));

    std::erase_if(signatures, [](const std::string& s) { return s.empty(); });
    SignatureExport exporter{kb, root, report};
    for (const auto& signature : signatures) {
        // One failed signature becomes a warning and the loop goes on, so it does not hold back
        // the others.
        if (auto done = exporter.run(signature); !done) {
            report.warnings.push_back(
                fmt::format("schema_signature={} export failed: {}", signature, done.error().message()));
        }
        // Failed and empty signatures are listed too, so this records what was processed rather
        // than what was written.
        report.schema_signatures.push_back(signature);
    }

    // Set after the loop, so a run interrupted earlier starts over next time and replaces the
    // files it had written. Signatures that failed with a warning do not prevent the marker, so
    // they are not tried again.
    KORVU_TRY_VOID(mark_legacy_export_done(kb));
    if (!signatures.empty()) {
        KORVU_LOG_INFO(kLogTarget,
                       "legacy semantic-layer export complete signatures={} entities={} metrics={} orphans={} "
                       "warnings={}",
                       report.schema_signatures.size(), report.entities_written, report.metrics_written,
                       report.orphan_joins, report.warnings.size());
    }
    return report;
}

}  // namespace korvu
