#pragma once
// The catalog datasets that live in the storage a connection profile points
// to, shown before the profile is deleted.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/memory/knowledge_base.hpp"
#include "app/memory/catalog/rows.hpp"
#include "app/records/catalog_row_forms.hpp"
#include "common/result.hpp"
#include "app/records/row_forms.hpp"

namespace korvu {

//! Its JSON form: keys in field order, each dataset in the catalog row's
//! camelCase form.
struct ConnectionDependencies {
    std::string profile_key;
    std::string workspace_id;
    std::vector<CatalogDatasetRow> dependent_datasets;  //!< by layer, then name
    std::uint64_t dataset_count = 0;

    static constexpr auto record_decl() {
        using records::field;
        using R = ConnectionDependencies;
        return records::record<R>("ConnectionDependencies", field("profile_key", &R::profile_key),
                                  field("workspace_id", &R::workspace_id),
                                  field("dependent_datasets", &R::dependent_datasets),
                                  field("dataset_count", &R::dataset_count));
    }
};

//! The datasets (of any workspace) whose sink URI begins with the profile's
//! storage prefix, ASCII letters compared without case and every other
//! character, '%' and '_' included, exactly. A missing profile, a provider
//! without a prefix rule or incomplete settings give an empty list.
Result<ConnectionDependencies> list_connection_dependent_datasets(const KnowledgeBase& kb,
                                                                  std::string_view workspace_id,
                                                                  std::string_view profile_key);

//! What deleting a profile removed.
struct ConnectionProfileDeletion {
    std::uint64_t deleted_datasets = 0;
    bool deleted_profile = false;
};

//! In one transaction: with `cascade` the given datasets, then the profile row
//! of the workspace and key. A failure leaves every row in place.
Result<ConnectionProfileDeletion> delete_connection_profile_with_datasets(const KnowledgeBase& kb,
                                                                          std::string_view workspace_id,
                                                                          std::string_view profile_key,
                                                                          const std::vector<CatalogDatasetRow>& datasets,
                                                                          bool cascade);

}  // namespace korvu
