#pragma once
// The service's routes: the credential, token, recognition and update routes
// a client uses, and the operator's /healthz and /metrics. They hold nothing
// of their own: the service owns what they need and hands it over here.
#include "service/engine/recogniser.h"
#include "service/http/metrics.h"
#include "service/state/state.h"
#include "service/state/tokens.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace localocr {

// The largest request body a server takes, sized or chunked.
inline constexpr std::size_t kPayloadMax = 12u * 1024 * 1024;

// What the operator set for the routes.
struct RouteSettings {
    std::string notice;                // the credential reply's showts value
    std::string updateReply;           // keyed text answering the update check
    std::filesystem::path updateFile;  // offered under /soft/bdorcupdate/files/<name>
    std::chrono::seconds recognitionTime{60}; // longest one recognition may take
};

// What the handlers use; everything must outlive the server.
struct RouteContext {
    const RouteSettings &settings;
    const ServiceState &state;
    const Recogniser &recogniser;
    const TokenSigner &tokens;
    const Health &health;
    Metrics &metrics;
    // Recognitions run here, so a connection slot only waits for one.
    httplib::ThreadPool &recognitions;
    // Recognitions running or waiting for a worker; beyond `recognitionsMax`,
    // a request gets the cloud's busy reply at once.
    std::atomic<int> &recognitionsInFlight;
    int recognitionsMax;
};

// Adds every route to `server`, with its request log (tagged `scheme`,
// "http" or "https"), its request counts and its body cap; /metrics only
// `withMetrics` (the plain server when no operator port is asked for: a
// scraper needs no certificate).
void addRoutes(httplib::Server &server, const char *scheme, const RouteContext &context,
               bool withMetrics);

// The operator's port: /healthz and /metrics only, for probes and scrapers,
// logged (tagged "metrics") and counted as the other requests are.
void addOperatorRoutes(httplib::Server &server, const RouteContext &context);

} // namespace localocr
