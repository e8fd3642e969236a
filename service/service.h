#pragma once
// The local OCR service: one plain HTTP and one HTTPS server with the same
// routes (service/http/routes.h), sharing one pool of connection threads;
// recognitions run on a smaller pool of workers, so cheap routes never wait
// behind them. The service owns everything the routes use and hands it over.
#include "service/engine/recogniser.h"
#include "service/http/connection.h"
#include "service/http/metrics.h"
#include "service/http/routes.h"
#include "service/http/tls.h"
#include "service/options.h"
#include "service/options.h"
#include "service/state/state.h"
#include "service/state/tokens.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace localocr {

class Service {
public:
    // Binds both ports; HTTPS serves with `tls`, recognitions are read by
    // `recogniser`. Throws std::runtime_error when a port cannot be bound.
    Service(const Options &options, const ServiceState &state, TlsContext tls,
            Recogniser recogniser);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    // The operator's port of --metrics-port, or 0 when there is none.
    int metricsPort() const { return metricsPort_; }
    const Recogniser &recogniser() const { return recogniser_; }

    // Serves until stop(); returns once every connection has finished.
    void run();
    // Safe from any thread (not from a signal handler), any number of times,
    // also before run().
    void stop();

    // Ready once main has loaded the engine; stopping from the first signal.
    Health &health() { return health_; }
    const Metrics &metrics() const { return metrics_; }

private:
    void shutdownPool();

    Options options_;
    RouteSettings settings_;
    ServiceState state_;
    Recogniser recogniser_;
    TokenSigner tokens_;
    Health health_;
    Metrics metrics_;
    ConnectionSlots slots_;
    httplib::ThreadPool recognitions_;
    // Recognitions running or waiting for a worker; beyond the most, a
    // request gets the cloud's busy reply at once.
    const int recognitionsMax_;
    std::atomic<int> recognitionsInFlight_{0};
    bool poolDown_ = false;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stopRequested_ = false;
    BoundedServer http_;
    std::unique_ptr<BoundedServer> https_;
    std::unique_ptr<BoundedServer> operator_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int metricsPort_ = 0;
};

// Accepted connections that may wait for a connection slot, per slot.
inline constexpr std::size_t kWaitingPerSlot = 4;

// Recognitions running or waiting, per worker.
inline constexpr int kRecognitionsPerWorker = 3;

// The number of workers when none is asked for.
int defaultWorkers();

// The number of connection slots for `workers` when none is asked for.
int defaultConnections(int workers);

} // namespace localocr
