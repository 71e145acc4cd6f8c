// The in-band context of a handle: the loaded datagram library, its functions
// bound by name, the local port and the destination. Types of the library come
// from its development headers; nothing links against it.
#ifndef VANTREL_PELK_IB_CTX_H
#define VANTREL_PELK_IB_CTX_H

#include <infiniband/mad.h>

#include "pelk/pelk_ul/pelk.h"

typedef struct __ibvsmad_hndl_t {
    struct ibmad_port* srcport;
    ib_portid_t portid;
    int sock;
    int tp;
    int i2c_slave;
    int use_smp;      // 1: CR words in SMPs; 0: in vendor-class GMPs
    int timeout;      // ms per datagram
    int retries_num;  // attempts per datagram
    u_int64_t vkey;
    enum MAD_DEST dest_type;
    void* dl_handle;
    decltype(&::mad_rpc_open_port) mad_rpc_open_port;
    decltype(&::mad_rpc_close_port) mad_rpc_close_port;
    decltype(&::ib_vendor_call_via) ib_vendor_call_via;
    decltype(&::ib_resolve_portid_str_via) ib_resolve_portid_str_via;
    decltype(&::smp_query_via) smp_query_via;
    decltype(&::smp_query_status_via) smp_query_status_via;  // optional
    decltype(&::smp_set_via) smp_set_via;
    decltype(&::smp_set_status_via) smp_set_status_via;  // optional
    decltype(&::mad_rpc_set_retries) mad_rpc_set_retries;
    decltype(&::mad_rpc_set_timeout) mad_rpc_set_timeout;
    decltype(&::mad_get_field) mad_get_field;
    decltype(&::portid2str) portid2str;
    int* ibdebug;
} ibvs_mad;

// One "-E- ibvsmad : <text>" line on standard output.
void ibvs_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The handle's context, or null (with the "<what> failed. Null Param." message
// when what is given) for a null handle or context.
ibvs_mad* ibvs_ctx(mfile* mf, const char* what);

// Outcome of reading a numeric environment variable.
enum IbEnvResult { IB_ENV_UNSET, IB_ENV_OK, IB_ENV_BAD_FORMAT, IB_ENV_OUT_OF_RANGE };
// Reads text as a whole number in base (0: any C base) within [min, max]; no sign.
IbEnvResult ib_parse_number(const char* text, int base, unsigned long long min, unsigned long long max,
                            unsigned long long* out);
// Reads env var name as a whole number in base (0: any C base) within [min, max].
IbEnvResult ib_env_number(const char* name, int base, unsigned long long min, unsigned long long max,
                          unsigned long long* out);

#endif
