// The peers of the round-trip benchmarks: answers every input line with the
// given answer line (or a short JSON line), flushed at once, as the host does.
// With "--thread" it first starts a thread for the line, as the host does for
// a job, and answers while the thread runs.
//   bench_echo_lines [--thread] [answer]
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void* nothing(void*)
{
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    int arg = 1;
    const bool thread = argc > arg && std::strcmp(argv[arg], "--thread") == 0;
    if (thread)
        ++arg;
    std::string answer = argc > arg ? argv[arg] : "{\"result\": {}}";
    answer += '\n';
    char line[4096];
    while (fgets(line, sizeof(line), stdin)) {
        if (thread) {
            pthread_t t;
            if (pthread_create(&t, nullptr, nothing, nullptr) == 0)
                pthread_detach(t);
        }
        fputs(answer.c_str(), stdout);
        fflush(stdout);
    }
    return 0;
}
