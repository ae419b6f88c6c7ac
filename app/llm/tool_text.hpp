#pragma once
// Small text helpers the tool dispatcher, the LLM client and a few commands
// share. Chunking and cutting by characters are `chunk_text` and `take_chars`
// (app/util), prefixed identifiers `new_prefixed_id` (app/util/random.hpp).
#include <cstdint>
#include <string>
#include <string_view>

#include "app/util/random.hpp"
#include "common/text.hpp"
#include "app/util/text_chunks.hpp"

namespace korvu {

//! The note on an accuracy mode ("low"/"fast", "max"/"high"/"accurate",
//! "normal"/"balanced", anything else).
std::string accuracy_mode_note(std::string_view mode);

//! The trimmed SQL with " LIMIT {limit}" appended (after its trailing ";" are
//! removed) unless its statement already ends in a LIMIT of its own. Text that
//! does not parse counts as limited when it holds " limit ".
std::string ensure_sql_limit(std::string_view sql, std::uint64_t limit);

//! The columns of all `tables`, at least 1; 0 when the text is not JSON or has
//! no `tables` array.
std::uint64_t schema_column_count(std::string_view schema_json);

//! "ds_" and the name's ASCII letters (lower-cased) and digits, each run of
//! other characters one "_", trailing "_" removed.
std::string dataset_id_from_name(std::string_view name);

}  // namespace korvu
