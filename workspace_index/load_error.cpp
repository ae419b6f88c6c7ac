/*
 * Turns a load failure into one line of text. `display` visits the variant, and the alternative it
 * holds picks the format string. Paths go through `display_path` first, so a file name that is not
 * valid UTF-8 still gives valid text; names and messages go in as stored.
 */
#include "workspace_index/load_error.hpp"

#include <fmt/format.h>

#include "common/json.hpp"

namespace korvu::index {

std::string display_path(const std::filesystem::path& path) { return replace_invalid_utf8(path.native()); }

std::string IndexLoadError::display() const {
    // There is no catch-all overload, so a new alternative in the variant does not compile until
    // it has an operator here.
    struct Visit {
        std::string operator()(const Io& e) const {
            return fmt::format("io error at {}: {}", display_path(e.path), e.source);
        }
        std::string operator()(const Yaml& e) const {
            return fmt::format("yaml parse error at {}: {}", display_path(e.path), e.source);
        }
        std::string operator()(const InvalidYaml& e) const {
            return fmt::format("invalid yaml at {}: {}", display_path(e.path), e.message);
        }
        std::string operator()(const Duplicate& e) const {
            return fmt::format("duplicate {} '{}' (defined at {} and {})", e.kind, e.name, display_path(e.first),
                               display_path(e.second));
        }
        std::string operator()(const NotADirectory& e) const {
            return fmt::format("workspace path is not a directory: {}", display_path(e.path));
        }
        std::string operator()(const CanonicalSerialization& e) const {
            return fmt::format("canonical serialization failed: {}", e.message);
        }
    };
    return std::visit(Visit{}, value);
}

}  // namespace korvu::index
