// What an operator relies on when running localocr as replicas: one state
// from many first starts, health and metrics, the request log, a clean stop
// that answers the work in flight, and an operator's own TLS pair.
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"
#include "tests/service/rawconnection.h"

#include "service/http/tls.h"
#include "service/state/state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <barrier>
#include <future>
#include <thread>

using localocrtest::LocalOcrProcess;
using localocrtest::RawConnection;
using localocrtest::readFile;
using localocrtest::TempDir;
using nlohmann::json;

namespace {


// Posts a sample picture to the recognition route with the token in the query. The body is built
// the way the desktop program builds it: "image=" followed by the percent-encoded base64 of the
// file. The returned result is false when no reply arrived at all.
httplib::Result recognise(httplib::Client &client, const std::string &token,
                          const std::string &picture)
{
    return client.Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token,
                       localocrtest::imageForm(readFile(localocrtest::kSamples / picture)),
                       "application/x-www-form-urlencoded");
}

// The value of the metric line starting with `name` followed by a blank, or -1.
double metric(const std::string &text, const std::string &name)
{
    // The leading newline means a name matches only at the start of a line, never as the tail of a
    // longer name. The trailing blank stops a name from matching a longer one, so "..._count"
    // cannot match "..._count_x".
    const size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    // Skipping name.size() + 2 passes over the newline and the blank. For example, with "\nfoo
    // 3\n" and name "foo", at is 0 and the text read is "3\n". stod stops at the first non-number
    // character, so that gives 3.
    return std::stod(text.substr(at + name.size() + 2));
}

// Each round releases eight threads on one fresh folder. All must return the same client secret,
// and the certificate and key left behind must load together as one TLS context.
TEST(InitStateTest, StartsReleasedTogetherOnOneEmptyFolderMakeOneMatchingPair)
{
    // Threads let the starts meet within microseconds, where processes would
    // arrive milliseconds apart; the folder's lock works between them alike.
    constexpr int kRounds = 40;
    constexpr int kStarts = 8;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const auto state = dir.path() / "state";
        // Every thread blocks in arrive_and_wait until all eight have arrived, so the eight
        // loadOrCreateState calls begin at the same moment.
        std::barrier together(kStarts);
        // This is declared after the barrier and state, so it is destroyed first. Each std::async
        // future joins its thread when destroyed, so no thread outlives the barrier, path or
        // folder it captured by reference.
        std::vector<std::future<std::string>> starts;
        for (int i = 0; i < kStarts; ++i)
            starts.push_back(std::async(std::launch::async, [&] {
                together.arrive_and_wait();
                return localocr::loadOrCreateState(state).clientSecret;
            }));
        // get() blocks until the first thread is done. Its secret is the one that all the others
        // must equal.
        const std::string secret = starts.front().get();
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i].get(), secret);
        EXPECT_NO_THROW(localocr::makeServerTlsContext(state / "cert.pem", state / "key.pem"))
            << "round " << round;
    }
}

// This is the same check across separate processes. Four `--init-state` runs per round each get a
// wait status from runToEnd, and each must have exited normally with 0.
TEST(InitStateTest, ConcurrentInitStateRunsOnOneEmptyFolderMakeOneCompleteState)
{
    constexpr int kRounds = 3;
    constexpr int kStarts = 4;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const auto state = dir.path() / "state";
        std::vector<std::future<int>> starts;
        for (int i = 0; i < kStarts; ++i)
            starts.push_back(std::async(std::launch::async, [&] {
                return localocrtest::runToEnd({"--init-state", state.string()});
            }));
        for (auto &start : starts) {
            const int status = start.get();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round << ": " << status;
        }
        EXPECT_NO_THROW(localocr::makeServerTlsContext(state / "cert.pem", state / "key.pem"))
            << "round " << round;
        // Beyond the certificate pair, a complete state holds these four regular files.
        for (const char *file : {"credentials", "token.key", "update-key.pem", "update-public.pem"})
            EXPECT_TRUE(std::filesystem::is_regular_file(state / file)) << file;
        // Nothing half-made is left behind.
        for (const auto &entry : std::filesystem::directory_iterator(state))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".pair-")) << entry.path();
    }
}

// Two states are made apart, then b's key is copied over a's. A third `--init-state` on a must
// then fail with exit 1 and explain why in the file passed as errors.
TEST(InitStateTest, AStartRefusesACertificateThatIsNotTheKeys)
{
    TempDir dir;
    const auto a = dir.path() / "a", b = dir.path() / "b";
    for (const auto &state : {a, b})
        ASSERT_EQ(localocrtest::runToEnd({"--init-state", state.string()}), 0);
    std::filesystem::copy_file(b / "key.pem", a / "key.pem",
                               std::filesystem::copy_options::overwrite_existing);
    const auto errors = dir.path() / "errors";
    const int status = localocrtest::runToEnd({"--init-state", a.string()}, errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(readFile(errors).find("the certificate does not belong to the key"),
              std::string::npos)
        << readFile(errors);
}

// dir_ is declared before state_, so the temporary folder exists when state_'s path is built from
// it. Each test gets its own folder.
class OperationsTest : public ::testing::Test {
protected:
    TempDir dir_;
    std::filesystem::path state_ = dir_.path() / "state";
};

TEST_F(OperationsTest, HealthMetricsAndOneLogLinePerRequest)
{
    LocalOcrProcess service(state_, {"--workers", "1"});
    auto plain = service.http();
    auto secure = service.https(state_ / "cert.pem");
    // The null entry stands for the TLS client, so the same checks run once on each port. The cast
    // gives the braced list a single element type.
    for (httplib::Client *client : {plain.get(), static_cast<httplib::Client *>(nullptr)}) {
        auto res = client ? client->Get("/healthz") : secure->Get("/healthz");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "ready\n");
    }

    // The token route's count of 1 below expects this to be the only token request.
    const std::string token = service.accessToken();
    ASSERT_FALSE(token.empty());
    auto reply = recognise(*plain, token, "sign.bmp");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("words_result"), std::string::npos) << reply->body;
    // An unknown path only has to get some reply. It is counted under the route "other" with
    // status 404.
    EXPECT_TRUE(plain->Get("/no/such/path"));

    auto res = plain->Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string &text = res->body;
    EXPECT_EQ(metric(text, "localocr_requests_total{route=\"/oauth/2.0/token\",status=\"200\"}"), 1)
        << text;
    // The count is two because /healthz was asked once on each port.
    EXPECT_EQ(metric(text, "localocr_requests_total{route=\"/healthz\",status=\"200\"}"), 2);
    EXPECT_EQ(metric(text, "localocr_requests_total{route=\"other\",status=\"404\"}"), 1);
    EXPECT_EQ(metric(text, "localocr_recognition_seconds_count"), 1);
    EXPECT_EQ(metric(text, "localocr_recognition_seconds_bucket{le=\"+Inf\"}"), 1);
    EXPECT_GT(metric(text, "localocr_recognition_seconds_sum"), 0);
    EXPECT_EQ(metric(text, "localocr_recognitions_in_flight"), 0);
    // Either engine may be running, so the check accepts either gauge being 1.
    EXPECT_TRUE(metric(text, "localocr_engine{engine=\"ppocr\"}") == 1
                || metric(text, "localocr_engine{engine=\"tesseract\"}") == 1)
        << text;
    // Only the plain port, which stays inside the cluster, tells.
    auto hidden = secure->Get("/metrics");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 404);

    // One line per request on standard output (a line is written once its
    // reply is sent, so two connections' lines may come in either order).
    const std::string log = service.output().substr(service.banner().size());
    auto lines = localocrtest::splitLines(log);
    // Seven lines: two /healthz, the token, the upload, the unknown path, and /metrics on each
    // port.
    ASSERT_EQ(lines.size(), 7u) << log;
    for (const char *request :
         {" GET /healthz 200 ", " GET /healthz 200 ", " GET /oauth/2.0/token 200 ",
          " POST /rest/2.0/ocr/v1/general_basic 200 ", " GET /no/such/path 404 ",
          " GET /metrics 200 ", " GET /metrics 404 "}) {
        // Each found line is erased, so the two identical /healthz entries need two distinct
        // lines.
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(request) != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << request << " not in\n" << log;
        // Every line ends with the request's duration in milliseconds.
        EXPECT_TRUE(line->ends_with("ms")) << *line;
        lines.erase(line);
    }
    // Neither the access token nor the state's client secret may appear anywhere in the log.
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(localocrtest::stateCredential(state_, "client_secret")), std::string::npos);
}

TEST_F(OperationsTest, AMetricsPortOfItsOwnTakesMetricsOffThePublishedPorts)
{
    // Metrics port 0 lets the service pick a free port, which metricsPort then reports.
    LocalOcrProcess service(state_, {"--engine", "tesseract", "--metrics-port", "0"});
    ASSERT_GT(service.metricsPort(), 0) << service.banner();
    httplib::Client probe("127.0.0.1", service.metricsPort());
    EXPECT_TRUE(service.http()->Get("/healthz"));
    for (const char *path : {"/metrics", "/healthz"}) {
        auto res = probe.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
    }
    auto res = probe.Get("/metrics");
    ASSERT_TRUE(res);
    // There were two /healthz requests, one on the published port and one on the metrics port, so
    // requests on the metrics port are counted too.
    EXPECT_EQ(metric(res->body, "localocr_requests_total{route=\"/healthz\",status=\"200\"}"), 2)
        << res->body;
    // The ports a front or a Service publishes do not tell.
    auto plain = service.http()->Get("/metrics");
    auto secure = service.https(state_ / "cert.pem")->Get("/metrics");
    ASSERT_TRUE(plain && secure);
    EXPECT_EQ(plain->status, 404);
    EXPECT_EQ(secure->status, 404);
}

TEST_F(OperationsTest, TermAnswersTheRecognitionsInFlightThenExitsZero)
{
    LocalOcrProcess service(state_, {"--workers", "1"});
    auto plain = service.http();
    const std::string token = service.accessToken();
    ASSERT_FALSE(token.empty());
    // Two pictures on one worker: the second waits, so both are in flight
    // for a while.
    std::vector<std::future<httplib::Result>> replies;
    // Each thread makes its own client. The picture pointer is captured by value, because the loop
    // variable changes.
    for (const char *picture : {"receipt.jpg", "prose.jpg"})
        replies.push_back(std::async(std::launch::async, [&service, &token, picture] {
            return recognise(*service.http(), token, picture);
        }));
    // The uploads may take a while to arrive on a busy machine; the first
    // recognition holds the one worker for much longer.
    double inFlight = 0;
    // The poll gives up after 60 seconds, asking every 10 ms. A request with no reply sets the
    // value to -1 and keeps polling.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (inFlight < 2 && std::chrono::steady_clock::now() < until) {
        auto res = plain->Get("/metrics");
        inFlight = res ? metric(res->body, "localocr_recognitions_in_flight") : -1;
        if (inFlight < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopping only after both are seen in flight ensures the TERM really arrives while work is
    // pending.
    ASSERT_EQ(inFlight, 2) << "the recognitions were never seen in flight together";

    // stop runs on its own thread because it waits for the process to end, while this thread must
    // keep reading the replies.
    std::future<int> status = std::async(std::launch::async, [&] { return service.stop(SIGTERM); });
    for (auto &reply : replies) {
        auto res = reply.get();
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        // words_result_num defaults to 0 when absent, so a reply with no recognised words fails
        // here.
        EXPECT_GT(json::parse(res->body).value("words_result_num", 0), 0) << res->body;
    }
    const int exit = status.get();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit;
    EXPECT_NE(service.log().find("answering 2 recognitions in flight first"), std::string::npos)
        << service.log();
    // Stopped means no longer listening.
    EXPECT_FALSE(plain->Get("/healthz"));
}

TEST_F(OperationsTest, TermAnswersAnUploadStillArrivingAsBusyInsteadOfWaitingForIt)
{
    // Its head sent, its body coming slowly: with these limits the service
    // would wait an hour for it.
    LocalOcrProcess service(state_, {"--engine", "tesseract", "--deadline", "3600", "--timeout",
                                     "3600"});
    const std::string token = service.accessToken();
    ASSERT_FALSE(token.empty());
    RawConnection upload(service.httpPort());
    ASSERT_TRUE(upload.connected());
    // The Content-Length promises 100000 bytes, but only 1006 are sent, so the body stays
    // unfinished and the service is left reading it.
    ASSERT_TRUE(upload.send("POST /rest/2.0/ocr/v1/general_basic?access_token=" + token
                            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                              "application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n"
                            + "image=" + std::string(1000, 'A')));
    // Time for the service to read the head and begin on the body.
    std::this_thread::sleep_for(std::chrono::seconds(3));

    std::future<int> status =
        std::async(std::launch::async, [&] { return service.stop(SIGTERM, 60); });
    bool closed = false;
    const std::string reply = upload.readUntilClosed(60000, closed);
    // rfind with position 0 checks that the reply starts with this status line. The busy answer is
    // a 200 whose body carries error_code 18.
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
    EXPECT_NE(reply.find("{\"error_code\": 18, "), std::string::npos) << reply;
    EXPECT_TRUE(closed);
    const int exit = status.get();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit << "\n" << service.log();
}

TEST_F(OperationsTest, OneRequestIsOneLogLineWhateverItsPathHolds)
{
    LocalOcrProcess service(state_, {"--engine", "tesseract"});
    struct Case {
        std::string target;
        std::string logged; // how the path shows in the log
    };
    // Each case pairs a raw target with how its path must appear in the log. Percent-encoded CR LF
    // stays encoded, so no second log line can be forged. The query is dropped, which keeps
    // "hidden" out of the log. Raw control bytes and DEL become \x escapes. A literal backslash
    // becomes \x5c so an escape cannot be faked, and each byte of UTF-8 is escaped on its own.
    const Case cases[] = {
        {"/a%0D%0A2026-12-13%2006:26:03%20http%20127.0.0.1:1%20GET%20/forged%20200%206%200ms",
         "/a%0D%0A2026-12-13%2006:26:03%20http%20127.0.0.1:1%20GET%20/forged%20200%206%200ms"},
        {"/b%1B[2J%00c?client_secret=hidden", "/b%1B[2J%00c"},
        {"/c\x1b[31mred\x7f", "/c\\x1b[31mred\\x7f"},
        {"/d\\x0a\xe4\xb8\xad", "/d\\x5cx0a\\xe4\\xb8\\xad"},
    };
    for (const Case &c : cases) {
        // A fresh connection per case, closed by the service before the next opens, keeps the log
        // lines in the same order as the cases.
        RawConnection raw(service.httpPort());
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.send("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        bool closed = false;
        EXPECT_EQ(raw.readUntilClosed(10000, closed).rfind("HTTP/1.1 404", 0), 0u) << c.logged;
    }
    // Each line is written once its reply has gone; wait for the last one.
    std::string log;
    // This waits up to 100 × 50 ms = 5 s for all four lines to be written.
    for (int i = 0; i < 100 && localocrtest::splitLines(log).size() < std::size(cases); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = service.output().substr(service.banner().size());
    }
    const auto lines = localocrtest::splitLines(log);
    ASSERT_EQ(lines.size(), std::size(cases)) << log;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(cases[i].logged);
        EXPECT_NE(lines[i].find(" GET " + cases[i].logged + " 404 "), std::string::npos) << lines[i];
        // Every character of every line must be printable ASCII, from 0x20 to 0x7e.
        for (const char ch : lines[i]) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << lines[i];
    }
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

TEST_F(OperationsTest, ServesAnOperatorsCertificateAndRefusesAPairThatDoesNotMatch)
{
    const auto own = dir_.path() / "own";
    std::filesystem::create_directory(own);
    // The operator's own pair is made apart from the state folder.
    localocr::makeSelfSignedCertificate(own / "cert.pem", own / "key.pem");
    {
        // The service is scoped to this block so it is stopped before the mismatched run below.
        LocalOcrProcess service(state_, {"--certificate", (own / "cert.pem").string(), "--key",
                                         (own / "key.pem").string()});
        EXPECT_NE(service.banner().find("certificate: " + (own / "cert.pem").string() + "\n"),
                  std::string::npos)
            << service.banner();
        auto trusting = service.https(own / "cert.pem");
        auto res = trusting->Get("/healthz");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        // The state's own certificate is not the one served any more.
        EXPECT_FALSE(service.https(state_ / "cert.pem")->Get("/healthz"));
    }

    const auto errors = dir_.path() / "errors";
    // The ports are set to 0 so they are free ones. The operator's certificate is paired with the
    // state's key, which belongs to another certificate, so startup must fail with exit 1.
    const int status = localocrtest::runToEnd(
        {"--http", "0", "--https", "0", "--state", state_.string(), "--certificate",
         (own / "cert.pem").string(), "--key", (state_ / "key.pem").string()},
        errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(readFile(errors).find("does not belong to the key"), std::string::npos)
        << readFile(errors);
}

} // namespace
