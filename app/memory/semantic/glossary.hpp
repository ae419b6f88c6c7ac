#pragma once
// The glossary: the organisation's terms and their definitions, one definition
// per term, compared exactly as stored. (The listing is
// `KnowledgeBase::list_knowledge`.)
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "common/result.hpp"

namespace korvu {

//! Stores the definition of `term`, replacing the one it has; a term keeps its
//! id and creation time. Both texts pass the payload guard ("knowledge.term",
//! "knowledge.definition").
Result<void> upsert_glossary_term(const KnowledgeBase& kb, std::string_view term, std::string_view definition);
//! Deleting a term that has no entry changes nothing and is no error.
Result<void> delete_glossary_term(const KnowledgeBase& kb, std::string_view term);

}  // namespace korvu
