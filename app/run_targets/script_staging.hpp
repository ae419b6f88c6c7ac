#pragma once
// Putting a job's script where a remote service reads it, and the client
// token a start request carries: shared by the pipeline-run backends and the
// ad-hoc compute commands, which must speak to the services alike.

#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "query_engine/object_store/store.hpp"

namespace korvu {

//! An upload's failure in the run's words: the store's transport and status
//! texts, redacted.
Error upload_failure(std::string_view service, const Error& e);

//! Writes `script` as `key` into the store just made; `service` ("S3",
//! "GCS") names it in a failure.
Result<void> put_script(const Result<std::shared_ptr<objstore::ObjectStore>>& store, std::string_view service,
                        const std::string& key, const std::string& script);

//! A fresh client token ("korvudb-<ms>-<random>"): a start request repeated
//! with it starts nothing new.
std::string make_client_token();

}  // namespace korvu
