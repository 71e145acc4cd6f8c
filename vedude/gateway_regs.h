// The CR-space SPI gateway's words and bits that its command, lock and
// initialiser files share.
#ifndef VANTREL_VEDUDE_GATEWAY_REGS_H
#define VANTREL_VEDUDE_GATEWAY_REGS_H

#include <sys/types.h>

constexpr u_int32_t kGwCmd = 0xf0400;
constexpr u_int32_t kBitLock = 1u << 31;
constexpr u_int32_t kCacheRepEnable = 0xf0420;

#endif
