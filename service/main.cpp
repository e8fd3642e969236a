// localocr: the local OCR service. See --help.
#include "service/engine/languages.h"
#include "service/engine/ppocr.h"
#include "service/http/tls.h"
#include "service/options.h"
#include "service/service.h"
#include "service/state/state.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The TLS context of the pair that will serve: the one check that the files
// can be used and belong together. The state's own pair can be made afresh.
localocr::TlsContext servingContext(const localocr::ServiceState &state, bool ownPair)
{
    try {
        return localocr::makeServerTlsContext(state.certPath, state.keyPath);
    } catch (const std::runtime_error &e) {
        if (!ownPair) throw;
        throw std::runtime_error(std::string(e.what()) + "; remove " + state.certPath.string()
                                 + " and " + state.keyPath.string()
                                 + " to have a new pair made");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // OpenMP reads its limit when the library loads, before main: one engine
    // per worker thread only pays off if each engine stays on its own thread,
    // so start again with the limit set.
    if (const char *limit = std::getenv("OMP_THREAD_LIMIT"); !limit || std::strcmp(limit, "1") != 0) {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        ::execv("/proc/self/exe", argv);
        std::perror("localocr: cannot restart itself");
        return 1;
    }

    // One heap for all threads: a recognition reads its lines on threads of
    // its own, and a heap per thread doubled the service's peak memory
    // (159 MB to 324 MB over the rendered set) for no speed that shows.
    if (!std::getenv("MALLOC_ARENA_MAX")) ::mallopt(M_ARENA_MAX, 1);

    localocr::Options options;
    try {
        options = localocr::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const localocr::UsageError &e) {
        std::cerr << "localocr: " << e.what() << "\n\n" << localocr::usageText();
        return 2;
    }
    if (options.help) {
        std::cout << localocr::usageText();
        return 0;
    }
    if (!options.updateFile.empty() && !std::filesystem::is_regular_file(options.updateFile)) {
        std::cerr << "localocr: no such file: " << options.updateFile.string() << "\n";
        return 2;
    }

    if (!options.initState.empty()) {
        try {
            const localocr::ServiceState state = localocr::loadOrCreateState(options.initState);
            servingContext(state, true);
            std::cout << (state.created ? "certificate (new): " : "certificate: ")
                      << state.certPath.string() << std::endl;
            return 0;
        } catch (const std::exception &e) {
            std::cerr << "localocr: " << e.what() << "\n";
            return 1;
        }
    }

    // Signals are taken by one thread with sigwait; every other thread,
    // the workers included, inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const auto dir = options.stateDir.empty() ? localocr::defaultStateDir() : options.stateDir;
        localocr::ServiceState state = localocr::loadOrCreateState(dir);
        const bool ownPair = options.certificateFile.empty();
        if (!ownPair) {
            state.certPath = options.certificateFile;
            state.keyPath = options.keyFile;
            state.created = false;
        }
        localocr::Service service(
            options, state, servingContext(state, ownPair),
            localocr::Recogniser(options.engine, options.modelsDir.empty()
                                                     ? localocr::defaultPpOcrDir()
                                                     : options.modelsDir));

        std::cout << (state.created ? "certificate (new): " : "certificate: ")
                  << state.certPath.string() << "\n"
                  << "http: " << options.host << ":" << service.httpPort() << "\n"
                  << "https: " << options.host << ":" << service.httpsPort() << "\n"
                  << (service.metricsPort() ? "metrics: " + options.host + ":"
                                                  + std::to_string(service.metricsPort()) + "\n"
                                            : std::string())
                  << service.recogniser().description() << "\n"
                  << localocr::languagesLine() << "\n"
                  << "ready" << std::endl;
        service.health().ready(service.recogniser().engine() == localocr::Engine::PpOcr ? "ppocr"
                                                                                        : "tesseract");

        std::thread waiter([&service, &signals] {
            int signal = 0;
            sigwait(&signals, &signal);
            service.health().stopping();
            if (service.metrics().inFlight() > 0)
                std::cerr << "localocr: stopping, answering " << service.metrics().inFlight()
                          << " recognitions in flight first" << std::endl;
            service.stop();
        });
        service.run();
        // The servers may have ended by themselves; wake the waiter if so.
        pthread_kill(waiter.native_handle(), SIGTERM);
        waiter.join();
    } catch (const std::exception &e) {
        std::cerr << "localocr: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "localocr: stopped\n";
    return 0;
}
