// Named commands over the tools command interface. Results are MError codes, 0 on success.
#ifndef CMDIF_TOOLS_CMDIF_WRAPPERS_H
#define CMDIF_TOOLS_CMDIF_WRAPPERS_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"
#include "tools_layouts/tools_open_layouts.h"

// Commands on an open device handle that the caller supplies with each call, together with the
// text for their result codes. Buffers and result structs belong to the caller.
int tcif_cr_mbox_supported(mfile* dev);
int tcif_hw_access(mfile* dev, u_int64_t key, int lock_unlock);
// len counts bytes and may be at most TOOLS_MBOX_SIZE; the write below has the same limit.
int tcif_qpc_context_read(mfile* dev, u_int32_t qpn, u_int32_t source, u_int8_t* data, u_int32_t len);
int tcif_qpc_context_write(mfile* dev, u_int32_t qpn, u_int32_t source, u_int8_t* data, u_int32_t len);
// offset is in bytes, and data receives two 32-bit words in host order.
int tcif_query_dev_cap(mfile* dev, u_int32_t offset, u_int64_t* data);
int tcif_query_per_port_def_params(mfile* dev, u_int8_t port, tools_open_query_def_params_per_port* port_params);
int tcif_query_global_def_params(mfile* dev, tools_open_query_def_params_global* global_params);
const char* tcif_err2str(int rc);

#endif
