#pragma once
// Natural-language artifact drafts: what a model drafted from a person's
// stated intent, with the outcome of the person's review.
#include <optional>
#include <string>
#include <tuple>

#include "app/memory/sqlite/row.hpp"
#include "app/util/json.hpp"

namespace korvu {

//! A row of `nl_artifact_drafts`.
struct NlArtifactDraftRow {
    std::string draft_id{};
    std::string kind{};
    std::string intent{};
    std::string generated_json{};
    std::optional<std::string> warnings_json{};
    std::optional<std::string> model{};
    std::string outcome{};
    std::optional<std::string> outcome_at{};
    std::string created_at{};

    static constexpr auto fields() {
        return std::tuple{
            KORVU_FIELD(NlArtifactDraftRow, draft_id),
            KORVU_FIELD(NlArtifactDraftRow, kind),
            KORVU_FIELD(NlArtifactDraftRow, intent),
            KORVU_FIELD(NlArtifactDraftRow, generated_json),
            KORVU_FIELD(NlArtifactDraftRow, warnings_json),
            KORVU_FIELD(NlArtifactDraftRow, model),
            KORVU_FIELD(NlArtifactDraftRow, outcome),
            KORVU_FIELD(NlArtifactDraftRow, outcome_at),
            KORVU_FIELD(NlArtifactDraftRow, created_at)
        };
    }
    static Result<NlArtifactDraftRow> from_row(const sqlite::Row& row) { return sqlite::read_fields<NlArtifactDraftRow>(row); }
};

//! The draft as a JSON object with its nine keys in column order; the JSON
//! texts stay strings and absent values are null.
Json nl_artifact_draft_json(const NlArtifactDraftRow& row);

}  // namespace korvu
