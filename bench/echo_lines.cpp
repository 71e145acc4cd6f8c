// The peers of the round-trip benchmarks: answers every input line with one
// short JSON line, flushed at once, as the host does. With "--thread" it first
// starts a thread for the line, as the host does for a job, and answers while
// the thread runs.
#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace {

void* nothing(void*) { return nullptr; }

}  // namespace

int main(int argc, char** argv)
{
    const bool thread = argc > 1 && std::strcmp(argv[1], "--thread") == 0;
    char line[4096];
    while (fgets(line, sizeof(line), stdin)) {
        if (thread) {
            pthread_t t;
            if (pthread_create(&t, nullptr, nothing, nullptr) == 0) pthread_detach(t);
            fputs("{\"result\": {\"jobToken\":\"x\"}}\n", stdout);
        } else {
            fputs("{\"result\": {}}\n", stdout);
        }
        fflush(stdout);
    }
    return 0;
}
