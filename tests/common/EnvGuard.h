#pragma once
// Puts an environment variable back as it was when the guard ends.
#include <QByteArray>
#include <QtGlobal>

class EnvGuard {
public:
    explicit EnvGuard(const char* name) : name(name), wasSet(qEnvironmentVariableIsSet(name)), value(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (wasSet)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    const char* name;
    bool wasSet;
    QByteArray value;
};
