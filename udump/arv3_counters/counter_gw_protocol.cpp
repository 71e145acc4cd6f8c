/*
 * Drives a gateway through its single control word: lockGw polls until it owns the gateway,
 * waitForBusy starts one operation and polls for its end, and releaseGw frees the gateway by
 * writing zero. Data moves outside these calls while the gateway is held, after waitForBusy for a
 * read and before it for a write. The remaining functions are stateless helpers for word order,
 * text and signals.
 */
#include "udump/arv3_counters/counter_gw_protocol.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "kivo_utils/kivo_signal.h"
#include "udump/udump_exception.h"

namespace udump {

void UdumpUtils::lockGw(mfile* mf, u_int32_t gwAddr)
{
    for (int tries = 0;;) {
        u_int32_t ctrl = 0;
        if (mread4(mf, gwAddr, &ctrl) != 4) {
            throw UDumpException("Failed to lock GW, failed to read from crspace");
        }
        // The read that sees the bit clear is also the one that takes the gateway, so from here on
        // the caller owes a releaseGw.
        if (!(ctrl & GW_LOCK_BIT)) {
            return;
        }
        usleep(GW_POLL_INTERVAL_US);
        // Counted after the sleep, so a gateway that stays locked costs 100 reads and about one
        // second before the throw.
        if (++tries >= GW_POLL_TRIES) {
            throw UDumpException("GW lock timeout\n");
        }
    }
}

void UdumpUtils::waitForBusy(mfile* mf, u_int32_t gwAddr, u_int32_t ctrlDword)
{
    // For example, a control word of 0x1cc00000 is started as 0xdcc00000.
    const u_int32_t start = (ctrlDword & ~(GW_LOCK_BIT | GW_BUSY_BIT)) | GW_LOCK_BIT | GW_BUSY_BIT;
    if (mwrite4(mf, gwAddr, start) != 4) {
        releaseGw(mf, gwAddr);
        throw UDumpException("Failed to activate GW, failed to write to crspace");
    }
    for (int tries = 0;;) {
        u_int32_t ctrl = 0;
        if (mread4(mf, gwAddr, &ctrl) != 4) {
            releaseGw(mf, gwAddr);
            throw UDumpException("Wait for busy error, failed to read from crspace");
        }
        if (!(ctrl & GW_BUSY_BIT)) {
            return;
        }
        usleep(GW_POLL_INTERVAL_US);
        if (++tries >= GW_POLL_TRIES) {
            releaseGw(mf, gwAddr);
            throw UDumpException("GW busy timeout");
        }
    }
}

void UdumpUtils::releaseGw(mfile* mf, u_int32_t gwAddr)
{
    // Zero clears the index and flags along with the lock bit. A failure here throws, and inside
    // waitForBusy that exception replaces the one about to be thrown.
    if (mwrite4(mf, gwAddr, 0) != 4) {
        throw UDumpException("Failed to release GW, failed to write to crspace");
    }
}

u_int32_t UdumpUtils::dwordAligned(u_int32_t size)
{
    // Rounds up to a multiple of 4: 5 gives 8, 8 stays 8. Sizes above 0xfffffffc wrap to 0.
    return (size + 3u) & ~3u;
}

// Big-endian and host order differ by the same byte swap in both directions.
static void convertWords(void* buffer, int size, u_int32_t (*conv)(u_int32_t))
{
    // Checked before the first swap, so a rejected buffer is unchanged.
    if (size % 4 != 0) {
        throw UDumpException("Size is not dword-aligned");
    }
    u_int8_t* bytes = static_cast<u_int8_t*>(buffer);
    for (int i = 0; i + 4 <= size; i += 4) {
        // Copying through a local word lets the buffer have any alignment.
        u_int32_t w;
        memcpy(&w, bytes + i, 4);
        w = conv(w);
        memcpy(bytes + i, &w, 4);
    }
}

static u_int32_t beToCpu(u_int32_t w)
{
    return ntohl(w);
}
static u_int32_t cpuToBe(u_int32_t w)
{
    return htonl(w);
}

void UdumpUtils::bigEndianToCpu(void* buffer, int size)
{
    convertWords(buffer, size, beToCpu);
}

void UdumpUtils::cpuToBigEndian(void* buffer, int size)
{
    convertWords(buffer, size, cpuToBe);
}

std::string UdumpUtils::numToString(int num)
{
    return std::to_string(num);
}

std::string UdumpUtils::hexToString(u_int32_t num)
{
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%x", num);
    return buf;
}

void UdumpUtils::suspendSignalHandling()
{
    kivo_signal_set_handling(1);
}

void UdumpUtils::dealWithSignalAndRestore()
{
    kivo_restore_and_raise();
}

std::string UdumpUtils::checkEvaluatedPath(const char* evaluated_path)
{
    // Building a std::string from a null pointer is undefined, hence the explicit error.
    if (!evaluated_path) {
        throw UDumpException("NULL evaluated cr path");
    }
    return evaluated_path;
}

}  // namespace udump
