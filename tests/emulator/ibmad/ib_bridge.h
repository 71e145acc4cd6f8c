// What the emulated management-datagram library asks of the preloaded
// emulator: one call per datagram attempt, answered from the adapters whose
// description has an "inband" section. The functions are found with dlsym.
#ifndef VANTREL_TESTS_EMULATOR_IBMAD_IB_BRIDGE_H
#define VANTREL_TESTS_EMULATOR_IBMAD_IB_BRIDGE_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct vemu_ib_mad {
    const char* ca;  // local device, null: the default
    int port;        // local port, 0: the default
    int lid;         // destination LID, 0 for a directed route
    int hops;        // directed route: hops after the local port
    uint8_t path[64];
    uint8_t sl;
    unsigned mgmt_class;  // 0x81 directed-route SMP, 0x01 LID-routed SMP, vendor classes
    unsigned method;      // 1 get, 2 set
    unsigned attr;
    unsigned mod;
    uint32_t oui;
    int timeout_ms;
    int debug;      // the library's debug level
    uint8_t* data;  // request data in, reply data out
    size_t data_len;
} vemu_ib_mad;

// -1: no reply (dropped, too late, unknown destination); otherwise the MAD
// status of the reply (0: success, data holds the reply).
typedef int (*vemu_ib_mad_fn)(vemu_ib_mad* mad);
// 0 when the local device and port exist; records the open in the trace.
typedef int (*vemu_ib_open_port_fn)(const char* ca, int port, const int* classes, int num_classes);
typedef void (*vemu_ib_close_port_fn)(void);

// Test side: the trace of datagrams and port opens of this process, one line
// each (like snprintf, returns the length the whole text needs), and its reset.
typedef size_t (*vemu_ib_trace_fn)(char* buf, size_t len);
typedef void (*vemu_ib_trace_reset_fn)(void);

}  // extern "C"

#endif
