#pragma once
// The npm "s3rver" S3 stand-in (installed in tests/fakes by scripts/setup),
// started on loopback for one test and stopped with it. It checks SigV4
// signatures against the key pair S3RVER / S3RVER.
#include <sys/types.h>

#include <string>
#include <vector>

namespace korvu::fakes {

class S3rver {
public:
    //! Starts the server with the given buckets; throws when it does not come up.
    explicit S3rver(const std::vector<std::string>& buckets);
    ~S3rver();
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    //! Where it keeps buckets: <dir>/<bucket>/<key>._S3rver_object
    const std::string& data_dir() const { return dir_; }
    static constexpr const char* access_key = "S3RVER";
    static constexpr const char* secret_key = "S3RVER";

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

}  // namespace korvu::fakes
