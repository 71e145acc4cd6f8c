#include "reg_access/reg_access.h"

#include <stdlib.h>

#include "pelk/pelk_ul/reg_transport.h"

namespace {

// Methods a row accepts, one bit per method value.
enum : u_int8_t {
    METHODS_GET = 1u << REG_ACCESS_METHOD_GET,
    METHODS_SET = 1u << REG_ACCESS_METHOD_SET,
    METHODS_GET_SET = METHODS_GET | METHODS_SET,
};

enum transfer_rule { TRANSFER_IMAGE, TRANSFER_ONE_WAY, TRANSFER_BOTH_WAYS };

// How many bytes of a row travel (the rules of reg_access_family.h).
struct transfer_spec {
    transfer_rule rule;
    u_int32_t inband_bytes;  // IMAGE: what in-band handles carry instead, 0 for the whole image
    u_int32_t head_bytes;    // ONE_WAY, BOTH_WAYS: head + unit x count
    u_int32_t unit_bytes;
    u_int32_t max_count;
};

#define IMAGE                      \
    {                              \
        TRANSFER_IMAGE, 0, 0, 0, 0 \
    }
#define INBAND(bytes)                  \
    {                                  \
        TRANSFER_IMAGE, bytes, 0, 0, 0 \
    }
#define ONE_WAY(head, unit, max)             \
    {                                        \
        TRANSFER_ONE_WAY, 0, head, unit, max \
    }
#define BOTH_WAYS(head, unit, max)             \
    {                                          \
        TRANSFER_BOTH_WAYS, 0, head, unit, max \
    }

struct reg_access_row {
    u_int16_t reg_id;
    unsigned int (*image_size)(void);
    u_int8_t methods;
    transfer_spec transfer;
};

#define ROW_INDEX(name, id, layout, methods, transfer, signature) ROW_##name,
enum row_index { REG_ACCESS_FAMILY(ROW_INDEX) ROW_COUNT };

#define ROW_DATA(name, id, layout, methods, transfer, signature) {id, layout##_size, METHODS_##methods, transfer},
const reg_access_row rows[] = {REG_ACCESS_FAMILY(ROW_DATA)};
static_assert(sizeof(rows) / sizeof(rows[0]) == ROW_COUNT, "one row per function");

#undef IMAGE
#undef INBAND
#undef ONE_WAY
#undef BOTH_WAYS

bool accepts(const reg_access_row& row, reg_access_method_t method)
{
    return (method == REG_ACCESS_METHOD_GET || method == REG_ACCESS_METHOD_SET) && (row.methods & (1u << method));
}

bool is_inband(const mfile* mf)
{
    return mf && (mf->tp == QORV_IB || mf->tp == QORV_TKVOOS);
}

// Bytes written and read back by one access.
struct transfer {
    u_int32_t write_bytes;
    u_int32_t read_bytes;
};

reg_access_status_t transfer_sizes(const reg_access_row& row, const mfile* mf, reg_access_method_t method,
                                   u_int32_t count, transfer* sizes)
{
    const transfer_spec& t = row.transfer;
    if (t.rule == TRANSFER_IMAGE) {
        const u_int32_t bytes = t.inband_bytes && is_inband(mf) ? t.inband_bytes : row.image_size();
        *sizes = transfer{bytes, bytes};
        return ME_OK;
    }
    // The count is the caller's: it may not reach past the image.
    if (count > t.max_count) {
        return ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT;
    }
    const u_int32_t full = t.head_bytes + t.unit_bytes * count;
    if (t.rule == TRANSFER_BOTH_WAYS) {
        *sizes = transfer{full, full};
    } else {
        *sizes = method == REG_ACCESS_METHOD_GET ? transfer{t.head_bytes, full} : transfer{full, t.head_bytes};
    }
    return ME_OK;
}

// The common sequence: method check, zeroed image of the full size, pack, transfer,
// unpack whatever the transfer's result.
template <typename Reg>
reg_access_status_t transfer_register(const reg_access_row& row, mfile* mf, reg_access_method_t method, Reg* reg,
                                      void (*pack)(const Reg*, u_int8_t*), void (*unpack)(Reg*, const u_int8_t*),
                                      u_int32_t count = 0, int* reg_status = nullptr)
{
    const bool accepted = accepts(row, method);
    if (!accepted && row.methods != METHODS_GET_SET) {
        return ME_REG_ACCESS_BAD_METHOD;  // a one-method register refuses before allocating
    }
    if (!reg) {
        return ME_BAD_PARAMS;
    }
    u_int8_t* buf = (u_int8_t*)calloc(1, row.image_size());
    if (!buf) {
        return ME_MEM_ERROR;
    }
    pack(reg, buf);
    transfer sizes = {0, 0};
    reg_access_status_t rc = accepted ? transfer_sizes(row, mf, method, count, &sizes) : ME_REG_ACCESS_BAD_METHOD;
    if (rc == ME_OK) {
        const u_int32_t reg_size = sizes.write_bytes > sizes.read_bytes ? sizes.write_bytes : sizes.read_bytes;
        int status = 0;
        rc = maccess_reg(mf, row.reg_id, (maccess_reg_method_t)method, buf, reg_size, sizes.read_bytes,
                         sizes.write_bytes, &status);
        if (reg_status) {
            *reg_status = status;
        }
        unpack(reg, buf);
    }
    free(buf);
    return rc;
}

}  // namespace

#define DEFINE_PLAIN(name, layout)                                                                   \
    reg_access_status_t reg_access_##name(mfile* mf, reg_access_method_t method, layout* reg)        \
    {                                                                                                \
        return transfer_register(rows[ROW_##name], mf, method, reg, layout##_pack, layout##_unpack); \
    }
#define DEFINE_STATUS(name, layout)                                                                             \
    reg_access_status_t reg_access_##name(mfile* mf, reg_access_method_t method, layout* reg, int* status)      \
    {                                                                                                           \
        return transfer_register(rows[ROW_##name], mf, method, reg, layout##_pack, layout##_unpack, 0, status); \
    }
#define DEFINE_COUNTED(name, layout)  // written out below
#define DEFINE_ROW(name, id, layout, methods, transfer, signature) DEFINE_##signature(name, layout)
REG_ACCESS_FAMILY(DEFINE_ROW)

reg_access_status_t reg_access_mfba(mfile* mf, reg_access_method_t method, register_access_mfba* mfba)
{
    return transfer_register(rows[ROW_mfba], mf, method, mfba, register_access_mfba_pack, register_access_mfba_unpack,
                             mfba ? mfba->size : 0u);
}

reg_access_status_t reg_access_icsr(mfile* mf, reg_access_method_t method, reg_access_switch_icsr_ext* icsr)
{
    // Only the words asked for travel: the whole image is beyond what most handles carry.
    return transfer_register(rows[ROW_icsr], mf, method, icsr, reg_access_switch_icsr_ext_pack,
                             reg_access_switch_icsr_ext_unpack, icsr ? icsr->num_reads : 0u);
}

reg_access_status_t reg_access_mjtag(mfile* mf, reg_access_method_t method, tools_mjtag* mjtag)
{
    // The steps travel in whole words after the command word, one word even with no
    // steps; a size past the 40 steps of the image is refused by the word count.
    const u_int32_t steps = mjtag ? mjtag->size : 0u;
    const u_int32_t words = steps ? (steps + 3) / 4 : 1u;
    return transfer_register(rows[ROW_mjtag], mf, method, mjtag, tools_mjtag_pack, tools_mjtag_unpack, words);
}

const char* reg_access_err2str(reg_access_status_t status)
{
    return m_err2str(status);
}
