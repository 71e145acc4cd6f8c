// Emulated libibmad: the functions the in-band transport uses, answering each
// datagram through the preloaded emulator (ib_bridge.h). The emulator hands
// this library out for dlopen("libibmad.so.5") and dlopen("libibmad.so.12").
//
// Semantics kept from the real library: a call sends its datagram up to
// `retries` times (at least once), each attempt waits `timeout` ms (the call's
// own timeout, else the port's); a reply with a non-zero MAD status fails the
// call and leaves the caller's buffer as it was; the status variants report
// the status. Built once more without the two status variants.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/emulator/ibmad/ib_bridge.h"
#include "tests/emulator/ibmad/ibmad_abi.h"

// Exposes libibmad's C entry points as thin adapters over the preloaded emulator. A port is a heap
// record of device name, port number, retries and timeout, and a query, set or vendor call becomes
// one request record built from that port and a PortId. Subnet-management calls pass through smp
// to send, vendor calls go to send directly, so retrying and copying the reply back happen in one
// place. A caller opens a port, may adjust its retries and timeout, resolves an address, issues
// calls and closes the port last.
#define IBEMU_EXPORT extern "C" __attribute__((visibility("default")))

using ibemu::PortId;
using ibemu::VendorCall;

extern "C" {
// C linkage and default visibility let a caller set this from outside; send copies the current
// value into each request.
__attribute__((visibility("default"))) int ibdebug = 0;
}

namespace {

struct Port {
    // mad_rpc_open_port refuses names of 64 characters or more, so a stored name always fits with
    // its terminator.
    char ca[64];
    // False when the port was opened with a null name; send then passes null rather than this
    // record's array.
    bool has_ca;
    int port;
    int retries = 3;
    int timeout = 1000;
};

// Finds an emulator function by name among the globally visible symbols of the process. It aborts
// instead of returning null, so callers use the result unchecked.
template <typename Fn>
Fn bridge(const char* name)
{
    Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
    if (!fn) {
        fprintf(stderr, "-E- emulated libibmad: the emulator is not preloaded (%s)\n", name);
        abort();
    }
    return fn;
}

// Sends one datagram with retries; the MAD status, or -1 without a reply.
int send(const Port* port, const PortId* id, unsigned mgmt_class, unsigned method, unsigned attr, unsigned mod,
         uint32_t oui, unsigned timeout, uint8_t* data, size_t len)
{
    static const vemu_ib_mad_fn mad_fn = bridge<vemu_ib_mad_fn>("vantrel_emulator_ib_mad");
    if (!port || !id || !data) {
        errno = EINVAL;
        return -1;
    }
    // The value counts attempts in total: 3 sends at most three datagrams, and 0 or less still
    // sends one.
    int attempts = port->retries > 0 ? port->retries : 1;
    for (int i = 0; i < attempts; ++i) {
        // Each attempt starts from a fresh copy of the request, because the reply comes back in
        // this same array. len must not exceed its 232 bytes; the callers pass 64 or 232.
        uint8_t work[ibemu::kVendorDataBytes];
        memcpy(work, data, len);
        vemu_ib_mad m{};
        m.ca = port->has_ca ? port->ca : nullptr;
        m.port = port->port;
        m.lid = id->lid;
        // A non-zero LID wins over any path in the record: the hop count is then 0, although the
        // path bytes are copied either way.
        m.hops = id->lid ? 0 : id->drpath.cnt;
        memcpy(m.path, id->drpath.p, sizeof(m.path));
        m.sl = id->sl;
        m.mgmt_class = mgmt_class;
        m.method = method;
        m.attr = attr;
        m.mod = mod;
        m.oui = oui;
        m.timeout_ms = timeout ? (int)timeout : port->timeout;
        m.debug = ibdebug;
        m.data = work;
        m.data_len = len;
        int status = mad_fn(&m);
        // Only a missing reply is retried; a reply with an error status ends the loop at once.
        if (status < 0)
            continue;
        if (status == 0)
            memcpy(data, work, len);
        return status;
    }
    errno = ETIMEDOUT;
    return -1;
}

uint8_t* smp(void* buf, PortId* id, unsigned method, unsigned attr, unsigned mod, unsigned timeout, int* rstatus,
             const void* srcport)
{
    if (rstatus)
        *rstatus = 0;
    if (!id)
        return nullptr;
    // 0x01 is the LID-routed subnet-management class and 0x81 the directed-route one, so the
    // address alone picks the class.
    unsigned mgmt_class = id->lid ? 0x01 : 0x81;
    int status = send(static_cast<const Port*>(srcport), id, mgmt_class, method, attr, mod, 0, timeout,
                      static_cast<uint8_t*>(buf), ibemu::kSmpDataBytes);
    // A missing reply gives -1, which is not reported: the caller gets null with *rstatus still 0,
    // whereas a MAD error gives null with a positive status.
    if (status > 0 && rstatus)
        *rstatus = status;
    return status == 0 ? static_cast<uint8_t*>(buf) : nullptr;
}

}  // namespace

IBEMU_EXPORT void* mad_rpc_open_port(char* dev_name, int dev_port, int* mgmt_classes, int num_classes)
{
    static const vemu_ib_open_port_fn open_fn = bridge<vemu_ib_open_port_fn>("vantrel_emulator_ib_open_port");
    if (dev_name && strlen(dev_name) >= sizeof(Port::ca))
        return nullptr;
    if (open_fn(dev_name, dev_port, mgmt_classes, num_classes) != 0)
        return nullptr;
    Port* p = new Port();
    p->has_ca = dev_name != nullptr;
    if (dev_name)
        snprintf(p->ca, sizeof(p->ca), "%s", dev_name);
    p->port = dev_port;
    return p;
}

IBEMU_EXPORT void mad_rpc_close_port(void* srcport)
{
    static const vemu_ib_close_port_fn close_fn = bridge<vemu_ib_close_port_fn>("vantrel_emulator_ib_close_port");
    if (!srcport)
        return;
    close_fn();
    delete static_cast<Port*>(srcport);
}

IBEMU_EXPORT void mad_rpc_set_retries(void* port, int retries)
{
    if (port)
        static_cast<Port*>(port)->retries = retries;
}

IBEMU_EXPORT void mad_rpc_set_timeout(void* port, int timeout)
{
    if (port)
        static_cast<Port*>(port)->timeout = timeout;
}

// LID: a whole number in any C base, 1 to 0xbfff. Directed route: decimal hops
// joined by ',', the first being the local port's 0.
IBEMU_EXPORT int ib_resolve_portid_str_via(PortId* portid, char* addr_str, int dest, PortId*, const void*)
{
    if (!portid || !addr_str)
        return -1;
    // Clearing the record leaves lid at 0 for a directed route, which is how send, smp and
    // portid2str recognise one.
    memset(portid, 0, sizeof(*portid));
    char* end = nullptr;
    if (dest == ibemu::kDestLid) {
        errno = 0;
        // Base 0 reads 10, 0xa and 012 as the same LID. The checks below refuse empty input,
        // trailing text as in "5x", and overflow.
        long lid = strtol(addr_str, &end, 0);
        if (end == addr_str || *end || errno || lid < 1 || lid > 0xbfff)
            return -1;
        portid->lid = (int)lid;
        return 0;
    }
    if (dest != ibemu::kDestDrPath)
        return -1;
    int n = 0;
    const char* p = addr_str;
    while (*p) {
        // Asking for a digit first shuts out the blanks and signs that strtol would skip or
        // accept.
        if (*p < '0' || *p > '9' || n >= ibemu::kMaxHops)
            return -1;
        long hop = strtol(p, &end, 10);
        if (hop > 255)
            return -1;
        portid->drpath.p[n++] = (uint8_t)hop;
        p = end;
        if (*p == ',') {
            ++p;
            if (!*p)
                return -1;
        } else if (*p) {
            return -1;
        }
    }
    if (n == 0)
        return -1;
    // The local port is stored but not counted: "0,1,3" fills three bytes of p and gives cnt 2.
    portid->drpath.cnt = n - 1;
    return 0;
}

IBEMU_EXPORT uint8_t* ib_vendor_call_via(void* data, PortId* portid, VendorCall* call, void* srcport)
{
    if (!data || !portid || !call)
        return nullptr;
    if (call->mgmt_class < 0x09 || call->mgmt_class > 0x0f)
        return nullptr;  // only vendor range 1
    int status = send(static_cast<const Port*>(srcport), portid, call->mgmt_class, call->method, call->attrid,
                      call->mod, call->oui, call->timeout, static_cast<uint8_t*>(data), ibemu::kVendorDataBytes);
    return status == 0 ? static_cast<uint8_t*>(data) : nullptr;
}

IBEMU_EXPORT uint8_t* smp_query_via(void* buf, PortId* id, unsigned attrid, unsigned mod, unsigned timeout,
                                    const void* srcport)
{
    // Method 1 is a MAD Get; smp_set_via passes 2, a Set.
    return smp(buf, id, 1, attrid, mod, timeout, nullptr, srcport);
}

IBEMU_EXPORT uint8_t* smp_set_via(void* buf, PortId* id, unsigned attrid, unsigned mod, unsigned timeout,
                                  const void* srcport)
{
    return smp(buf, id, 2, attrid, mod, timeout, nullptr, srcport);
}

#ifndef VANTREL_IBMAD_NO_STATUS
IBEMU_EXPORT uint8_t* smp_query_status_via(void* buf, PortId* id, unsigned attrid, unsigned mod, unsigned timeout,
                                           int* rstatus, const void* srcport)
{
    return smp(buf, id, 1, attrid, mod, timeout, rstatus, srcport);
}

IBEMU_EXPORT uint8_t* smp_set_status_via(void* buf, PortId* id, unsigned attrid, unsigned mod, unsigned timeout,
                                         int* rstatus, const void* srcport)
{
    return smp(buf, id, 2, attrid, mod, timeout, rstatus, srcport);
}
#endif

IBEMU_EXPORT uint32_t mad_get_field(void* buf, int base_offs, int field)
{
    if (!buf || field != ibemu::kNodeDeviceIdField)
        return 0;
    // Bytes 0x7a and 0x10 at offset 30 from the base give 0x7a10; other field ids have returned 0
    // above.
    const uint8_t* p = static_cast<const uint8_t*>(buf) + base_offs + ibemu::kNodeDeviceIdOffset;
    return (uint32_t)p[0] << 8 | p[1];
}

IBEMU_EXPORT char* portid2str(PortId* portid)
{
    // One buffer per thread: the text lasts until the same thread's next call, and the caller must
    // not free it.
    static thread_local char text[512];
    if (!portid)
        return const_cast<char*>("(null)");
    if (portid->lid) {
        snprintf(text, sizeof(text), "Lid %d", portid->lid);
        return text;
    }
    int n = snprintf(text, sizeof(text), "DR path slid %u; dlid %u; %u", portid->drpath.drslid, portid->drpath.drdlid,
                     portid->drpath.p[0]);
    // snprintf returns the length it wanted, so n can pass the end of the array; the size check
    // stops the loop before text + n is used again.
    for (int i = 1; i <= portid->drpath.cnt && i < ibemu::kMaxHops && n < (int)sizeof(text); ++i)
        n += snprintf(text + n, sizeof(text) - (size_t)n, ",%u", portid->drpath.p[i]);
    return text;
}
