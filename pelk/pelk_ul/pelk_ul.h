// Internals of the device handle: the per-handle operation table and the entry
// points the transports share. Not for callers outside the device access library.
#ifndef VANTREL_PELK_UL_H
#define VANTREL_PELK_UL_H

#include "pelk/pelk_ul/pelk.h"

typedef int (*f_mread4)(mfile* mf, unsigned int offset, u_int32_t* value);
typedef int (*f_mwrite4)(mfile* mf, unsigned int offset, u_int32_t value);
typedef int (*f_mread4_block)(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
typedef int (*f_mwrite4_block)(mfile* mf, unsigned int offset, u_int32_t* data, int byte_len);
typedef int (*f_maccess_reg)(mfile* mf, u_int8_t* data);
typedef int (*f_mclose)(mfile* mf);

// One transport's operations: a constant set per access method, in that method's file.
struct pelk_transport {
    f_mread4 mread4;
    f_mwrite4 mwrite4;
    f_mread4_block mread4_block;
    f_mwrite4_block mwrite4_block;
    f_maccess_reg maccess_reg;  // null: registers go through the firmware mailboxes
    f_mclose mclose;            // null: nothing of the transport's own to release
};

// The constant sets, one file each.
extern const pelk_transport pelk_transport_gateway;         // pelk_pciconf.cpp: the capability gateway
extern const pelk_transport pelk_transport_legacy;          // pelk_legacy.cpp: the two-register window
extern const pelk_transport pelk_transport_mapped;          // pelk_pcicr.cpp: the BAR0 window
extern const pelk_transport pelk_transport_driver_cr;       // pelk_driver.cpp: the driver's CR node
extern const pelk_transport pelk_transport_driver_conf;     //   its configuration node
extern const pelk_transport pelk_transport_driver_reserve;  //   the configuration node behind a CR node
extern const pelk_transport pelk_transport_inband;          // pelk_ib_cr.cpp: management datagrams

// Per-handle state of the transports: the main one and the reserve one.
struct ul_ctx {
    int fdlock;        // lock file descriptor; 0 when there is none
    int arvexa_flush;  // the write flush applies to this handle
    int need_flush;    // a write happened; the next read flushes first
    pelk_transport ops;
    int wo_addr;  // the legacy window's address register does not read back
    int res_access_type;
    int res_fdlock;
    pelk_transport res;  // the reserve transport's word and block operations
    int via_driver;
};

enum pelk_transport_slot { PELK_MAIN_TRANSPORT, PELK_RESERVE_TRANSPORT };

// The one place a handle takes a transport's operations.
void pelk_use_transport(mfile* mf, const pelk_transport* t, pelk_transport_slot slot);

// Open option bit 0: release a stale gateway semaphore before probing.
enum { PELK_OPEN_CLEAR_SEMAPHORE = 0x1 };

mfile* mopen_ul(const char* name);
mfile* mopen_ul_int(const char* name, u_int32_t adv_opt);
int mclose_ul(mfile* mf);
int mpci_change_ul(mfile* mf);

// Releases what an open built on the handle (transport, locks, record, name)
// without the ICMD step of mclose.
void pelk_free_handle(mfile* mf);

// Frees an owned, null-terminated list of names.
void pelk_free_name_list(char** list);

#endif
