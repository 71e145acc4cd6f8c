// Fuzz target: a job's output as the report takes it. Text that the reader
// takes whole within a depth is written anew as one line of strict JSON within
// that depth, so a poll's answer can always hold it. (Not all strict JSON is
// taken: the reader refuses a number past the range of a double, "1e400".)
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "backend/common/src/json_convert.h"

namespace {

// A small depth, so that the nesting edge is within the fuzzer's reach, and
// the reader's own.
const size_t kDepths[] = {4, vjson::kMaxJsonDepth};

void check(const std::string& text, size_t depth)
{
    Json::Value value;
    if (!(vjson::readerTakesWhole(text, depth) && vjson::parse(text, value)))
        return;
    const std::string line = vjson::toCompact(value);
    if (line.find('\n') != std::string::npos || !vjson::isJsonText(line, depth))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (size_t depth : kDepths)
        check(text, depth);
    return 0;
}
