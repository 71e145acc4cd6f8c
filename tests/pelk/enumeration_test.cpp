// Listing the family's PCI functions over an emulated sysfs tree.
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk_devices.h"
#include "tests/pelk/emulated_device.h"

namespace {

using Enumeration = EmulatedDeviceTest;

// Returns the names as a set, so a test compares them without depending on listing order.
std::set<std::string> listed(int verbosity)
{
    char buf[4096];
    int n = mdevices_v(buf, sizeof(buf), MDEVS_QELTOR, verbosity);
    std::set<std::string> names;
    const char* p = buf;
    // The buffer holds n NUL-terminated names back to back, so each step skips one name and its
    // terminator. A result of -1 skips the loop and then fails the count check below.
    for (int i = 0; i < n; ++i, p += strlen(p) + 1)
        names.insert(p);
    // A set drops repeats, so a function listed twice leaves fewer names than n and fails here.
    EXPECT_EQ((size_t)n, names.size());
    return names;
}

// Copies a null-terminated array of C strings. A null list gives an empty vector, so tests that
// must tell "no list" from "empty list" check the pointer itself.
std::vector<std::string> names_of(char** list)
{
    std::vector<std::string> out;
    for (char** p = list; p && *p; ++p)
        out.push_back(*p);
    return out;
}

TEST_F(Enumeration, ListsFamilyFunctionsOnly)
{
    // Verbosity 0: function 0 of each device, no virtual functions; never another
    // vendor's function or one whose device id cannot be read.
    EXPECT_EQ((std::set<std::string>{"0000:03:00.0", "0000:0a:00.0", "0000:0d:00.0"}), listed(0));
    // Verbosity 1 adds function 0000:03:00.1 and the virtual functions 0000:03:00.2 and
    // 0000:03:01.0. The last is a function 0 too, yet verbosity 0 leaves it out because it is
    // virtual.
    EXPECT_EQ((std::set<std::string>{"0000:03:00.0", "0000:03:00.1", "0000:03:00.2", "0000:03:01.0", "0000:0a:00.0",
                                     "0000:0d:00.0"}),
              listed(1));
}

TEST_F(Enumeration, BufferTooSmallAndMaskWithoutCrSpace)
{
    char buf[10];
    // One name such as "0000:03:00.0" takes 12 characters and a terminator, so not even the first
    // fits in 10 bytes. The result is -1, not a shortened list.
    EXPECT_EQ(-1, mdevices(buf, sizeof(buf), MDEVS_QELTOR));
    EXPECT_EQ(0, mdevices(buf, sizeof(buf), MDEVS_IB));
    // Starts at -1 so that the 0 checked below must have been written by the call.
    int n = -1;
    EXPECT_EQ(nullptr, mdevices_info(MDEVS_IB, &n));
    EXPECT_EQ(0, n);
}

TEST_F(Enumeration, RecordsDescribeEachFunction)
{
    int n = 0;
    // Verbosity 1 gives the same six functions as listed(1), virtual ones included.
    dev_info* all = mdevices_info_v(MDEVS_QELTOR, &n, 1);
    ASSERT_NE(nullptr, all);
    ASSERT_EQ(6, n);
    // Records are found by name, since their order in the array is not part of what is tested.
    // Both pointers point into that array and are valid only until it is destroyed.
    const dev_info* pf = nullptr;
    const dev_info* sw = nullptr;
    for (int i = 0; i < n; ++i) {
        if (strcmp(all[i].dev_name, "0000:03:00.0") == 0)
            pf = &all[i];
        if (strcmp(all[i].dev_name, "0000:0a:00.0") == 0)
            sw = &all[i];
        EXPECT_EQ(MDEVS_QELTOR_CR, all[i].type);
        EXPECT_EQ(1, all[i].ul_mode);
    }
    ASSERT_NE(nullptr, pf);
    ASSERT_NE(nullptr, sw);

    EXPECT_STREQ("0000:03:00.0", pf->pci.cr_dev);
    EXPECT_STREQ("/sys/bus/pci/devices/0000:03:00.0/config", pf->pci.conf_dev);
    EXPECT_EQ(3, pf->pci.bus);
    EXPECT_EQ(0x7a10, pf->pci.dev_id);
    EXPECT_EQ(0x1f3c, pf->pci.vend_id);
    EXPECT_EQ(0x020000u, pf->pci.class_id);
    EXPECT_EQ(0x0042, pf->pci.subsys_id);
    EXPECT_EQ(0x1f3c, pf->pci.subsys_vend_id);
    EXPECT_STREQ("0", pf->pci.numa_node);
    EXPECT_EQ((std::vector<std::string>{"vrqa5_0"}), names_of(pf->pci.ib_devs));
    // Compared as a set, because the order of the interface names is not fixed here.
    std::vector<std::string> nets = names_of(pf->pci.net_devs);
    EXPECT_EQ((std::set<std::string>{"ens3f0", "ens3f0v"}), std::set<std::string>(nets.begin(), nets.end()));
    ASSERT_EQ(2, pf->pci.virtfn_count);
    std::set<std::string> vfs;
    for (int i = 0; i < pf->pci.virtfn_count; ++i) {
        const vf_info& vf = pf->pci.virtfn_arr[i];
        vfs.insert(vf.dev_name);
        EXPECT_EQ(3, vf.bus);
        // The virtual functions may come in either order, so each is recognised by name.
        // 0000:03:00.2 has no network interface, which shows as a null list; the other branch is
        // 0000:03:01.0, device 1.
        if (strcmp(vf.dev_name, "0000:03:00.2") == 0) {
            EXPECT_EQ(2, vf.func);
            EXPECT_EQ((std::vector<std::string>{"vrqa5_2"}), names_of(vf.ib_devs));
            EXPECT_EQ(nullptr, vf.net_devs);
        } else {
            EXPECT_EQ(1, vf.dev);
            EXPECT_EQ((std::vector<std::string>{"ens3f0v1"}), names_of(vf.net_devs));
        }
    }
    // Shows that the two entries are distinct and that each branch above ran once.
    EXPECT_EQ((std::set<std::string>{"0000:03:00.2", "0000:03:01.0"}), vfs);

    // Interface names as "infiniband:<name>" entries, a missing numa_node file, no network names.
    EXPECT_EQ((std::vector<std::string>{"vrqa4_9"}), names_of(sw->pci.ib_devs));
    EXPECT_EQ(nullptr, sw->pci.net_devs);
    EXPECT_STREQ("NA", sw->pci.numa_node);
    EXPECT_EQ(0, sw->pci.virtfn_count);
    EXPECT_EQ(nullptr, sw->pci.virtfn_arr);
    // Comes after the last use of pf and sw, which point into this array.
    mdevices_info_destroy(all, n);
    // A null array with count 0, as an empty listing returns, must be accepted.
    mdevices_info_destroy(nullptr, 0);
}

TEST_F(Enumeration, SupportedFunctionsFailClosed)
{
    EXPECT_EQ(1, is_supported_device("0000:03:00.0"));
    EXPECT_EQ(1, is_supported_device("0000:0d:00.0"));  // recovery-mode id
    EXPECT_EQ(0, is_supported_device("0000:0b:00.0"));  // another vendor
    EXPECT_EQ(0, is_supported_device("0000:0c:00.0"));  // device file missing
    EXPECT_EQ(0, is_supported_device("0000:1f:00.0"));  // no such function
    // Text that is not a PCI address gets 0 as well, though it would form a valid relative path.
    EXPECT_EQ(0, is_supported_device("../../../../etc"));
}

TEST_F(Enumeration, HeaderAndForceConfig)
{
    u_int8_t header[0x40];
    // The arguments are domain, bus, device and function, so this reads 0000:03:00.0. The vendor
    // id sits first in little-endian order: 0x1f3c gives 0x3c, then 0x1f.
    ASSERT_EQ(0, read_pci_config_header(0, 3, 0, 0, header));
    EXPECT_EQ(0x3c, header[0]);
    EXPECT_EQ(0x1f, header[1]);
    // The two calls use opposite senses: for a missing function the header read returns 1 as its
    // failure, while check_force_config returns 0 for no.
    EXPECT_EQ(1, read_pci_config_header(0, 0x1f, 0, 0, header));
    EXPECT_EQ(1, check_force_config(0, 3, 0, 0));
    EXPECT_EQ(0, check_force_config(0, 0x1f, 0, 0));
}

TEST_F(Enumeration, OpenedHandleCarriesItsRecordAndRecoveryMode)
{
    Handle h = open_device("0000:03:00.0");
    ASSERT_TRUE(h);
    ASSERT_NE(nullptr, h->dinfo);
    EXPECT_STREQ("0000:03:00.0", h->dinfo->dev_name);
    EXPECT_EQ(nullptr, h->dinfo->pci.virtfn_arr);  // the handle's copy has no virtual functions
    EXPECT_EQ((std::vector<std::string>{"vrqa5_0"}), names_of(h->dinfo->pci.ib_devs));
    EXPECT_EQ(0, dm_is_livefish_mode(h.get()));

    // An address without its domain opens too; this is 0000:0d:00.0, the function with the
    // recovery-mode id.
    Handle livefish = open_device("0d:00.0");
    ASSERT_TRUE(livefish);
    EXPECT_EQ(1, dm_is_livefish_mode(livefish.get()));
}

TEST_F(Enumeration, InfinibandNameOpensItsFunction)
{
    // The name belongs to function 1 of its device, so the checks below would catch an open that
    // fell back to function 0.
    Handle h = open_device("vrqa5_1");
    ASSERT_TRUE(h) << strerror(errno);
    ASSERT_NE(nullptr, h->dinfo);
    EXPECT_EQ(1, h->dinfo->pci.func);
    EXPECT_EQ(QORV_PCICONF, h->tp);
    // Cleared first so that ENOENT can only come from the failed open, not from an earlier call.
    errno = 0;
    EXPECT_FALSE(open_device("vrqa5_77"));
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
