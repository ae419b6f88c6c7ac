#pragma once
// A transaction of an embedded engine: its calls run on one held connection
// of the engine's session.
#include <memory>

#include "query_engine/duckdb/session.hpp"
#include "query_engine/engine.hpp"

namespace korvu::duck {

//! Begins a transaction on `session`; `parent` answers what the transaction
//! does not (schema listings, its kind) and `options` converts the answers
//! the way the parent's own calls do.
Result<std::shared_ptr<EngineTransaction>> begin_unit_engine(std::shared_ptr<Session> session,
                                                             std::shared_ptr<QueryEngine> parent,
                                                             ConvertOptions options = {});

}  // namespace korvu::duck
