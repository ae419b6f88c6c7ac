#pragma once
// The node stand-in for EMR Serverless job runs and the Glue JSON 1.1 actions
// (aws_compute_fake.mjs), started on loopback for one test. It checks every
// request's SigV4 signature with the npm aws4 signer against one key pair.
#include <sys/types.h>

#include <string>

#include <nlohmann/json.hpp>

namespace korvu::fakes {

class AwsComputeFake {
public:
    AwsComputeFake(std::string access_key, std::string secret_key);
    ~AwsComputeFake();
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    //! Every signed request: {"method","path","target","body","refused"}.
    nlohmann::json requests() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace korvu::fakes
