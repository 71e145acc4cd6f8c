// A child process that a test runs step by step: the child says a line when
// it reaches a step and waits for the test's go; the test hears each line
// within a bound. For the tests of the log's lock across processes, where
// one process holds the lock while another logs. The child is killed and
// reaped when the test lets it go, however the test ends.
#pragma once

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/child_wait.h"
#include "tests/support/time_bound.h"

class SteppedChild {
public:
    explicit SteppedChild(const std::function<void(SteppedChild&)>& body)
    {
        int said[2], go[2];
        if (::pipe(said) != 0 || ::pipe(go) != 0)
            return;
        std::fflush(nullptr);
        _pid = ::fork();
        if (_pid == 0) {
            ::close(said[0]);
            ::close(go[1]);
            _said = said[1];
            _go = go[0];
            body(*this);
            _exit(0);
        }
        ::close(said[1]);
        ::close(go[0]);
        _said = said[0];
        _go = go[1];
    }

    ~SteppedChild()
    {
        ::close(_said);
        ::close(_go);
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            vantrel_test::reapChild(_pid, "the stepped child", std::chrono::seconds(10));
        }
    }

    SteppedChild(const SteppedChild&) = delete;
    SteppedChild& operator=(const SteppedChild&) = delete;

    pid_t pid() const { return _pid; }

    // In the child: says `line`, then waits for the go; ends when the test
    // is gone.
    void say(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(_said, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(2);
    }
    void waitForGo()
    {
        char c;
        ssize_t got;
        while ((got = ::read(_go, &c, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1)
            _exit(0);
    }
    void sayAndWait(const std::string& line)
    {
        say(line);
        waitForGo();
    }

    // In the test: the next line the child says, within `bound`; empty
    // with `heard` false when none came.
    vantrel_test::WaitResult hear(std::string* line, vantrel_test::Bound bound = std::chrono::seconds(10))
    {
        line->clear();
        const vantrel_test::Deadline deadline(bound);
        for (;;) {
            const std::string::size_type end = _buffer.find('\n');
            if (end != std::string::npos) {
                *line = _buffer.substr(0, end);
                _buffer.erase(0, end + 1);
                return vantrel_test::WaitResult::met();
            }
            pollfd p = {_said, POLLIN, 0};
            const int left = static_cast<int>(deadline.left().count());
            const int ready = ::poll(&p, 1, left > 0 ? left : 0);
            if (ready < 0 && errno == EINTR)
                continue;
            char chunk[256];
            const ssize_t got = ready == 1 ? ::read(_said, chunk, sizeof chunk) : 0;
            if (got <= 0)
                return vantrel_test::WaitResult::ranOut(ready == 1 ? "the child ended before its next step"
                                                                   : "the child said nothing within " +
                                                                         deadline.bound().text());
            _buffer.append(chunk, static_cast<size_t>(got));
        }
    }
    void go()
    {
        if (::write(_go, "g", 1) != 1)
            ADD_FAILURE() << "the child is gone";
    }

private:
    pid_t _pid = -1;
    int _said = -1;
    int _go = -1;
    std::string _buffer;
};
