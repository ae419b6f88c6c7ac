// The four synchronous commands: they answer within dispatch, from constants,
// their argument, the environment and file-system checks.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/records/answer_forms.hpp"
#include "app/commands/connectors.hpp"
#include "app/util/local_model.hpp"

namespace korvu {

void register_core_commands(CommandTable& table) {
    table.add_sync("greet", [](Context&, const Args& args) -> Result<Json> {
        // The name must be present but may be empty, and it is inserted unchanged: "" answers
        // "Hello, ! You've been greeted from C++!".
        auto name = KORVU_TRY(args.required<std::string>("name"));
        return Json("Hello, " + name + "! You've been greeted from C++!");
    });

    table.add_sync("list_connectors", [](Context&, const Args&) -> Result<Json> {
        // Starting from an explicit array keeps the answer a list even if the catalog had no
        // entries. Connectors appear in the order the catalog yields them.
        Json out = Json::array();
        for (const auto& c : connector_catalog()) out.push_back(c.to_json());
        return out;
    });

    // A fixed answer that reads neither context nor arguments.
    table.add_sync("glue_catalog_feature_enabled", [](Context&, const Args&) -> Result<Json> { return Json(true); });

    table.add_sync("get_local_llm_productization_status", [](Context&, const Args&) -> Result<Json> {
        return records::encode(local_llm_productization_status());
    });
}

}  // namespace korvu
