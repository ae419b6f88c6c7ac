#pragma once
// The anomaly rules of a pipeline's runs, checked once a run has ended.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

//! Milliseconds from a `created_at` text ("YYYY-MM-DD HH:MM:SS", UTC) to
//! `now_ms`; none when the text is not in that form.
std::optional<double> run_duration_ms(std::string_view created_at, std::int64_t now_ms);

//! Records the run's measured metrics in its summary (`duration_ms` from its
//! creation to now; `bytes_processed` and `est_cost_usd` null, since a local
//! or remote run reports neither) and writes one alert per rule of the
//! pipeline that the run breaks. A metric without a value never fires. A run
//! without a row is left alone.
Result<void> evaluate_anomaly_rules(const KnowledgeBase& kb, std::string_view run_id);

}  // namespace korvu
