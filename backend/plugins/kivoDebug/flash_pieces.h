// Moving a whole flash into a file: 1 MiB pieces through one buffer, each piece
// written before the next is read, progress after each piece.
#pragma once

#include <sys/types.h>

#include <functional>

namespace flash_pieces {

const u_int32_t kPieceBytes = 1u << 20;

// The steps of one copy; `between` runs after every piece but the last.
struct Steps {
    std::function<bool(u_int32_t addr, u_int8_t* piece, u_int32_t len)> read;
    std::function<bool(const u_int8_t* piece, u_int32_t len)> write;
    std::function<void(int percent)> progress;
    std::function<void()> between;
};

enum class Outcome { Done, ReadFailed, WriteFailed };

// Percent of a size done after `done` bytes, truncated toward zero.
int percentDone(u_int32_t done, u_int32_t size);

// Copies [0, size) through `buffer` (kPieceBytes long); stops at the first failure.
Outcome copy(u_int32_t size, u_int8_t* buffer, const Steps& steps);

}  // namespace flash_pieces
