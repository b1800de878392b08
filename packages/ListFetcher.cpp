/*
 * Downloads a text resource on a worker thread and posts the outcome back to the thread of the
 * context object. fetch queues a call to the worker, which creates the HttpClient on first use and
 * lets ListFetch::run follow redirects into a size-limited buffer. The client sits in a shared
 * slot that the queued calls hold too, so they need no pointer to the ListFetcher.
 */
#include "packages/ListFetcher.h"

#include "packages/HttpClient.h"

#include <QBuffer>
#include <QThread>

namespace {

// Refuses to grow past a limit, so that an endless answer ends the request
// instead of filling the memory.
class CappedBuffer : public QBuffer {
public:
    explicit CappedBuffer(qint64 limit) : limit(limit) {}

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // The -1 makes the write in HttpClient::run fall short, which aborts the transfer and
        // reports this text as an OutputError. With 100 bytes held and a limit of 120, a chunk of
        // 20 fits and one of 21 is refused whole.
        if (size() + len > limit) {
            setErrorString(QStringLiteral("more than %1 bytes").arg(limit));
            return -1;
        }
        return QBuffer::writeData(data, len);
    }

private:
    qint64 limit;
};

bool isHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

ListFetch ListFetch::run(HttpClient& client, const QUrl& url, const std::function<void(qint64, qint64)>& progress)
{
    ListFetch fetch;
    fetch.requested = url;
    fetch.url = url;
    for (int redirects = 0;; ++redirects) {
        // Each round gets a new buffer, so the body of a redirect never mixes with the final one.
        CappedBuffer buffer(kMaxBodyBytes);
        buffer.open(QIODevice::WriteOnly);
        const HttpResult result = client.get(fetch.url, &buffer, progress);
        if (result.isRedirect()) {
            if (!result.location.isValid() || result.location.isEmpty()) {
                fetch.error = QStringLiteral("%1 %2 without a location").arg(result.status).arg(result.reason);
                return fetch;
            }
            // Ten redirects are followed, which makes at most eleven requests; a redirect in the
            // eleventh answer ends here.
            if (redirects == kMaxRedirects) {
                fetch.error = QStringLiteral("Too many redirects");
                return fetch;
            }
            if (!isHttpScheme(result.location)) {
                fetch.error = QStringLiteral("Redirect to %1 refused").arg(HttpClient::displayUrl(result.location));
                return fetch;
            }
            fetch.url = result.location;
            continue;
        }
        if (result.ok()) {
            fetch.ok = true;
            fetch.body = buffer.data();
        } else if (result.outcome == HttpResult::Outcome::Response) {
            fetch.error = result.reason.isEmpty() ? QString::number(result.status) : result.reason;
        } else {
            fetch.error = result.errorText;
        }
        return fetch;
    }
}

ListFetcher::ListFetcher(QObject* context)
    : context(context), thread(new QThread), worker(new QObject),
      client(std::make_shared<std::unique_ptr<HttpClient>>())
{
    worker->moveToThread(thread);
    // The client's network manager belongs to the worker thread and must end there.
    auto owned = client;
    // finished is emitted on the ending thread after its event loop has stopped, so the reset must
    // run directly; a queued call would not be served any more.
    QObject::connect(thread, &QThread::finished, worker, [owned] { owned->reset(); }, Qt::DirectConnection);
    thread->start();
}

// quit() also leaves the client's own event loop, so a transfer in progress
// ends at once instead of running into its timeout.
ListFetcher::~ListFetcher()
{
    // The thread must have ended before the worker and the QThread are deleted; waiting also
    // ensures that the client has been reset.
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
}

// All three callbacks are called without a check, so none may be empty.
void ListFetcher::fetch(const QUrl& url, Started started, Progress progress, Finished finished)
{
    auto owned = client;
    QObject* back = context;
    QMetaObject::invokeMethod(
        worker,
        [owned, back, url, started, progress, finished] {
            // A network manager belongs to the thread that creates it, hence the creation here and
            // not in the constructor. Later requests reuse the client, so the proxy settings are
            // read once.
            if (!*owned)
                *owned = std::make_unique<HttpClient>();
            const QString host = url.host();
            QMetaObject::invokeMethod(back, [started, host] { started(host); }, Qt::QueuedConnection);
            auto report = [back, progress](qint64 done, qint64 total) {
                QMetaObject::invokeMethod(back, [progress, done, total] { progress(done, total); },
                                          Qt::QueuedConnection);
            };
            const ListFetch result = ListFetch::run(**owned, url, report);
            QMetaObject::invokeMethod(back, [finished, result] { finished(result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
