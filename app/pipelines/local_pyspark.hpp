#pragma once
// A pipeline with a Python step runs on this machine as a PySpark program
// under the system's Python 3: compiled, written into a private folder of
// the run's (removed when it ends), started, its output streamed into the
// run log line by line while it runs.
#include <functional>
#include <string>
#include <string_view>

#include "app/memory/knowledge_base.hpp"
#include "common/json.hpp"

namespace korvu {

struct LocalPysparkOptions {
    //! Asked while the program runs; true stops its process group.
    std::function<bool()> stop_requested;
};

//! "succeeded" or "failed"; every problem is a run-log line at "error".
std::string run_local_pyspark(const KnowledgeBase& kb, std::string_view run_id, const Json& spec,
                              const Json& schedule, const LocalPysparkOptions& options = {});

}  // namespace korvu
