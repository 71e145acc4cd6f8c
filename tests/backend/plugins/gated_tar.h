// A stand-in tar held at a gate the test opens, for a device dump caught
// while its archive is being written (dump_host.h, writeStandInTar).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/backend/common/temp_dir.h"
#include "tests/backend/plugins/dump_host.h"
#include "tests/support/time_bound.h"

namespace dump_test {

// Its gate directory comes first, as $g.
inline const char* const kGatedTarBody = R"sh(PATH="${PATH#*:}" tar "$@" > "$g/whole" || exit $?
half=$(( $(stat -c %s "$g/whole") / 2 ))
head -c "$half" "$g/whole"
: > "$g/started"
read word < "$g/gate"
rc=1
if [ "$word" = go ]; then tail -c +"$((half + 1))" "$g/whole"; rc=0; fi
: > "$g/finished"
exit $rc
)sh";

// A stand-in tar held at a gate the test opens: it writes the first half of
// the system tar's archive, says so ("started"), waits at the fifo "gate" and
// writes the rest only when it reads "go" there; then it says "finished".
class GatedTar {
public:
    GatedTar()
    {
        EXPECT_EQ(::mkfifo((_signals / "gate").c_str(), 0600), 0);
        writeStandInTar(_bin.path(), "g='" + _signals.path() + "'\n" + kGatedTarBody);
    }
    const std::string& binDir() const { return _bin.path(); }
    // Until the stand-in holds half an archive at the gate.
    vantrel_test::WaitResult waitAtGate() const { return waitForFile("started"); }
    // "go" lets it write the whole archive and end well; "" ends it with the
    // archive cut. Until it has ended.
    vantrel_test::WaitResult open(const std::string& word) const
    {
        // A writer opens the fifo without waiting once the stand-in reads it.
        int fd = -1;
        const vantrel_test::WaitResult reading = vantrel_test::waitFor(
            [&] { return (fd = ::open((_signals / "gate").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
        if (!reading) {
            return reading;
        }
        const std::string line = word.empty() ? "" : word + "\n";
        const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (!written) {
            return vantrel_test::WaitResult::ranOut("the gate took no word");
        }
        return waitForFile("finished");
    }

private:
    vantrel_test::WaitResult waitForFile(const char* name) const
    {
        const std::string path = _signals / name;
        return vantrel_test::waitFor([&] { return ::access(path.c_str(), F_OK) == 0; });
    }

    TempDir _bin;
    TempDir _signals;
};

}  // namespace dump_test
