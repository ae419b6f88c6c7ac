// The Dataproc stand-in as a program, for tests that run the application as a
// process: Dataproc behind KORVUDB_DATAPROC_ENDPOINT and the Google token
// endpoint behind KORVUDB_GOOGLE_OAUTH_ENDPOINT, with gcloud's
// application-default file of a user that endpoint accepts written to the path
// given as the only argument (for GOOGLE_APPLICATION_CREDENTIALS), and Cloud
// Storage with the one bucket "korvu-staging" (for KORVUDB_GCS_ENDPOINT). It
// prints
//   Dataproc fake serving http://127.0.0.1:<port> token http://127.0.0.1:<port>/token storage http://127.0.0.1:<port>
// and serves until its standard input closes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "dataproc_fake.hpp"
#include "gcs_fake.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dataproc_fake <application-default credentials file to write>\n");
        return 2;
    }
    korvu::fakes::GcsFake google("korvu-staging");
    korvu::fakes::DataprocFake dataproc([&](const std::string& token) { return google.issued(token); });
    std::ofstream(argv[1]) << google.authorized_user_json();
    std::printf("Dataproc fake serving %s token %s storage %s\n", dataproc.base_url().c_str(), google.token_url().c_str(),
                google.api_url().c_str());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
