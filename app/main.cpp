// Process entry: parse the few flags, then hand over to run().
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/lib.hpp"
#include "app/util/redaction.hpp"

// Arguments are read left to right, and help (exit code 0) or the first unknown one (2) returns
// before run() starts. A final "--port" with no value after it fails its test and ends up as
// unknown.
int main(int argc, char** argv) {
    korvu::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--serve") {
            options.serve = true;
        } else if (a == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (a.rfind("--port=", 0) == 0) {
            // Skips the 7 characters of "--port=", so "--port=8080" gives 8080.
            options.port = std::atoi(a.c_str() + 7);
        } else if (a == "--help" || a == "-h") {
            std::cout << "usage: korvu_desktop [--serve [--port N]]\n";
            return 0;
        } else {
            std::cerr << "unknown argument: " << korvu::redact_secrets(a) << "\n";
            return 2;
        }
    }
    return korvu::run(options);
}
