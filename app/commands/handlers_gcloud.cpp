// What cloud credentials this machine already holds, for the connection forms
// to say "found" or what to run. They only look: nothing is stored, no server
// is asked, no secret is answered, and every outcome is inside the record.
#include "app/commands/handlers.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/identity/aws_credentials.hpp"
#include "app/identity/gcp_credentials.hpp"
#include "app/records/identity_forms.hpp"

namespace korvu {

void register_gcloud_commands(CommandTable& table) {
    table.add_async("detect_gcloud_credentials", [](Context&, const Args&) -> Result<Json> {
        return records::encode(identity::discover_gcp_adc());
    });
    table.add_async("detect_aws_credentials", [](Context&, const Args&) -> Result<Json> {
        return records::encode(identity::discover_aws_credentials(identity::real_aws_discovery_env()));
    });
}

}  // namespace korvu
