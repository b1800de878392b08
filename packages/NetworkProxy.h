#pragma once
// Where a request goes first: straight to the server, or to an HTTP proxy
// (with its credentials). A plain value, so that choosing a proxy needs no
// network library.
#include <QString>

class NetworkProxy {
public:
    enum ProxyType { NoProxy, HttpProxy };

    NetworkProxy() = default;
    explicit NetworkProxy(ProxyType type, const QString& hostName = QString(), quint16 port = 0,
                          const QString& user = QString(), const QString& password = QString())
        : proxyType(type), host(hostName), proxyPort(port), userName(user), secret(password)
    {
    }

    ProxyType type() const { return proxyType; }
    QString hostName() const { return host; }
    quint16 port() const { return proxyPort; }
    QString user() const { return userName; }
    QString password() const { return secret; }

private:
    ProxyType proxyType = NoProxy;
    QString host;
    quint16 proxyPort = 0;
    QString userName;
    QString secret;
};
