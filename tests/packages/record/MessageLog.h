#pragma once
// Collects what the code under test logs at warning level (and, separately,
// at debug level) while it is alive; restores the previous handler after.
#include <QString>
#include <QStringList>
#include <QtGlobal>

class MessageLog {
public:
    MessageLog() : previous(qInstallMessageHandler(&MessageLog::handle)) { current() = this; }
    ~MessageLog()
    {
        qInstallMessageHandler(previous);
        current() = nullptr;
    }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    QStringList warnings;
    QStringList debug;

private:
    static MessageLog*& current()
    {
        static MessageLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (MessageLog* log = current())
            (type == QtDebugMsg ? log->debug : log->warnings).append(text);
    }

    QtMessageHandler previous;
};
