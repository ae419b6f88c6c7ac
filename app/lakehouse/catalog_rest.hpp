#pragma once
// The REST side that the Unity and BigLake clients share: a bearer-token JSON
// request with a total time limit, and the status rules of their reads,
// writes and deletes. `service` ("Unity", "BigLake") leads every message.
#include <optional>
#include <string>
#include <string_view>

#include "app/lakehouse/catalog_client.hpp"
#include "common/json.hpp"

namespace korvu {

struct CatalogRest {
    std::string service;
    std::string token;  //!< sent as "Bearer {}", never shown
    long timeout_s = 30;

    //! GET: 200 its JSON, 404 none, 401/403 `Auth` with the body, else `Backend`.
    CatalogResult<std::optional<Json>> get_json(const std::string& url) const;
    //! POST or PATCH with a JSON body: any 2xx its JSON; 400, 401/403, 404,
    //! 409 as `InvalidSpec`, `Auth`, `NotFound`, `Conflict` with the body.
    CatalogResult<Json> write_json(std::string_view method, const std::string& url, const Json& body) const;
    //! DELETE: 200 or 204; 401/403 `Auth`, 404 `NotFound` with the body.
    CatalogResult<void> remove(const std::string& url) const;
};

//! 30 seconds when none is configured; at least one.
long catalog_timeout_seconds(const std::optional<std::uint64_t>& configured);

//! A base URL with every trailing "/" removed, which must be https or
//! loopback http, else `InvalidSpec` with the check's text.
CatalogResult<std::string> catalog_base_url(std::string url);

}  // namespace korvu
