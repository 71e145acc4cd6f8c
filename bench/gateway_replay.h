// The emulator-alone side of the device benchmarks: positioned 4-byte reads of an
// emulated function's configuration-gateway data register.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

class GatewayReplay {
public:
    // Finds the vendor-specific capability (id 9) of the function's configuration space.
    explicit GatewayReplay(const std::string& bdf)
        : _fd(open(("/sys/bus/pci/devices/" + bdf + "/config").c_str(), O_RDWR))
    {
        uint8_t header[256] = {0};
        if (_fd < 0 || pread(_fd, header, sizeof(header), 0) != sizeof(header)) {
            return;
        }
        unsigned cap = header[0x34];
        while (cap && header[cap] != 9) {
            cap = header[cap + 1];
        }
        _data = cap ? cap + 0x14 : 0;
    }
    ~GatewayReplay()
    {
        if (_fd >= 0) {
            close(_fd);
        }
    }
    GatewayReplay(const GatewayReplay&) = delete;
    GatewayReplay& operator=(const GatewayReplay&) = delete;

    bool ok() const { return _data != 0; }

    void read(uint64_t accesses) const
    {
        for (uint64_t i = 0; i < accesses; ++i) {
            uint32_t v;
            benchmark::DoNotOptimize(pread(_fd, &v, 4, _data));
        }
    }

private:
    int _fd;
    off_t _data = 0;
};
