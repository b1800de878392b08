#pragma once
// Fetches package lists and directory indexes over HTTP without blocking the
// thread that asks: one worker thread owns one HttpClient and serves the
// requests one after another, in the order they were made. Results come back
// through the event loop of the asking object's thread.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class HttpClient;
class QThread;

struct ListFetch {
    static constexpr int kMaxRedirects = 10;
    // A list or an index is text; more than this is no list.
    static constexpr qint64 kMaxBodyBytes = 16 * 1024 * 1024;

    QUrl requested;
    QUrl url;        // where the body came from, after redirects
    bool ok = false;
    QString error;   // for "Error: %1": the reason phrase, or what failed
    QByteArray body;

    // Follows redirects (relative ones against the URL that answered, to any
    // http or https URL) and keeps the body of the final answer.
    static ListFetch run(HttpClient& client, const QUrl& url,
                         const std::function<void(qint64, qint64)>& progress = {});
};

class ListFetcher {
public:
    using Started = std::function<void(const QString& host)>;
    using Progress = std::function<void(qint64 done, qint64 total)>;
    using Finished = std::function<void(const ListFetch& result)>;

    // The callbacks run on the thread of context, from its event loop; none
    // runs once context is gone.
    explicit ListFetcher(QObject* context);
    // Ends the transfer in progress and drops those still queued.
    ~ListFetcher();
    ListFetcher(const ListFetcher&) = delete;
    ListFetcher& operator=(const ListFetcher&) = delete;

    void fetch(const QUrl& url, Started started, Progress progress, Finished finished);

private:
    QObject* context;
    QThread* thread;
    QObject* worker; // lives on thread: the target of the queued requests
    // Created and destroyed on thread.
    std::shared_ptr<std::unique_ptr<HttpClient>> client;
};
