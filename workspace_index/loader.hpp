#pragma once
// Reads a workspace's semantic layer from its files: one YAML file per item
// under <root>/semantic/{entities,metrics,dimensions}. Only regular files named
// *.yaml or *.yml (lower case, not hidden) directly in those three folders are
// read; links are followed, subfolders are not descended into. Directory
// listings are taken in the order the file system yields them. Nothing is
// cached: each call reads the files again, and concurrent loads share nothing.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/records/semantic_model.hpp"
#include "workspace_index/load_error.hpp"
#include "workspace_index/model.hpp"

namespace korvu::index {

//! The loaded layer: each kind keyed by its items' `name`.
using SemanticLayer = WorkspaceSemanticLayerForm;

//! The log target of the loader's warnings.
inline constexpr std::string_view kLoaderLogTarget = "korvu_index::loader";
//! An item file above this size fails with `Io` instead of being read.
inline constexpr std::uintmax_t kMaxItemFileBytes = 16u << 20;

//! Loads the layer under `root`. A root without "semantic" (or one that does
//! not exist) gives an empty layer. The first failure ends the load; a file
//! whose stem differs from its record's name is loaded under the name and
//! logged as a warning.
IndexResult<SemanticLayer> load_semantic_layer(const std::filesystem::path& root);

//! Reads the item files of one folder with `read`, in listing order; a folder
//! that cannot be examined gives no items.
template <class T>
using ItemReader = std::function<YamlRead<T>(std::string_view text)>;
template <class T>
IndexResult<std::vector<std::pair<std::filesystem::path, T>>> load_yaml_dir(const std::filesystem::path& dir,
                                                                            const ItemReader<T>& read);

//! Nothing when the stem of the file at `path` (its name without the last
//! extension) equals `name` byte for byte; otherwise (stem, name).
std::optional<std::pair<std::string, std::string>> file_stem_mismatch(const std::filesystem::path& path,
                                                                      std::string_view name);

}  // namespace korvu::index
