/*
 * Issues commands through the tools command interface, with the opcode, modifiers and buffer size
 * of each chosen here. Context and capability transfers use the caller's buffer directly, while
 * the default-parameter queries take a raw image on the stack and unpack it into the caller's
 * struct only after success. A nonzero result of the interface is passed on unchanged, and lengths
 * or offsets that do not fit the mailbox are refused here with ME_BAD_PARAMS.
 */
#include "cmdif/tools_cmdif_wrappers.h"

#include <arpa/inet.h>
#include <string.h>

#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/tools_cif.h"

namespace {
enum { kQueryDevCap = 0x3, kHwAccess = 0x60, kQpcRead = 0x67, kQpcWrite = 0x69, kQueryDefParams = 0x73 };

// The source takes bits 31..24 and qpn bits 23..0: source 2 with qpn 0x1000045 gives 0x02000045,
// since the mask keeps a large qpn from changing the source.
u_int32_t qpc_modifier(u_int32_t qpn, u_int32_t source)
{
    return (source << 24) | (qpn & 0xffffff);
}
}  // namespace

int tcif_cr_mbox_supported(mfile* dev)
{
    return tools_cmdif_is_cr_mbox_supported(dev);
}

int tcif_hw_access(mfile* dev, u_int64_t key, int lock_unlock)
{
    return tools_cmdif_send_inline_cmd(dev, key, nullptr, 0, kHwAccess, u_int8_t(lock_unlock & 0xff));
}

// The mailbox holds 288 bytes: a longer transfer is refused before the device is touched.
int tcif_qpc_context_read(mfile* dev, u_int32_t qpn, u_int32_t source, u_int8_t* data, u_int32_t len)
{
    if (len > TOOLS_MBOX_SIZE)
        return ME_BAD_PARAMS;
    return tools_cmdif_send_mbox_command(dev, qpc_modifier(qpn, source), kQpcRead, 0, 0, data, int(len), 1);
}

int tcif_qpc_context_write(mfile* dev, u_int32_t qpn, u_int32_t source, u_int8_t* data, u_int32_t len)
{
    if (len > TOOLS_MBOX_SIZE)
        return ME_BAD_PARAMS;
    return tools_cmdif_send_mbox_command(dev, qpc_modifier(qpn, source), kQpcWrite, 0, 0, data, int(len), 0);
}

int tcif_query_dev_cap(mfile* dev, u_int32_t offset, u_int64_t* data)
{
    // The 8-byte result must lie wholly inside the 288-byte mailbox, so 280 is the last offset
    // accepted.
    if (offset > TOOLS_MBOX_SIZE - sizeof(*data))
        return ME_BAD_PARAMS;
    const int rc = tools_cmdif_send_mbox_command(dev, 0, kQueryDevCap, 0, int(offset), data, sizeof(*data), 1);
    if (rc)
        return rc;
    // Each 32-bit half is converted from big-endian on its own and the halves keep their places in
    // memory.
    u_int32_t* words = reinterpret_cast<u_int32_t*>(data);
    words[0] = ntohl(words[0]);
    words[1] = ntohl(words[1]);
    return ME_OK;
}

int tcif_query_per_port_def_params(mfile* dev, u_int8_t port, tools_open_query_def_params_per_port* port_params)
{
    u_int8_t img[28] = {};
    const int rc = tools_cmdif_send_mbox_command(dev, 0, kQueryDefParams, port, 0, img, sizeof img, 0);
    if (rc)
        return rc;
    // A failed query returns before this, so port_params then keeps its old content.
    tools_open_query_def_params_per_port_unpack(port_params, img);
    return ME_OK;
}

int tcif_query_global_def_params(mfile* dev, tools_open_query_def_params_global* global_params)
{
    u_int8_t img[20] = {};
    const int rc = tools_cmdif_send_mbox_command(dev, 0, kQueryDefParams, 0, 0, img, sizeof img, 0);
    if (rc)
        return rc;
    tools_open_query_def_params_global_unpack(global_params, img);
    return ME_OK;
}

const char* tcif_err2str(int rc)
{
    return m_err2str(MError(rc));
}
