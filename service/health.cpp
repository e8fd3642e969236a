// The operator's routes of the service: /healthz on both ports, /metrics on
// the plain one (a scraper inside the cluster needs no certificate).
#include "service/service.h"

namespace localocr {

void Service::addHealthRoutes(httplib::Server &server, bool withMetrics)
{
    server.Get("/healthz", [this](const httplib::Request &, httplib::Response &res) {
        res.status = health_.accepting() ? 200 : 503;
        res.set_content(health_.text(), "text/plain");
    });
    if (!withMetrics) return;
    server.Get("/metrics", [this](const httplib::Request &, httplib::Response &res) {
        res.set_content(metrics_.text(health_.engine()), "text/plain; version=0.0.4");
    });
}

} // namespace localocr
