#pragma once
// Coded error texts of cloud reads ("<code>: <message>") so that the page, the
// agent and the retry can tell refused credentials, a missing object, a bad
// URI and a passing network fault apart without reading the store's wording.
#include <string>
#include <string_view>

#include "query_engine/object_store/url.hpp"

namespace korvu::opentab {

//! "<code>: <message>"; the message may be empty.
std::string coded_error_text(std::string_view code, std::string_view message);
std::string coded_error_text_owned(std::string_view code, std::string message);
//! Any error text to a coded one; the display prefixes of `OpenTableError`
//! pick the code, other texts become "cloud_auth" or "cloud_object_store".
std::string classify_cloud_error(std::string text);
//! `classify_cloud_error` of the error's display text.
std::string coded_text_of(const OpenTableError& error);
bool is_cloud_auth_error(std::string_view text);
//! Worth one more attempt: a network phrase anywhere, or any object-store
//! failure that is not about credentials.
bool is_transient_cloud_error(std::string_view text);
//! Starts with "s3://", "gs://" or "gcs://" after leading white space.
bool is_cloud_object_uri(std::string_view text);

}  // namespace korvu::opentab
