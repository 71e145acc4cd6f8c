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

// Operation table of one handle: the main transport and the reserve one.
struct ul_ctx {
    int fdlock;        // lock file descriptor; 0 when there is none
    int arvexa_flush;  // the write flush applies to this handle
    int need_flush;    // a write happened; the next read flushes first
    f_mread4 mread4;
    f_mwrite4 mwrite4;
    f_mread4_block mread4_block;
    f_mwrite4_block mwrite4_block;
    f_maccess_reg maccess_reg;
    f_mclose mclose;
    int wo_addr;  // the legacy window's address register does not read back
    int res_access_type;
    int res_fdlock;
    f_mread4 res_mread4;
    f_mwrite4 res_mwrite4;
    f_mread4_block res_mread4_block;
    f_mwrite4_block res_mwrite4_block;
    int via_driver;
};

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
