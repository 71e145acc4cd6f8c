/*
 * Copies a flash piece by piece through caller-supplied steps, reporting progress after each
 * written piece.
 */
#include "backend/plugins/kivoDebug/flash_pieces.h"

namespace flash_pieces {

int percentDone(u_int32_t done, u_int32_t size)
{
    // Multiplying by 100.0 works in double, where a 32-bit product would wrap above about 42.9
    // million bytes; size 0 counts as 100.
    return size ? static_cast<int>(done * 100.0 / size) : 100;
}

Outcome copy(u_int32_t size, u_int8_t* buffer, const Steps& steps)
{
    u_int32_t addr = 0;
    u_int32_t left = size;
    while (left > 0) {
        // A size of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB.
        const u_int32_t len = left < kPieceBytes ? left : kPieceBytes;
        if (!steps.read(addr, buffer, len)) {
            return Outcome::ReadFailed;
        }
        if (!steps.write(buffer, len)) {
            return Outcome::WriteFailed;
        }
        addr += len;
        left -= len;
        steps.progress(percentDone(addr, size));
        if (left > 0 && steps.between) {
            steps.between();
        }
    }
    return Outcome::Done;
}

}  // namespace flash_pieces
