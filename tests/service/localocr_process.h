#pragma once
// Runs the real localocr binary for a test: on ephemeral loopback ports, with
// its own state folder, its log in that folder, stopped by signal at the end.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace localocrtest {

inline const std::filesystem::path kBinary = MOLAN_BINARY_DIR "/service/localocr";

// How long a test waits for what a recognition holds up: a client for its
// reply, a stop for the recognitions it answers first, the service for one
// recognition. Sized for the sanitizer build on a 2-core machine that other
// builds keep busy, where one recognition can take ten times its idle time
// and waits behind others; the limits bound a hung test, they judge no speed.
inline constexpr int kRecognitionWaitSeconds = 240;
inline const std::filesystem::path kSamples = MOLAN_SOURCE_DIR "/samples";

inline std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A value ("client_id", "client_secret") of a state folder's credentials file.
inline std::string stateCredential(const std::filesystem::path &state, const std::string &name)
{
    const std::string text = readFile(state / "credentials");
    const size_t start = text.find(name + "=") + name.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "localocr-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs the binary with `args` to its end (at most 120 s, then it is killed)
// and returns its wait status; its output is discarded, its errors go to
// `errors`.
inline int runToEnd(const std::vector<std::string> &args,
                    const std::filesystem::path &errors = "/dev/null")
{
    std::vector<std::string> all = {kBinary.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        ::usleep(100 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

class LocalOcrProcess {
public:
    // Starts the binary with --http 0 --https 0 --state `state` plus `extra`
    // (and a recognition time-out of kRecognitionWaitSeconds unless `extra`
    // sets one) and waits (at most 180 s: the sanitizer build loads the
    // models slowly) for it to print its ports.
    LocalOcrProcess(const std::filesystem::path &state, const std::vector<std::string> &extra)
        : state_(state), log_(state.string() + ".log"), out_(state.string() + ".out")
    {
        std::vector<std::string> args = {kBinary.string(), "--http", "0", "--https", "0",
                                         "--state", state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        if (std::find(extra.begin(), extra.end(), "--recognition-timeout") == extra.end())
            args.insert(args.end(),
                        {"--recognition-timeout", std::to_string(kRecognitionWaitSeconds)});
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        // Its standard output (the banner, then one line per request) goes
        // to a file, so nothing it writes later can block on a full pipe.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + kBinary.string());

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string out = readFile(out_);
            if (const size_t end = out.find("ready\n"); end != std::string::npos) {
                banner_ = out.substr(0, end + 6);
                break;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                banner_ = out;
                break;
            }
            ::usleep(50 * 1000);
        }
        httpPort_ = portAfter("http: ");
        httpsPort_ = portAfter("https: ");
        metricsPort_ = portAfter("metrics: ");
        if (httpPort_ <= 0 || httpsPort_ <= 0) {
            stop(SIGKILL);
            throw std::runtime_error("localocr did not start: " + banner_ + readFile(log_));
        }
    }

    ~LocalOcrProcess()
    {
        if (pid_ > 0) stop(SIGTERM);
    }

    // Sends `signal` and waits (at most `waitSeconds`; by default as long as
    // it may answer recognitions first) for the process to end; returns its
    // wait status, or -1 when it had to be killed.
    int stop(int signal, int waitSeconds = kRecognitionWaitSeconds)
    {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        int status = 0;
        for (int i = 0; i < 10 * waitSeconds; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            ::usleep(100 * 1000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }

    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    // The port of --metrics-port, or -1 without one.
    int metricsPort() const { return metricsPort_; }
    const std::string &banner() const { return banner_; }
    std::string log() const { return readFile(log_); }
    // Everything on its standard output so far: the banner and the request log.
    std::string output() const { return readFile(out_); }

    // An access token for the client of the state folder's credentials, asked on the plain port;
    // empty when none is granted.
    std::string accessToken() const
    {
        auto res = http()->Get("/oauth/2.0/token?grant_type=client_credentials&client_id="
                               + stateCredential(state_, "client_id")
                               + "&client_secret=" + stateCredential(state_, "client_secret"));
        if (!res || res->status != 200) return {};
        return nlohmann::json::parse(res->body).value("access_token", "");
    }

    std::unique_ptr<httplib::Client> http() const
    {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", httpPort_);
        bound(*client);
        return client;
    }

    // A client that verifies the service's certificate against `caFile`.
    std::unique_ptr<httplib::SSLClient> https(const std::filesystem::path &caFile,
                                              const std::string &host = "127.0.0.1") const
    {
        auto client = std::make_unique<httplib::SSLClient>(host, httpsPort_);
        client->set_ca_cert_path(caFile.c_str());
        client->enable_server_certificate_verification(true);
        bound(*client);
        return client;
    }

private:
    template <typename Client>
    static void bound(Client &client)
    {
        client.set_connection_timeout(10, 0);
        client.set_read_timeout(kRecognitionWaitSeconds, 0);
        client.set_write_timeout(30, 0);
    }

    int portAfter(const std::string &label) const
    {
        const size_t at = banner_.find("\n" + label);
        if (at == std::string::npos) return -1;
        const size_t end = banner_.find('\n', at + 1);
        const std::string line = banner_.substr(at + 1, end - at - 1);
        return std::atoi(line.substr(line.rfind(':') + 1).c_str());
    }

    std::filesystem::path state_;
    std::filesystem::path log_;
    std::filesystem::path out_;
    pid_t pid_ = -1;
    std::string banner_;
    int httpPort_ = -1;
    int httpsPort_ = -1;
    int metricsPort_ = -1;
};

} // namespace localocrtest
