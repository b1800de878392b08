#pragma once
// Captures what the code under test prints on stdout or stderr (fd level, so
// printf and fprintf are both seen).
#include <QByteArray>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

class FdCapture {
public:
    explicit FdCapture(int fd) : fd(fd)
    {
        file.open();
        fflush(fd == 1 ? stdout : stderr);
        saved = dup(fd);
        dup2(file.handle(), fd);
    }
    ~FdCapture() { restore(); }
    QByteArray text()
    {
        restore();
        file.seek(0);
        return file.readAll();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        fflush(fd == 1 ? stdout : stderr);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }
    int fd;
    int saved = -1;
    QTemporaryFile file;
};
