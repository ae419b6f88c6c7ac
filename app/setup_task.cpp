// The set-up task: runs once, on the runtime, after the set-up hook.
#include "app/lib.hpp"
#include "app/state/app_state.hpp"

namespace korvu {

void init_knowledge_base(std::shared_ptr<AppState> app) {
    (void)app;  // the knowledge base is opened here once its store exists
}

}  // namespace korvu
