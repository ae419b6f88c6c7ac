#pragma once
// Every row type of the knowledge base.
#include "app/memory/agents/rows.hpp"
#include "app/memory/llm/rows.hpp"
#include "app/memory/operator/rows.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/memory/pipelines/rows.hpp"
#include "app/memory/semantic/rows.hpp"
#include "app/memory/workspaces/rows.hpp"
#include "app/memory/analytics/rows.hpp"
