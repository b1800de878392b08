#pragma once
// Captures what the code under test prints on stdout or stderr. Works at the
// file-descriptor level, so printf, fprintf and child output through the fd
// are all seen.
//   FdCapture err(2);            // from now on, fd 2 goes to a temporary file
//   ... code that prints ...
//   QByteArray text = err.text(); // restores fd 2 and returns what was printed
// The destructor restores the descriptor if text() was never called.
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
