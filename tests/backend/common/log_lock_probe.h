// Another process that tries the log's lock across processes on request:
// whether the processes logging to a file may take it now. Started before
// the caller makes threads; asked with calls a signal handler may make.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "backend/common/src/log_write_lock.h"

class LogLockProbe {
public:
    explicit LogLockProbe(const std::string& log)
    {
        int ask[2], answer[2];
        if (::pipe(ask) != 0 || ::pipe(answer) != 0)
            return;
        _pid = ::fork();
        if (_pid == 0) {
            ::close(ask[1]);
            ::close(answer[0]);
            struct stat st;
            const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fstat(fd, &st) != 0)
                _exit(2);
            vantrel_ifc::LogWriteLock lock = vantrel_ifc::openLogWriteLock(fd, st);
            char c;
            while (::read(ask[0], &c, 1) == 1) {
                const bool free = vantrel_ifc::tryLockLogWrite(lock);
                vantrel_ifc::unlockLogWrite(lock);
                c = free ? '1' : '0';
                if (::write(answer[1], &c, 1) != 1)
                    break;
            }
            _exit(0);
        }
        ::close(ask[0]);
        ::close(answer[1]);
        _ask = ask[1];
        _answer = answer[0];
    }

    ~LogLockProbe()
    {
        if (_ask >= 0)
            ::close(_ask);
        if (_answer >= 0)
            ::close(_answer);
        if (_pid > 0)
            while (::waitpid(_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }

    LogLockProbe(const LogLockProbe&) = delete;
    LogLockProbe& operator=(const LogLockProbe&) = delete;

    // True when another process could take the lock now. Calls a signal
    // handler may make.
    bool othersMayLock() const
    {
        char c = '?';
        if (::write(_ask, &c, 1) != 1)
            return false;
        while (::read(_answer, &c, 1) < 0 && errno == EINTR) {
        }
        return c == '1';
    }

    // True when another process could take the lock within a few tries: the
    // hosts of other tests whose logs share its slot hold it for a moment.
    bool othersMayLockSoon() const
    {
        static const timespec kPause = {0, 10000000};
        for (int i = 0; i < 100; ++i) {
            if (othersMayLock())
                return true;
            nanosleep(&kPause, nullptr);
        }
        return false;
    }

private:
    pid_t _pid = -1;
    int _ask = -1;
    int _answer = -1;
};
