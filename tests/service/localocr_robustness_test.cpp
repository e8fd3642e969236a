// The real localocr binary against hostile or careless clients and broken
// state: unusable TLS files, ambiguous request framing, endless heads, many
// idle and slow connections, bursts of recognitions, and its request log.
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"
#include "tests/service/rawconnection.h"

#include "service/state/state.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

using localocrtest::LocalOcrProcess;
using localocrtest::RawConnection;
using localocrtest::readFile;
using localocrtest::TempDir;
using nlohmann::json;

namespace {

constexpr const char *kCredentialPath = "/bdocr/getapi.asp?mark=bdocr";
constexpr const char *kForm = "application/x-www-form-urlencoded";

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LocalOcrStart, UnusableCertificateOrKeyStopsWithAMessageNamingTheFile)
{
    struct Case {
        const char *what;
        const char *file; // the file the message must name
        std::function<void(const std::filesystem::path &state)> spoil;
    };
    const auto write = [](const std::filesystem::path &path, const std::string &bytes) {
        std::filesystem::remove_all(path);
        std::ofstream(path, std::ios::binary) << bytes;
        std::filesystem::permissions(path, std::filesystem::perms::owner_read
                                               | std::filesystem::perms::owner_write);
    };
    const Case cases[] = {
        {"key of another pair", "key.pem",
         [&](const std::filesystem::path &state) {
             TempDir other;
             localocr::makeSelfSignedCertificate(other.path() / "cert.pem",
                                                 other.path() / "key.pem");
             write(state / "key.pem", readFile(other.path() / "key.pem"));
         }},
        {"garbage certificate", "cert.pem",
         [&](const std::filesystem::path &state) {
             write(state / "cert.pem", "-----BEGIN CERTIFICATE-----\nnot base64 at all\n"
                                       "-----END CERTIFICATE-----\n");
         }},
        {"garbage key", "key.pem",
         [&](const std::filesystem::path &state) {
             write(state / "key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
         }},
        {"empty certificate", "cert.pem",
         [&](const std::filesystem::path &state) { write(state / "cert.pem", ""); }},
        {"empty key", "key.pem",
         [&](const std::filesystem::path &state) { write(state / "key.pem", ""); }},
        {"key that cannot be read (a folder)", "key.pem",
         [&](const std::filesystem::path &state) {
             std::filesystem::remove(state / "key.pem");
             std::filesystem::create_directory(state / "key.pem");
             std::filesystem::permissions(state / "key.pem", std::filesystem::perms::owner_all);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const auto state = dir.path() / "state";
        localocr::loadOrCreateState(state);
        c.spoil(state);
        const auto errors = dir.path() / "errors";
        const int status = localocrtest::runToEnd(
            {"--http", "0", "--https", "0", "--state", state.string(), "--engine", "tesseract"},
            errors);
        const std::string message = readFile(errors);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << message;
        EXPECT_NE(message.find((state / c.file).string()), std::string::npos) << message;
        EXPECT_EQ(message.find("double free"), std::string::npos) << message;
    }
}

// One service with the default limits for the connection tests.
class LocalOcrConnections : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        // Two workers make the default 16 connection slots on any machine.
        service_ = new LocalOcrProcess(dir_->path() / "state", {"--workers", "2"});
    }
    static void TearDownTestSuite()
    {
        delete service_;
        delete dir_;
    }
    static inline TempDir *dir_ = nullptr;
    static inline LocalOcrProcess *service_ = nullptr;
};

TEST_F(LocalOcrConnections, AmbiguousBodyFramingIsRefusedAndEndsTheConnection)
{
    // Each request is followed on the same connection by a credential
    // request, which a server reading the framing differently from a proxy
    // in front of it would serve as a request of its own.
    const std::string smuggled = std::string("GET ") + kCredentialPath
                                 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Case {
        const char *what;
        std::string request;
        bool refused;
    };
    const Case cases[] = {
        {"Content-Length and chunked",
         "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         true},
        {"chunked and Content-Length",
         "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 0\r\n\r\n0\r\n\r\n",
         true},
        {"two different Content-Length values",
         "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
         "Content-Length: 3\r\n\r\nabc",
         true},
        {"a list as Content-Length",
         "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3, 3\r\n\r\nabc", true},
        {"unknown transfer coding",
         "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", true},
        {"chunked after another coding",
         "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "0\r\n\r\n",
         true},
        {"a body on a GET, which no route reads",
         std::string("GET /soft/bdorcupdate/softupdate/softup.asp HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Length: ")
             + std::to_string(smuggled.size()) + "\r\n\r\n",
         true},
        // The sound case shows that a second request is served when it may be.
        {"one Content-Length", "POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection raw(service_->httpPort());
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send(c.request + smuggled));
        bool closed = false;
        const std::string replies = raw.readUntilClosed(c.refused ? 10000 : 1500, closed);
        if (c.refused) {
            EXPECT_EQ(replies.rfind("HTTP/1.1 400", 0), 0u) << replies;
            EXPECT_EQ(count(replies, "HTTP/1.1 "), 1u) << replies;
            EXPECT_EQ(replies.find("!=!APIKey!=!"), std::string::npos) << replies;
            EXPECT_TRUE(closed);
        } else {
            EXPECT_EQ(count(replies, "HTTP/1.1 "), 2u) << replies;
            EXPECT_NE(replies.find("!=!APIKey!=!"), std::string::npos) << replies;
        }
    }
}

TEST_F(LocalOcrConnections, EndlessRequestHeadIsRefusedEarly)
{
    struct Case {
        const char *what;
        std::string piece; // sent again and again after the request line
    };
    const Case cases[] = {
        {"many short header lines", "X-Filler: a\r\n"},
        {"one header line without end", std::string(1000, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RawConnection raw(service_->httpPort());
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send(std::string("GET ") + kCredentialPath + " HTTP/1.1\r\nX-Start: 1\r\n"));
        std::string batch;
        while (batch.size() < 16384) batch += c.piece;
        // Sent as fast as the service takes it, for at most 20 s or 64 MiB.
        std::string reply;
        bool closed = false;
        size_t sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!closed && reply.empty() && sent < (64u << 20)
               && std::chrono::steady_clock::now() < until) {
            if (!raw.send(batch)) break;
            sent += batch.size();
            reply += raw.readUntilClosed(0, closed);
        }
        reply += raw.readUntilClosed(5000, closed);
        EXPECT_TRUE(reply.rfind("HTTP/1.1 400", 0) == 0 || reply.rfind("HTTP/1.1 431", 0) == 0)
            << reply.substr(0, 200);
        EXPECT_TRUE(closed);
        EXPECT_LT(sent, 4u << 20) << "the head was read far past any sensible size";
    }
    auto after = service_->http()->Get(kCredentialPath);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(LocalOcrConnections, CheapRequestIsAnsweredWhileIdleAndSlowClientsHoldConnections)
{
    // 160 connections that never send anything, and 16 that send a request
    // head one byte every half second: each within the 10 s per-read
    // time-out, none done within the 30 s deadline.
    std::vector<std::unique_ptr<RawConnection>> idle, slow;
    for (int i = 0; i < 160; ++i) {
        idle.push_back(std::make_unique<RawConnection>(i % 2 ? service_->httpPort()
                                                              : service_->httpsPort()));
        ASSERT_TRUE(idle.back()->connected());
    }
    for (int i = 0; i < 16; ++i) {
        slow.push_back(std::make_unique<RawConnection>(service_->httpPort()));
        ASSERT_TRUE(slow.back()->connected());
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = std::string("GET ") + kCredentialPath + " HTTP/1.1\r\n";
        for (size_t step = 0; step < 60 && !done; ++step) {
            for (auto &raw : slow) raw->send(head.substr(step % head.size(), 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The time-outs bound the wait, they judge no speed (see bench/).
    httplib::Client client("127.0.0.1", service_->httpPort());
    client.set_connection_timeout(60, 0);
    client.set_read_timeout(60, 0);
    auto res = client.Get(kCredentialPath);
    done = true;
    trickle.join();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
}

TEST(LocalOcrRecognitions, BurstBeyondTheQueueGetsTheCloudsBusyReply)
{
    TempDir dir;
    // One worker: at most three recognitions run or wait.
    LocalOcrProcess service(dir.path() / "state", {"--workers", "1"});
    const std::string token = service.accessToken();
    ASSERT_FALSE(token.empty());
    const std::string form = localocrtest::imageForm(readFile(localocrtest::kSamples / "prose.jpg"));

    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 10; ++i)
        replies.push_back(std::async(std::launch::async, [&] {
            auto res = service.http()->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                                            form, kForm);
            return res && res->status == 200 ? res->body : std::string("no reply");
        }));
    const std::string busy = R"({"error_code": 18, "error_msg": "Open api qps request limit reached"})";
    int answered = 0, refused = 0;
    for (auto &reply : replies) {
        const std::string body = reply.get();
        if (body == busy) ++refused;
        else if (body.find("\"words_result\"") != std::string::npos) ++answered;
        else ADD_FAILURE() << body;
    }
    EXPECT_GE(answered, 1);
    EXPECT_GE(refused, 1);
    // Once the burst is over, recognitions are taken again.
    auto later = service.http()->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token, form,
                                      kForm);
    ASSERT_TRUE(later);
    EXPECT_NE(later->body.find("\"words_result\""), std::string::npos) << later->body;
}

TEST(LocalOcrLog, RequestRefusedBeforeRoutingIsTimedFromItsOwnStart)
{
    TempDir dir;
    // One connection slot, so the refused request follows another on the same thread.
    LocalOcrProcess service(dir.path() / "state",
                            {"--connections", "1", "--engine", "tesseract"});
    auto first = service.http()->Get(kCredentialPath);
    ASSERT_TRUE(first);
    // Far longer than the refused request may take even on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    RawConnection raw(service.httpPort());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send("THIS IS NOT HTTP\r\n\r\n"));
    bool closed = false;
    ASSERT_EQ(raw.readUntilClosed(5000, closed).rfind("HTTP/1.1 400", 0), 0u);

    const std::string log = service.output();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, std::regex(R"( 400 \d+ (\d+)ms)"))) << log;
    EXPECT_LT(std::stoi(match[1]), 4000) << log;
}

} // namespace
