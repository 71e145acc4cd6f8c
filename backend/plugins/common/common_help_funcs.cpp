/*
 * Translates PCI addresses between two notations and looks up a function's configuration-device
 * name by its address. Both translations share one helper that searches the text, so anything
 * around an address is dropped from the result. Input without an address comes back unchanged,
 * with no separate error. Each name lookup lists the devices anew and frees the list on return.
 */
#include "backend/plugins/common/common_help_funcs.h"

#include <cstdio>
#include <cstdlib>

#include <boost/regex.hpp>

std::string CommonHelpFuncs::FixPCIFormat(const std::string& id)
{
    return id;
}

std::string CommonHelpFuncs::GetNameByPCIDeviceId(const std::string& id)
{
    DeviceCollection devices;
    // A negative count gives the id back, whereas a list without functions gives an empty name.
    if (devices.count() < 0) {
        return id;
    }
    if (devices.empty()) {
        return "";
    }
    for (int i = 0; i < devices.count(); ++i) {
        const dev_info& d = devices[i];
        char shortName[32];
        char fullName[32];
        // The comparison is textual: bus 3, device 0, function 1 matches "03:00.1" or
        // "0000:03:00.1", but not "3:0.1".
        snprintf(shortName, sizeof(shortName), "%02x:%02x.%d", d.pci.bus, d.pci.dev, d.pci.func % 10);
        snprintf(fullName, sizeof(fullName), "%04x:%02x:%02x.%d", d.pci.domain, d.pci.bus, d.pci.dev, d.pci.func % 10);
        if (id == shortName || id == fullName) {
            return d.pci.conf_dev;
        }
    }
    return id;
}

namespace {

// The four numbers of the first match of `pattern` in id, read in `base`
// (0: with C prefixes honoured).
bool matchFourNumbers(const std::string& id, const boost::regex& pattern, int base, long v[4])
{
    boost::smatch m;
    if (!boost::regex_search(id, m, pattern)) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        // Group 0 is the whole match, so the numbers start at group 1.
        v[i] = strtol(m[i + 1].str().c_str(), nullptr, base);
    }
    return true;
}

}  // namespace

std::string CommonHelpFuncs::FreebsdFormatToPCIDevId(const std::string& id)
{
    static const boost::regex pattern("pci([0-9]+):([0-9]+):([0-9]+):([0-9]+)");
    long v[4];
    if (!matchFourNumbers(id, pattern, 0, v)) {
        return id;
    }
    char buf[96];
    snprintf(buf, sizeof(buf), "%04lx:%02lx:%02lx.%ld", v[0], v[1], v[2], v[3]);
    return buf;
}

std::string CommonHelpFuncs::PCIDevIdToFreebsdFormat(const std::string& id)
{
    static const boost::regex pattern("([0-9a-fA-F]+):([0-9a-fA-F]+):([0-9a-fA-F]+)\\.([0-9]+)");
    long v[4];
    if (!matchFourNumbers(id, pattern, 16, v)) {
        return id;
    }
    char buf[96];
    // "0000:0a:00.1" gives "pci0:10:0:1". Even four values capped by strtol at 19 digits each fit
    // the buffer.
    snprintf(buf, sizeof(buf), "pci%ld:%ld:%ld:%ld", v[0], v[1], v[2], v[3]);
    return buf;
}

bool CommonHelpFuncs::ExecuteGetOutput(std::string, std::string&)
{
    return false;
}

DeviceCollection::DeviceCollection()
{
    dev_info_arr = mdevices_info_v(MDEVS_QELTOR, &dev_count, 1);
}

DeviceCollection::~DeviceCollection()
{
    mdevices_info_destroy(dev_info_arr, dev_count);
}
