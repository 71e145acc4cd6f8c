// The in-band lease semaphore operations of the management-datagram transport.
// They are weak references: without an in-band transport linked in they are
// null and in-band lease locks are reported as not supported.
#ifndef VANTREL_TOOLS_RES_MGMT_INBAND_SEMAPHORE_H
#define VANTREL_TOOLS_RES_MGMT_INBAND_SEMAPHORE_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

enum { SMP_SEM_LOCK = 1, SMP_SEM_EXTEND = 2, SMP_SEM_RELEASE = 3 };
enum { SEM_LOCK_SET = 1 };

// 1 when the device takes lease semaphores over datagrams.
int mib_semaphore_lock_is_supported(mfile* mf) __attribute__((weak));
// 0 on success, ME_MAD_BUSY when the semaphore is held elsewhere. Yields the key
// granted, whether the lock is leased and the lease exponent (50 << exp ms).
int mib_semaphore_lock_vs_mad(mfile* mf, int op, u_int32_t sem_addr, u_int32_t lock_key, u_int32_t* res,
                              int* is_leaseable, u_int8_t* lease_time_exp, int method) __attribute__((weak));

#endif
