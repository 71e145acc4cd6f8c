// The emulated management-datagram library's view of the records a caller
// passes to libibmad: declared here from what the in-band transport exchanges,
// laid out as the library's callers lay them out (a self-test compares them
// with the system headers).
#ifndef VANTREL_TESTS_EMULATOR_IBMAD_IBMAD_ABI_H
#define VANTREL_TESTS_EMULATOR_IBMAD_IBMAD_ABI_H

#include <cstdint>

namespace ibemu {

constexpr int kMaxHops = 64;
constexpr unsigned kSmpDataBytes = 64;      // data of a subnet-management packet
constexpr unsigned kVendorDataBytes = 232;  // data of a vendor range 1 GMP

enum DestKind { kDestLid = 0, kDestDrPath = 1 };

struct DrPath {
    int cnt;  // hops after the local port
    uint8_t p[kMaxHops];
    uint16_t drslid;
    uint16_t drdlid;
};

struct PortId {
    int lid;  // 0 for a directed route
    DrPath drpath;
    int grh_present;
    uint8_t gid[16];
    uint32_t qp;
    uint32_t qkey;
    uint8_t sl;
    unsigned pkey_idx;
};

struct VendorCall {
    unsigned method;
    unsigned mgmt_class;
    unsigned attrid;
    unsigned mod;
    uint32_t oui;
    unsigned timeout;  // 0: the port's
    uint32_t rmpp[5];
};

// Field id of the NodeInfo device id in mad_get_field.
constexpr int kNodeDeviceIdField = 83;
constexpr unsigned kNodeDeviceIdOffset = 30;  // byte offset in NodeInfo, big-endian 16 bits

}  // namespace ibemu

#endif
