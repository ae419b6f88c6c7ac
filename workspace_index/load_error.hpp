#pragma once
// The one error type of the workspace index. The loader, the content roots and
// the index document store report their failures with it; commands show its
// display text to the user as it stands.
#include <filesystem>
#include <string>
#include <variant>

#include "common/result.hpp"

namespace korvu::index {

struct IndexLoadError {
    //! A file or directory could not be examined, listed or read.
    struct Io {
        std::filesystem::path path;
        std::string source;  //!< the input/output error's text
    };
    //! A file is not one YAML document of the right record.
    struct Yaml {
        std::filesystem::path path;
        std::string source;  //!< the reader's message, with its place in the file
    };
    struct InvalidYaml {
        std::filesystem::path path;
        std::string message;
    };
    //! A second record of one kind with a name already loaded.
    struct Duplicate {
        std::string kind;  //!< "entity", "metric" or "dimension"
        std::string name;
        std::filesystem::path first;
        std::filesystem::path second;
    };
    //! "semantic" exists but is not a directory.
    struct NotADirectory {
        std::filesystem::path path;
    };
    struct CanonicalSerialization {
        std::string message;
    };

    std::variant<Io, Yaml, InvalidYaml, Duplicate, NotADirectory, CanonicalSerialization> value;

    //! "io error at {}: {}", "yaml parse error at {}: {}", "invalid yaml at {}: {}",
    //! "duplicate {} '{}' (defined at {} and {})", "workspace path is not a
    //! directory: {}", "canonical serialization failed: {}". Paths are shown
    //! as text, any part that is not valid UTF-8 replaced.
    std::string display() const;
    //! The display text as an `Error`, for callers that speak `Result`.
    Error to_error() const { return Error(display()); }
};

template <class T>
using IndexResult = std::expected<T, IndexLoadError>;

//! A path in its display form: its bytes, ill-formed UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace korvu::index
