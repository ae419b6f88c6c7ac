#pragma once
// Every row type of the knowledge base.
#include "app/memory/rows/agent_rows.hpp"
#include "app/memory/rows/llm_rows.hpp"
#include "app/memory/rows/governance_rows.hpp"
#include "app/memory/rows/catalog_rows.hpp"
#include "app/memory/rows/pipeline_rows.hpp"
#include "app/memory/rows/quality_rows.hpp"
#include "app/memory/rows/workspace_rows.hpp"
#include "app/memory/rows/dashboard_rows.hpp"
#include "app/memory/rows/sync_rows.hpp"
