#pragma once
// Texts made from user-visible names for the LLM tools and the catalog.
#include <string>
#include <string_view>

namespace korvu {

//! "ds_" and the name folded to [a-z0-9_]: ASCII capitals lower-cased, letters
//! and digits kept, every run of anything else one underscore, trailing
//! underscores dropped (never the prefix's own). Names that differ only in
//! case or punctuation share an identifier.
std::string dataset_id_from_name(std::string_view name);

}  // namespace korvu
