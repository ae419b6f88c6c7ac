#pragma once
// Outcome material built without a model, an engine or the knowledge base:
// one chart kind per table, a version-2 dashboard scaffold, a two-sentence
// caption and citation bindings. Output depends only on the input (the
// draft's creation time aside); member order of every object is part of
// its contract.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvu::outcome {

//! {"recommendations":[{table, chartType, reason, score}], "goalEcho", "tableCount"}
//! for the first 8 entries of the schema's `tables` that have a non-empty name.
//! Errors: "invalid schema_json: {}", "schema_json has no tables array",
//! "no tables to recommend against".
Result<Json> recommend_charts(std::string_view schema_json, std::string_view goal);

//! A version-2 dashboard document with one sample widget over the first table.
//! Errors: "invalid schema_json: {}", "schema_json has no tables array",
//! "schema_json tables array is empty".
Result<Json> draft_dashboard_document(std::string_view schema_json, std::string_view goal);
//! The same, stamped with `now` instead of the clock.
Result<Json> draft_dashboard_document(std::string_view schema_json, std::string_view goal,
                                      std::chrono::system_clock::time_point now);

//! Pins the creation time of drafts made without an explicit time, so that
//! tests can draft the same document twice; none returns to the system clock.
void pin_draft_clock(std::optional<std::chrono::system_clock::time_point> at);

//! {"title", "sentences":[{text, evidenceIds}, {text, evidenceIds}], "evidenceHint"}.
Json narrate_caption(std::string_view title, std::string_view evidence_hint);

//! {"bindings": rows}, the rows unchanged and in order.
Json bind_citations(std::vector<Json> rows);

//! UTC RFC 3339 with "+00:00" and the fewest of 0, 3, 6 or 9 fraction digits
//! that hold the time exactly.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

}  // namespace korvu::outcome
