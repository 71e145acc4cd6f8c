// PCI enumeration helpers used by the name parser and the open sequence.
#ifndef VANTREL_PELK_DEVICES_H
#define VANTREL_PELK_DEVICES_H

#include <stddef.h>
#include <stdint.h>

#include <array>

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/pelk.h"

namespace pelk_family_ids {

// The ids ended by -1.
template <size_t N>
constexpr std::array<int64_t, N + 1> table(bool recovery)
{
    std::array<int64_t, N + 1> ids{};
    dm_collect_pci_ids(recovery, ids.data());
    ids[N] = -1;
    return ids;
}

}  // namespace pelk_family_ids

// PCI device ids of the family's functions in normal operation and in recovery
// ("livefish") mode, each ended by -1: views of the model rows.
inline constexpr auto supported_dev_ids = pelk_family_ids::table<dm_collect_pci_ids(false, nullptr)>(false);
inline constexpr auto live_fish_id_database = pelk_family_ids::table<dm_collect_pci_ids(true, nullptr)>(true);

// Lists the family's functions into buf (names ended by a zero byte): the count,
// 0 when the mask lacks MDEVS_QELTOR_CR, -1 buffer too small, -2 sysfs unreadable.
int mdevices_v_ul(char* buf, int len, int mask, int verbosity);

// 1 when the function (such as 0000:03:00.0) is one of the family's supported
// functions; 0 otherwise, also when its vendor or device id cannot be read.
int is_supported_device(const char* devname);
// The same test with the reason: 0 supported; ENODEV no such function; ENOTSUP
// a function outside the family (another vendor, another device id, an identity
// file missing or empty); the system's error for an identity file that exists
// but cannot be read (EACCES, EIO); EINVAL a name that is no function's.
int pelk_supported_device_status(const char* devname);

// 0 when the first 64 bytes of the function's configuration header were read.
int read_pci_config_header(u_int16_t domain, u_int8_t bus, u_int8_t dev, u_int8_t func, u_int8_t data[0x40]);

// 1 when the configuration gateway is preferred over the memory mapping.
int check_force_config(unsigned domain, unsigned bus, unsigned dev, unsigned func);

// Owned list of the function's InfiniBand (ib = 1) or network (ib = 0) names, or null.
char** get_ib_net_devs(int domain, int bus, int dev, int func, int ib);

vf_info* get_vf_info(u_int16_t domain, u_int8_t bus, u_int8_t dev, u_int8_t func, u_int16_t* vfs_count);

// Attaches the function's enumeration record to the handle: 0 attached,
// 1 not listed, 2-4 out of memory.
int init_dev_info_ul(mfile* mf, const char* dev_name, unsigned domain, unsigned bus, unsigned dev, unsigned func);

#endif
