#include "service/http/routes.h"

#include "service/http/byterange.h"
#include "service/http/clientwatch.h"
#include "service/http/ocrrequest.h"
#include "service/http/replies.h"
#include "service/http/requestcontext.h"
#include "service/http/requestlog.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <malloc.h>
#include <mutex>
#include <string>

namespace localocr {

namespace {

constexpr const char *kJson = "application/json;charset=utf-8";
constexpr const char *kText = "text/plain";

std::mutex logMutex;

void logRequest(const char *scheme, const httplib::Request &req, const httplib::Response &res)
{
    // From the request's start as the connection layer saw it, so requests
    // refused before routing get their own time too.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - currentRequestStart())
                        .count();
    const std::string took = std::to_string(ms) + "ms";
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The path as received, still percent-encoded, without the query, which
    // carries client secrets and access tokens; one request, one line.
    const std::string method = loggable(req.method);
    const std::string path = loggable(targetPath(req.target));
    const std::lock_guard lock(logMutex);
    std::fprintf(stdout, "%s %s %s:%d %s %s %d %zu %s\n", stamp, scheme, req.remote_addr.c_str(),
                 req.remote_port, method.c_str(), path.c_str(), res.status, res.body.size(),
                 took.c_str());
    std::fflush(stdout);
}

// Compared in constant time, so the reply's timing tells nothing of how much
// of a guess was right.
bool sameSecret(const std::string &given, const std::string &secret)
{
    return given.size() == secret.size()
           && CRYPTO_memcmp(given.data(), secret.data(), secret.size()) == 0;
}

// The operator's routes: /healthz on both ports, /metrics where asked.
void addHealthRoutes(httplib::Server &server, const RouteContext &ctx, bool withMetrics)
{
    server.Get("/healthz", [ctx](const httplib::Request &, httplib::Response &res) {
        res.status = ctx.health.accepting() ? 200 : 503;
        res.set_content(ctx.health.text(), "text/plain");
    });
    if (!withMetrics) return;
    server.Get("/metrics", [ctx](const httplib::Request &, httplib::Response &res) {
        res.set_content(ctx.metrics.text(ctx.health.engine()), "text/plain; version=0.0.4");
    });
}

// A route that takes a picture (general_basic, general, table, qrcode): the
// token, the body within its cap, the busy reply beyond the recognitions that
// may run or wait, then `answer` on a worker while this connection slot waits.
using PictureAnswer = std::function<std::string(
    const std::string &contentType, const std::string &body, const std::function<bool()> &stop)>;

void recognition(const RouteContext &ctx, const httplib::Request &req, httplib::Response &res,
                 const httplib::ContentReader &reader, const PictureAnswer &answer)
{
    // The token is judged from the request line alone, so a client without a
    // good one costs no body reading.
    const TokenCheck token = ctx.tokens.check(req.get_param_value("access_token"), unixNow());
    if (token != TokenCheck::Valid) {
        res.set_content(errorReply(token == TokenCheck::Expired ? kTokenExpired : kTokenInvalid),
                        kJson);
        closeAfterReply(res);
        return;
    }
    if (req.is_multipart_form_data()) {
        // Read and drop it, so the connection stays in step.
        reader([](const httplib::MultipartFormData &) { return true; },
               [](const char *, size_t) { return true; });
        res.set_content(errorReply(kInvalidParam), kJson);
        return;
    }
    // A sized body is capped by the library; a chunked one here.
    std::string body;
    bool tooLarge = false;
    const bool whole = reader([&](const char *data, size_t length) {
        tooLarge = body.size() + length > kPayloadMax;
        if (!tooLarge) body.append(data, length);
        return !tooLarge;
    });
    if (!whole && !tooLarge && !ctx.health.accepting()) {
        // Stopping: an upload still arriving is not waited for; the client
        // may send it again, elsewhere.
        res.status = 200;
        res.set_content(errorReply(kQpsLimit), kJson);
        closeAfterReply(res);
        return;
    }
    if (!whole) {
        // The library has set 413 or 400 for what it refused itself.
        if (tooLarge || res.status <= 0) res.status = tooLarge ? 413 : 400;
        closeAfterReply(res);
        return;
    }
    // Beyond the most that may run or wait, the cloud's busy reply. A burst's
    // memory goes back to the system once the last recognition of it is done
    // and its body freed.
    struct InFlight {
        std::atomic<int> &count;
        ~InFlight()
        {
            if (count.fetch_sub(1) == 1) ::malloc_trim(0);
        }
    } inFlight{ctx.recognitionsInFlight};
    if (ctx.recognitionsInFlight.fetch_add(1) >= ctx.recognitionsMax) {
        res.set_content(errorReply(kQpsLimit), kJson);
        return;
    }
    // Recognitions run on the workers; this connection slot waits, holding
    // only the body: the picture is decoded once a worker takes it. The time
    // bound counts from here, so a recognition that waited gets less.
    const auto stop = recognitionStop(currentSocket(), ctx.settings.recognitionTime);
    const RecognitionTimer timer(ctx.metrics);
    std::packaged_task<std::string()> task(
        [&] { return answer(req.get_header_value("Content-Type"), body, stop); });
    auto reply = task.get_future();
    ctx.recognitions.enqueue([&task] { task(); });
    res.set_content(reply.get(), kJson);
    std::string().swap(body);
}

// What every server does with every request: its count, its log line, and
// the reply to an exception.
void addBookkeeping(httplib::Server &server, const char *scheme, const RouteContext &ctx)
{
    // Counted before the reply goes out (the logger runs after it), so a client that has its reply
    // finds the request in /metrics.
    server.set_post_routing_handler([ctx](const httplib::Request &req, httplib::Response &res) {
        ctx.metrics.countRequest(req.path, res.status);
    });
    server.set_logger([scheme](const httplib::Request &req, const httplib::Response &res) {
        logRequest(scheme, req, res);
    });
    server.set_exception_handler(
        [](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(ep);
            } catch (const std::exception &e) {
                what = e.what();
            } catch (...) {
            }
            {
                const std::lock_guard lock(logMutex);
                std::fprintf(stderr, "localocr: %s\n", what.c_str());
            }
            res.status = 500;
            res.set_content("internal error\n", kText);
        });
}

} // namespace

void addOperatorRoutes(httplib::Server &server, const RouteContext &ctx)
{
    addBookkeeping(server, "metrics", ctx);
    addHealthRoutes(server, ctx, true);
}

void addRoutes(httplib::Server &server, const char *scheme, const RouteContext &ctx,
               bool withMetrics)
{
    // The handlers keep copies of `ctx`: references to what the service owns.
    server.set_payload_max_length(kPayloadMax);
    addBookkeeping(server, scheme, ctx);
    addHealthRoutes(server, ctx, withMetrics);

    server.Get("/bdocr/getapi.asp", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (req.get_param_value("mark") != "bdocr") {
            res.status = 404;
            return;
        }
        res.set_content(
            credentialReply(ctx.state.clientId, ctx.state.clientSecret, ctx.settings.notice), kText);
    });

    server.Get("/oauth/2.0/token", [ctx](const httplib::Request &req, httplib::Response &res) {
        if (req.get_param_value("grant_type") != "client_credentials") {
            res.status = 400;
            res.set_content(oauthErrorReply("unsupported_grant_type",
                                            "The authorization grant type is not supported"),
                            kJson);
        } else if (req.get_param_value("client_id") != ctx.state.clientId) {
            res.status = 401;
            res.set_content(oauthErrorReply("invalid_client", "unknown client id"), kJson);
        } else if (!sameSecret(req.get_param_value("client_secret"), ctx.state.clientSecret)) {
            res.status = 401;
            res.set_content(oauthErrorReply("invalid_client", "Client authentication failed"),
                            kJson);
        } else {
            const std::int64_t now = unixNow();
            res.set_content(tokenReply(ctx.tokens.issue(now), ctx.tokens.issue(now), randomText(32),
                                       randomText(32), ctx.tokens.lifetime()),
                            kJson);
        }
    });

    for (const auto &[path, route] : {std::pair{"/rest/2.0/ocr/v1/general_basic", OcrRoute::GeneralBasic},
                                      std::pair{"/rest/2.0/ocr/v1/general", OcrRoute::General},
                                      std::pair{"/rest/2.0/ocr/v1/table", OcrRoute::Table}})
        server.Post(path, [ctx, route](const httplib::Request &req, httplib::Response &res,
                                       const httplib::ContentReader &reader) {
            recognition(ctx, req, res, reader,
                        [&ctx, route](const std::string &contentType, const std::string &body,
                                      const std::function<bool()> &stop) {
                            return answerOcr(ctx.recogniser, route, contentType, body, randomNumber(), stop);
                        });
        });

    server.Post("/rest/2.0/ocr/v1/qrcode",
                [ctx](const httplib::Request &req, httplib::Response &res,
                      const httplib::ContentReader &reader) {
                    recognition(ctx, req, res, reader,
                                [](const std::string &contentType, const std::string &body,
                                   const std::function<bool()> &) {
                                    return answerCodes(contentType, body, randomNumber());
                                });
                });

    server.Get("/soft/bdorcupdate/softupdate/softup.asp",
               [ctx](const httplib::Request &, httplib::Response &res) {
                   res.set_content(ctx.settings.updateReply, kText);
               });

    server.Get(R"(/soft/bdorcupdate/files/([^/]+))",
               [ctx](const httplib::Request &req, httplib::Response &res) {
                   const auto &file = ctx.settings.updateFile;
                   std::error_code ec;
                   const auto size = file.empty() ? 0 : std::filesystem::file_size(file, ec);
                   if (!file.empty() && !ec && req.matches[1] == file.filename().string() + ".sig") {
                       // Signed afresh, so a file replaced while the service
                       // runs is offered with its own signature.
                       std::ifstream in(file, std::ios::binary);
                       const std::string bytes{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
                       res.set_content(signDetached(ctx.state.updateKeyPath, bytes),
                                       "application/octet-stream");
                       return;
                   }
                   if (file.empty() || ec || req.matches[1] != file.filename().string()) {
                       res.status = 404;
                       return;
                   }
                   // The library writes 206 and Content-Range itself but takes
                   // the numbers as given, so ranges past the end are clamped
                   // here first (the request object is the library's own).
                   auto &ranges = const_cast<httplib::Request &>(req).ranges;
                   httplib::Ranges resolved;
                   for (const auto &[first, last] : ranges)
                       if (const auto r = resolveRange(first, last, static_cast<std::int64_t>(size)))
                           resolved.emplace_back(r->first, r->second);
                   if (!ranges.empty() && resolved.empty()) {
                       ranges.clear();
                       res.status = 416;
                       res.set_header("Content-Range", "bytes */" + std::to_string(size));
                       return;
                   }
                   ranges = std::move(resolved);
                   // Served in pieces from the file; the library answers HEAD
                   // and picks the ranges' bytes through this provider.
                   res.set_content_provider(
                       size, "application/octet-stream",
                       [file](size_t offset, size_t length, httplib::DataSink &sink) {
                           std::ifstream in(file, std::ios::binary);
                           in.seekg(static_cast<std::streamoff>(offset));
                           std::string chunk(std::min<size_t>(length, 64 * 1024), '\0');
                           in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                           if (in.gcount() <= 0) return false;
                           return sink.write(chunk.data(), static_cast<size_t>(in.gcount()));
                       });
               });
}

} // namespace localocr
