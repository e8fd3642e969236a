// What an operator relies on when running localocr as replicas: one state
// from many first starts, health and metrics, the request log, a clean stop
// that answers the work in flight, and an operator's own TLS pair.
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"

#include "service/http/tls.h"
#include "service/state/state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <barrier>
#include <future>
#include <thread>

using localocrtest::LocalOcrProcess;
using localocrtest::readFile;
using localocrtest::TempDir;
using nlohmann::json;

namespace {

std::string credential(const std::filesystem::path &state, const std::string &name)
{
    const std::string text = readFile(state / "credentials");
    const size_t start = text.find(name + "=") + name.size() + 1;
    return text.substr(start, text.find('\n', start) - start);
}

std::string accessToken(httplib::Client &client, const std::filesystem::path &state)
{
    auto res = client.Get("/oauth/2.0/token?grant_type=client_credentials&client_id="
                          + credential(state, "client_id")
                          + "&client_secret=" + credential(state, "client_secret"));
    if (!res || res->status != 200) return {};
    return json::parse(res->body).value("access_token", "");
}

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
    const size_t at = text.find("\n" + name + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + name.size() + 2));
}

TEST(InitStateTest, StartsReleasedTogetherOnOneEmptyFolderMakeOneMatchingPair)
{
    // Threads let the starts meet within microseconds, where processes would
    // arrive milliseconds apart; the folder's lock works between them alike.
    constexpr int kRounds = 40;
    constexpr int kStarts = 8;
    for (int round = 0; round < kRounds; ++round) {
        TempDir dir;
        const auto state = dir.path() / "state";
        std::barrier together(kStarts);
        std::vector<std::future<std::string>> starts;
        for (int i = 0; i < kStarts; ++i)
            starts.push_back(std::async(std::launch::async, [&] {
                together.arrive_and_wait();
                return localocr::loadOrCreateState(state).clientSecret;
            }));
        const std::string secret = starts.front().get();
        for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i].get(), secret);
        EXPECT_NO_THROW(localocr::makeServerTlsContext(state / "cert.pem", state / "key.pem"))
            << "round " << round;
    }
}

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
        for (const char *file : {"credentials", "token.key", "update-key.pem", "update-public.pem"})
            EXPECT_TRUE(std::filesystem::is_regular_file(state / file)) << file;
        // Nothing half-made is left behind.
        for (const auto &entry : std::filesystem::directory_iterator(state))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".pair-")) << entry.path();
    }
}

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
    for (httplib::Client *client : {plain.get(), static_cast<httplib::Client *>(nullptr)}) {
        auto res = client ? client->Get("/healthz") : secure->Get("/healthz");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "ready\n");
    }

    const std::string token = accessToken(*plain, state_);
    ASSERT_FALSE(token.empty());
    auto reply = recognise(*plain, token, "sign.bmp");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("words_result"), std::string::npos) << reply->body;
    EXPECT_TRUE(plain->Get("/no/such/path"));

    auto res = plain->Get("/metrics");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string &text = res->body;
    EXPECT_EQ(metric(text, "localocr_requests_total{route=\"/oauth/2.0/token\",status=\"200\"}"), 1)
        << text;
    EXPECT_EQ(metric(text, "localocr_requests_total{route=\"/healthz\",status=\"200\"}"), 2);
    EXPECT_EQ(metric(text, "localocr_requests_total{route=\"other\",status=\"404\"}"), 1);
    EXPECT_EQ(metric(text, "localocr_recognition_seconds_count"), 1);
    EXPECT_EQ(metric(text, "localocr_recognition_seconds_bucket{le=\"+Inf\"}"), 1);
    EXPECT_GT(metric(text, "localocr_recognition_seconds_sum"), 0);
    EXPECT_EQ(metric(text, "localocr_recognitions_in_flight"), 0);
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
    ASSERT_EQ(lines.size(), 7u) << log;
    for (const char *request :
         {" GET /healthz 200 ", " GET /healthz 200 ", " GET /oauth/2.0/token 200 ",
          " POST /rest/2.0/ocr/v1/general_basic 200 ", " GET /no/such/path 404 ",
          " GET /metrics 200 ", " GET /metrics 404 "}) {
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(request) != std::string::npos;
        });
        ASSERT_NE(line, lines.end()) << request << " not in\n" << log;
        EXPECT_TRUE(line->ends_with("ms")) << *line;
        lines.erase(line);
    }
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find(credential(state_, "client_secret")), std::string::npos);
}

TEST_F(OperationsTest, TermAnswersTheRecognitionsInFlightThenExitsZero)
{
    LocalOcrProcess service(state_, {"--workers", "1"});
    auto plain = service.http();
    const std::string token = accessToken(*plain, state_);
    ASSERT_FALSE(token.empty());
    // Two pictures on one worker: the second waits, so both are in flight
    // for a while.
    std::vector<std::future<httplib::Result>> replies;
    for (const char *picture : {"receipt.jpg", "prose.jpg"})
        replies.push_back(std::async(std::launch::async, [&service, &token, picture] {
            return recognise(*service.http(), token, picture);
        }));
    // The uploads may take a while to arrive on a busy machine; the first
    // recognition holds the one worker for much longer.
    double inFlight = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (inFlight < 2 && std::chrono::steady_clock::now() < until) {
        auto res = plain->Get("/metrics");
        inFlight = res ? metric(res->body, "localocr_recognitions_in_flight") : -1;
        if (inFlight < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(inFlight, 2) << "the recognitions were never seen in flight together";

    std::future<int> status = std::async(std::launch::async, [&] { return service.stop(SIGTERM); });
    for (auto &reply : replies) {
        auto res = reply.get();
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_GT(json::parse(res->body).value("words_result_num", 0), 0) << res->body;
    }
    const int exit = status.get();
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << exit;
    EXPECT_NE(service.log().find("answering 2 recognitions in flight first"), std::string::npos)
        << service.log();
    // Stopped means no longer listening.
    EXPECT_FALSE(plain->Get("/healthz"));
}

TEST_F(OperationsTest, ServesAnOperatorsCertificateAndRefusesAPairThatDoesNotMatch)
{
    const auto own = dir_.path() / "own";
    std::filesystem::create_directory(own);
    localocr::makeSelfSignedCertificate(own / "cert.pem", own / "key.pem");
    {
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
    const int status = localocrtest::runToEnd(
        {"--http", "0", "--https", "0", "--state", state_.string(), "--certificate",
         (own / "cert.pem").string(), "--key", (state_ / "key.pem").string()},
        errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(readFile(errors).find("does not belong to the key"), std::string::npos)
        << readFile(errors);
}

} // namespace
