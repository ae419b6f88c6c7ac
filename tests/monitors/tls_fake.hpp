/*
 * Builds a two-certificate chain in memory and serves HTTPS with it. The constructor makes the CA
 * first, because the server certificate takes its issuer name and signature from it, then writes
 * out the CA certificate and hands the server's pair to httplib. A test sets its handlers through
 * server(), calls start() and only then url(), since the port is 0 until start() has bound it. The
 * destructor ends the serving thread before it frees the certificates and keys.
 */
#pragma once
// A loopback HTTPS server for webhook tests: a certificate authority made by
// the test, a server certificate for 127.0.0.1 signed by it, and the CA's PEM
// file that the client is told to trust.

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace korvu::testsupport {

// The caller owns the key and frees it with EVP_PKEY_free.
inline EVP_PKEY* new_key() { return EVP_RSA_gen(2048); }

inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The order is issuer, then subject; a self-signed certificate is passed as both.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension");
    // X509_add_ext stores a copy, so ext is still ours to free; -1 appends it.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline X509* new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    X509* cert = X509_new();
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago until a day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // This points into the certificate, so adding an entry edits its subject directly.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert;
    if (issuer) {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        // Clients that connect by address check it against the IP entry here.
        add_ext(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    } else {
        add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

class TlsFake {
public:
    explicit TlsFake(const std::filesystem::path& ca_file) {
        ca_key_ = new_key();
        ca_ = new_cert(ca_key_, "korvu test CA", nullptr, nullptr, 1);
        key_ = new_key();
        cert_ = new_cert(key_, "127.0.0.1", ca_, ca_key_, 2);
        FILE* f = std::fopen(ca_file.c_str(), "w");
        PEM_write_X509(f, ca_);
        std::fclose(f);
        server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
    }
    ~TlsFake() {
        stop();
        X509_free(cert_);
        X509_free(ca_);
        EVP_PKEY_free(key_);
        EVP_PKEY_free(ca_key_);
    }
    httplib::SSLServer& server() { return *server_; }
    //! Starts serving on a free loopback port.
    int start() {
        // Binding on the caller's thread makes the port known before start() returns.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return port_;
    }
    void stop() {
        // The check makes stop() harmless without start() and when called twice, as the destructor
        // may do.
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    EVP_PKEY* ca_key_ = nullptr;
    X509* ca_ = nullptr;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace korvu::testsupport
