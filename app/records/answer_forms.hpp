#pragma once
// Every command answer record, for the callers that write answers of several
// areas; a caller of one area includes that area's header.
#include "app/records/agent_answers.hpp"
#include "app/records/catalog_answers.hpp"
#include "app/records/engine_answers.hpp"
#include "app/records/llm_answers.hpp"
#include "app/records/query_answers.hpp"
