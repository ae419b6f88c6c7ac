#pragma once
// The npm oidc-provider (oidc_provider.mjs) as a child process: https on
// 127.0.0.1 with a CA made for the run, stopped with the object.
#include <sys/types.h>

#include <string>

namespace korvu::fakes {

class OidcProviderPeer {
public:
    OidcProviderPeer();
    ~OidcProviderPeer();
    OidcProviderPeer(const OidcProviderPeer&) = delete;
    OidcProviderPeer& operator=(const OidcProviderPeer&) = delete;

    int port() const { return port_; }
    const std::string& issuer() const { return issuer_; }
    //! PEM of the CA that signed the provider's certificate.
    const std::string& ca_file() const { return ca_file_; }
    //! The folder of the browser stand-in `xdg-open` (put first on PATH).
    static std::string opener_dir();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string issuer_, ca_file_, dir_;
};

}  // namespace korvu::fakes
