// Device resource locks: exclusive use of a device resource (ICMD, flash
// programming, the tools HCR) across processes and hosts, through a hardware
// semaphore word in CR space, the gateway's semaphore address space or, on
// in-band handles, a lease semaphore taken with vendor-specific datagrams.
#ifndef VANTREL_TOOLS_RES_MGMT_H
#define VANTREL_TOOLS_RES_MGMT_H

#include <sys/types.h>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk.h"

typedef enum {
    TRM_STS_OK = 0,
    TRM_STS_RES_BUSY = 1,
    TRM_STS_IFC_NA = 2,
    TRM_STS_DEV_NOT_SUPPORTED = 3,
    TRM_STS_RES_NOT_SUPPORTED = 4,
    TRM_STS_CR_ACCESS_ERR = 5,
    TRM_STS_MEM_ERROR = 6,
} trm_sts;

typedef enum {
    TRM_RES_ICMD = 0,
    TRM_RES_FLASH_PROGRAMING = 1,
    TRM_RES_MAIN_SEM = 16,
    TRM_RES_HW_TRACER = TRM_RES_MAIN_SEM,
    TRM_RES_TOOLS_HCR = TRM_RES_MAIN_SEM,
    TRM_RES_HCR_FLASH_PROGRAMING = 17,
    TRM_RES_ALL = 0xffff,
} trm_resourse;

enum { TRM_HW_SEM_ADDRS = 10, TRM_MAD_LOCKS = 8 };

typedef struct tt_ctx {
    time_t now;  // calendar time, whole seconds
} tt_ctx_t;

typedef struct device_sem_info {
    dm_dev_id_t dev_id;
    u_int32_t hw_sem_addr[TRM_HW_SEM_ADDRS];  // 0: none
    int vsec_sem_supported;
} device_sem_info;

typedef struct mad_lock_info {
    u_int32_t lock_key;       // 0: not held
    u_int32_t lease_time_ms;  // 0: no expiry
    tt_ctx_t start_time;      // taken or last renewed
} mad_lock_info;

typedef struct trm_t {
    mfile* mf;
    const device_sem_info* dev_sem_info;
    mad_lock_info mad_lock[TRM_MAD_LOCKS];
    int ib_semaphore_lock_is_supported;
    u_int32_t held;  // bit (resource mod 32) per resource this context holds
} trm_t;
typedef trm_t* trm_ctx;

trm_sts trm_create(trm_ctx* trm_p, mfile* mf);
trm_sts trm_destroy(trm_ctx trm);
trm_sts trm_lock(trm_ctx trm, trm_resourse res, unsigned int max_retries);
trm_sts trm_try_lock(trm_ctx trm, trm_resourse res);
trm_sts trm_unlock(trm_ctx trm, trm_resourse res);
const char* trm_sts2str(trm_sts status);

void tt_get_time(tt_ctx_t* tt);
// t2 - t1 in milliseconds (whole seconds times 1000).
double tt_diff_in_ms(tt_ctx_t t1, tt_ctx_t t2);

#endif
