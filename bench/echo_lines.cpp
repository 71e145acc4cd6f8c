// The baseline of the round-trip benchmark: answers every input line with one
// short JSON line, flushed at once, as the host does.
#include <cstdio>
#include <string>

int main()
{
    char line[4096];
    while (fgets(line, sizeof(line), stdin)) {
        fputs("{\"result\": {}}\n", stdout);
        fflush(stdout);
    }
    return 0;
}
