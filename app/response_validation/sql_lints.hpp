#pragma once
// Soft warnings about generated SQL: analytic pitfalls of one block, and the
// constructs an analysis mode asks for. Plain substring tests on lower-cased
// text; nothing is parsed and nothing is refused.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvu {

//! The pitfalls of one block; `index` counts from 0, the texts name it from 1.
std::vector<std::string> lint_sql_block(std::size_t index, std::string_view sql);

//! Per block in order: the mode warnings the flags ask for, then its lints.
std::vector<std::string> collect_sql_mode_warnings(const std::vector<std::string>& blocks, bool require_advanced,
                                                   bool require_temporal_window);

}  // namespace korvu
