// Identifier utilities of the plugin's common code.
#pragma once

#include <string>

#include "pelk/pelk_ul/pelk.h"

class CommonHelpFuncs {
public:
    // Identifiers reach the device layer exactly as the request gives them.
    static std::string FixPCIFormat(const std::string& id);
    // The configuration-device name of the family function whose address is id
    // (with or without the domain); id itself when none matches.
    static std::string GetNameByPCIDeviceId(const std::string& id);
    // "pci<d>:<b>:<s>:<f>" -> "dddd:bb:ss.f"; anything else unchanged.
    static std::string FreebsdFormatToPCIDevId(const std::string& id);
    // "d:b:s.f" (hexadecimal) -> "pci<d>:<b>:<s>:<f>"; anything else unchanged.
    static std::string PCIDevIdToFreebsdFormat(const std::string& id);
    // Running outside programs through a shell is not offered: always false.
    static bool ExecuteGetOutput(std::string cmd, std::string& output);
};

// The family's PCI functions, listed once at construction.
class DeviceCollection {
public:
    DeviceCollection();
    ~DeviceCollection();
    DeviceCollection(const DeviceCollection&) = delete;
    DeviceCollection& operator=(const DeviceCollection&) = delete;

    int count() const { return dev_count; }
    const dev_info& operator[](int i) const { return dev_info_arr[i]; }
    bool empty() const { return dev_count <= 0 || !dev_info_arr; }

private:
    dev_info* dev_info_arr = nullptr;
    int dev_count = 0;
};
