#pragma once
// Which kind of analysis a question asks for, decided by fixed word lists
// before any model is asked, and the analysis mode the user picked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/llm_forms.hpp"
#include "common/json.hpp"

namespace korvu {

//! The mode picked in the page (`analysisMode`); the numbers are stored.
enum class AnalysisMode : std::uint8_t { Default = 0, BasicSql = 1, AdvancedSql = 2, MlAnalytics = 3 };

//! ASCII letters lower-cased, digits kept, everything else a blank; then one
//! blank between the remaining words and none at the ends.
std::string normalize_question_text(std::string_view text);
//! One whitespace-separated word is exactly "trend".
bool has_trend_word(std::string_view normalized);
//! A column whose lower-cased name or type looks like a date or time.
bool schema_has_time_columns(std::string_view schema_json);
//! The question asks about change over time.
bool has_temporal_intent(std::string_view question);
//! "basic_sql"/"basic sql", "advanced_sql"/..., "ml_analytics"/... (trimmed,
//! any case); anything else is Default.
AnalysisMode parse_analysis_mode(std::optional<std::string_view> text);
AnalysisRoute classify_analysis_intent(std::string_view question, std::string_view schema_json);
//! The user's mode wins over the route's lane.
AnalysisRoute apply_analysis_mode_override(AnalysisRoute route, AnalysisMode mode);
//! The request asks for a dashboard or several charts.
bool detect_dashboard_request(std::string_view request);

}  // namespace korvu
