#pragma once
// The lakehouse summary of the whole knowledge base: connections, the datasets
// of each zone, recent pipelines with the zones they read and write, contract
// counts, run targets and the next onboarding step. A failing read gives an
// empty list or a zero, so the page can always be drawn.
#include "app/memory/knowledge_base.hpp"
#include "app/records/engine_answers.hpp"

namespace korvu {

LakehouseOverview build_lakehouse_overview(const KnowledgeBase& kb);

}  // namespace korvu
