#include "reg_access/reg_access.h"

#include <stdlib.h>

#include "pelk/pelk_ul/reg_transport.h"

namespace {

const u_int32_t MFBA_HEADER_BYTES = 12;
const u_int32_t MFBA_MAX_DATA_BYTES = 256;
const u_int32_t MGIR_INBAND_BYTES = 44;
// ICSR: a 16-byte header, then one word per read.
const u_int32_t ICSR_HEADER_BYTES = 16;
const u_int32_t ICSR_MAX_READS = 256;

bool method_ok(reg_access_method_t method)
{
    return method == REG_ACCESS_METHOD_GET || method == REG_ACCESS_METHOD_SET;
}

// Transfer sizes of one access: bytes written and read back.
struct transfer {
    u_int32_t write_bytes;
    u_int32_t read_bytes;
};

// The common sequence: zeroed image, pack, method check, transfer, unpack whatever the result.
template <typename Reg>
reg_access_status_t transfer_register(mfile* mf, reg_access_method_t method, Reg* reg, u_int16_t reg_id,
                                      unsigned int (*image_size)(), void (*pack)(const Reg*, u_int8_t*),
                                      void (*unpack)(Reg*, const u_int8_t*), transfer sizes)
{
    const unsigned int size = image_size();
    u_int8_t* buf = (u_int8_t*)calloc(1, size);
    if (!buf) {
        return ME_MEM_ERROR;
    }
    pack(reg, buf);
    if (!method_ok(method)) {
        free(buf);
        return ME_REG_ACCESS_BAD_METHOD;
    }
    const u_int32_t reg_size = sizes.write_bytes > sizes.read_bytes ? sizes.write_bytes : sizes.read_bytes;
    int status = 0;
    reg_access_status_t rc = maccess_reg(mf, reg_id, (maccess_reg_method_t)method, buf, reg_size,
                                         sizes.read_bytes, sizes.write_bytes, &status);
    unpack(reg, buf);
    free(buf);
    return rc;
}

template <typename Reg>
reg_access_status_t whole_image(mfile* mf, reg_access_method_t method, Reg* reg, u_int16_t reg_id,
                                unsigned int (*image_size)(), void (*pack)(const Reg*, u_int8_t*),
                                void (*unpack)(Reg*, const u_int8_t*))
{
    return transfer_register(mf, method, reg, reg_id, image_size, pack, unpack, transfer{image_size(), image_size()});
}

}  // namespace

reg_access_status_t reg_access_mgir(mfile* mf, reg_access_method_t method, reg_access_hca_mgir* mgir)
{
    u_int32_t size = reg_access_hca_mgir_size();
    if (mf && (mf->tp == QORV_IB || mf->tp == QORV_TKVOOS)) {
        size = MGIR_INBAND_BYTES;
    }
    return transfer_register(mf, method, mgir, REG_ID_MGIR, reg_access_hca_mgir_size, reg_access_hca_mgir_pack,
                             reg_access_hca_mgir_unpack, transfer{size, size});
}

reg_access_status_t reg_access_mfpa_new(mfile* mf, reg_access_method_t method, tools_open_mfpa* mfpa)
{
    return whole_image(mf, method, mfpa, REG_ID_MFPA, tools_open_mfpa_size, tools_open_mfpa_pack,
                       tools_open_mfpa_unpack);
}

reg_access_status_t reg_access_mfba(mfile* mf, reg_access_method_t method, register_access_mfba* mfba)
{
    if (!method_ok(method)) {
        return ME_REG_ACCESS_BAD_METHOD;
    }
    // size is the caller's field: it may not reach past the data area of the image
    if (mfba->size > MFBA_MAX_DATA_BYTES) {
        return ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT;
    }
    const u_int32_t full = MFBA_HEADER_BYTES + mfba->size;
    const transfer sizes = method == REG_ACCESS_METHOD_GET ? transfer{MFBA_HEADER_BYTES, full}
                                                           : transfer{full, MFBA_HEADER_BYTES};
    return transfer_register(mf, method, mfba, REG_ID_MFBA, register_access_mfba_size, register_access_mfba_pack,
                             register_access_mfba_unpack, sizes);
}

reg_access_status_t reg_access_mfbe(mfile* mf, reg_access_method_t method, register_access_mfbe* mfbe)
{
    return whole_image(mf, method, mfbe, REG_ID_MFBE, register_access_mfbe_size, register_access_mfbe_pack,
                       register_access_mfbe_unpack);
}

reg_access_status_t reg_access_mfmc(mfile* mf, reg_access_method_t method, tools_open_mfmc* mfmc)
{
    return whole_image(mf, method, mfmc, REG_ID_MFMC, tools_open_mfmc_size, tools_open_mfmc_pack,
                       tools_open_mfmc_unpack);
}

reg_access_status_t reg_access_secure_host(mfile* mf, reg_access_method_t method, tools_open_mlock* mlock)
{
    return whole_image(mf, method, mlock, REG_ID_MLOCK, tools_open_mlock_size, tools_open_mlock_pack,
                       tools_open_mlock_unpack);
}

reg_access_status_t reg_access_icsr(mfile* mf, reg_access_method_t method, reg_access_switch_icsr_ext* icsr)
{
    // Only the words asked for travel: the whole image is beyond what most handles carry.
    if (icsr->num_reads > ICSR_MAX_READS) {
        return ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT;
    }
    const u_int32_t bytes = ICSR_HEADER_BYTES + 4 * u_int32_t(icsr->num_reads);
    return transfer_register(mf, method, icsr, REG_ID_ICSR, reg_access_switch_icsr_ext_size,
                             reg_access_switch_icsr_ext_pack, reg_access_switch_icsr_ext_unpack,
                             transfer{bytes, bytes});
}

const char* reg_access_err2str(reg_access_status_t status)
{
    return m_err2str(status);
}
