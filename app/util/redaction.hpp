#pragma once
// Hiding secrets in texts that leave the process: error texts shown on the page,
// written to logs, or sent back to an agent. Driver and cloud-client errors often
// repeat the connection string or token that the user typed, so every such text
// passes `redact_secrets` first.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace korvu {

//! The text put in place of a hidden secret.
inline constexpr std::string_view kRedacted = "[REDACTED]";

//! Hides, in this order: the password of a URL ("scheme://user:pw@" keeps the user),
//! the value of every `key=value` and `"key":"value"` pair whose key names a
//! password, secret, token, key or credential, the credential after "Bearer",
//! JSON Web Tokens, AWS access key ids, and every run of 48 or more characters
//! from [A-Za-z0-9+/=_-] (keys, Base64 blobs) unless it reads as plain words
//! joined by '/', '_' or '-' (a field list, a path, an identifier).
//! Invalid UTF-8 is tolerated.
std::string redact_secrets(std::string_view text);

//! As above, and first hides every occurrence of each of `secret_values` (the
//! values of the secret document in use). Values shorter than
//! `kMinSecretValueLength` bytes are not searched for: they would blank ordinary
//! words; the pair and token rules still cover them.
std::string redact_secrets(std::string_view text, std::span<const std::string> secret_values);

inline constexpr std::size_t kMinSecretValueLength = 4;

//! Whether a member or parameter name names a secret by the words the pair
//! rule above hides ("password", "api_key", "clientSecret"; not "profile_key").
bool key_names_secret(std::string_view name);

//! The string and number values found anywhere in a secret document (a JSON
//! object text), for `redact_secrets`. Text that is not JSON is taken as one
//! secret value whole.
std::vector<std::string> secret_values_of_document(std::string_view secret_document);

//! The error's display text (its outermost message alone), redacted.
std::string redact_error_message(const Error& error);
std::string redact_error_message(const Error& error, std::span<const std::string> secret_values);

//! The chain text: the display text, then "\n  caused by: <cause>" for each cause,
//! outermost first. Every message is redacted before the text is built.
std::string error_chain_text(const Error& error);

//! `error_chain_text`, also written to standard error as "[identity] <text>\n"
//! (the sign-in path's report). Returns the text without the prefix.
std::string format_error_chain(const Error& error);

}  // namespace korvu
