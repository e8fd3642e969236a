#pragma once
// The service's command line.
#include <cstdint>
#include "service/engine/recogniser.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace localocr {

struct Options {
    std::string host = "127.0.0.1";
    int httpPort = 8780;           // 0 = any free port
    int httpsPort = 8743;          // 0 = any free port
    int metricsPort = -1;          // -1 = /metrics on the plain port; 0 = any free port
    std::filesystem::path stateDir; // empty = defaultStateDir()
    std::string updateReply;       // keyed text answering the update check
    std::filesystem::path updateFile; // served under /soft/bdorcupdate/files/<name>
    std::string notice;            // the credential reply's showts value
    int workers = 0;               // 0 = one per processor, at least two
    int timeoutSeconds = 10;       // read and write time-out per connection
    int deadlineSeconds = 30;      // head and body of one request together
    int connections = 0;           // 0 = four per worker, at least 16
    std::int64_t tokenLifetimeSeconds = 2592000;
    Engine engine = Engine::PpOcr;
    std::filesystem::path modelsDir; // empty = defaultPpOcrDir()
    int recognitionSeconds = 60;   // longest one recognition may take
    std::filesystem::path initState; // make this state folder complete and exit
    std::filesystem::path certificateFile; // an operator's TLS pair instead of
    std::filesystem::path keyFile;         // the state's self-signed one
    bool help = false;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError.
Options parseOptions(const std::vector<std::string> &args);

std::string usageText();

} // namespace localocr
