#pragma once
// What the online module does for the HTTP client: one request on its own
// connection ("Connection: close"), from connecting to the end of the body.
// The client chooses the proxy and checks the URL; the transport speaks the
// protocol and keeps to the limits it is handed.
#include "packages/HttpClient.h"

struct HttpExchangeRequest {
    QUrl url;           // http or https, with a host
    QString shown;      // the URL as messages may show it
    bool isHead = false;
    QIODevice* out = nullptr;
    const HttpClient::Progress* progress = nullptr;
    NetworkProxy proxy;
    qint64 maxBody = HttpClient::kNoLimit;
    int idleMs = HttpClient::kDefaultTransferTimeoutMs;
    int rateWindowMs = HttpClient::kDefaultRateWindowMs;
};

// The module's table for this layer, found by the name below.
struct HttpTransport {
    // The result's errorText is set for every failure but a complete
    // response with a status other than 2xx, which the client words.
    HttpResult (*exchange)(const HttpExchangeRequest& request);
};

inline constexpr char kHttpTransportEntry[] = "http-transport-1";
