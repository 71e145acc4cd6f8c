// Quad enable, dummy cycles and write protection of flashes driven through the
// CR-space gateway: read-modify-write of the flashes' own status and
// configuration registers, each family with its own bits.
#include "vedude/vedude_internal.h"

namespace {

const u_int8_t kRdFr = SFC_RDFR, kWrFr = SFC_WRFR;

bool is_row(const vedude* mfl, u_int8_t vendor, u_int8_t type)
{
    return mfl->attr.vendor == vendor && mfl->attr.type == type;
}

// S25FLxxx and W25Qxxx count their protected area differently from the rest.
bool is_s25_or_w25q(const vedude* mfl)
{
    return is_row(mfl, 0x01, 0x60) || is_row(mfl, 0xEF, 0x70);
}

bool has_two_status_regs(const vedude* mfl)
{
    return is_row(mfl, 0xEF, 0x40) || is_row(mfl, 0x01, 0x40) || is_row(mfl, 0x01, 0x60) || is_row(mfl, 0xC2, 0x20);
}

u_int32_t field_mask(u_int8_t size)
{
    return size >= 32 ? 0xffffffffu : ((1u << size) - 1);
}

// The value with the field at offset replaced; size 32 replaces it whole, 0 keeps it.
u_int32_t replace_field(u_int32_t value, u_int32_t field, u_int8_t offset, u_int8_t size)
{
    if (size == 32) {
        return field;
    }
    if (size == 0) {
        return value;
    }
    const u_int32_t mask = field_mask(size) << offset;
    return (value & ~mask) | ((field << offset) & mask);
}

int read_bit(vedude* mfl, u_int8_t opcode, u_int8_t bit, u_int8_t* out)
{
    u_int32_t v = 0;
    const int rc = arvx_int_spi_get_status_data(mfl, opcode, &v, 1);
    if (rc == MFE_OK) {
        *out = (u_int8_t)((v >> bit) & 1);
    }
    return rc;
}

int check_sr_feature(vedude* mfl, const void* out, u_int8_t supported)
{
    if (!mfl || !out) {
        return MFE_BAD_PARAMS;
    }
    return supported && mfl->supp_sr_mod ? MFE_OK : MFE_NOT_SUPPORTED_OPERATION;
}

// Runs set(bank) for every flash, stopping at the first failure.
template <typename Set>
int for_each_bank(vedude* mfl, Set set)
{
    for (int bank = 0; bank < mfl->attr.banks_num; ++bank) {
        const int rc = set(bank);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    return MFE_OK;
}

int set_quad_en_bank(vedude* mfl, int bank, u_int8_t quad_en)
{
    switch (mfl->attr.vendor) {
        case 0x01:
        case 0xEF:
            if (is_row(mfl, 0xEF, 0x70)) {
                return mf_read_modify_status_new(mfl, (u_int8_t)bank, SFC_RDSR2, SFC_WRSR2, quad_en, 1, 1, 1);
            }
            return mf_read_modify_status_winbond(mfl, (u_int8_t)bank, 0, quad_en, 1, 1);
        case 0x20:
            // Micron keeps quad I/O in its non-volatile configuration, active low.
            return mf_read_modify_status_new(mfl, (u_int8_t)bank, SFC_RDNVR, SFC_WRNVR, quad_en ? 0 : 1, 3, 1, 2);
        case 0x9D:
        case 0xC2: return mf_read_modify_status_winbond(mfl, (u_int8_t)bank, 1, quad_en, 6, 1);
        default: return MFE_OK;
    }
}

int get_top_bottom(vedude* mfl, write_protect_info_t* info)
{
    switch (mfl->attr.vendor) {
        case 0xC2: return read_bit(mfl, SFC_RDCR, 3, &info->is_bottom);
        case 0x9D: return read_bit(mfl, kRdFr, 1, &info->is_bottom);
        default: break;
    }
    const u_int8_t tb_bit = is_s25_or_w25q(mfl) && mfl->attr.log2_bank_size == 25 ? 6 : 5;
    int rc = read_bit(mfl, SFC_RDSR, tb_bit, &info->is_bottom);
    if (rc == MFE_OK && mfl->attr.protect_sub_and_sector) {
        rc = read_bit(mfl, SFC_RDSR, 6, &info->is_subsector);
    }
    return rc;
}

// The block-protect value for a number of protected sectors or subsectors.
u_int8_t bp_of(const vedude* mfl, const write_protect_info_t* info)
{
    if (info->sectors_num == 0) {
        return 0;
    }
    u_int8_t bp = (u_int8_t)(__builtin_ctz(info->sectors_num) + 1);
    if (!info->is_subsector && is_s25_or_w25q(mfl) && mfl->attr.log2_bank_size == 24) {
        bp = (u_int8_t)(bp - 2);
    }
    return bp;
}

int write_protect_bits(vedude* mfl, u_int8_t bank, const write_protect_info_t* info, u_int8_t bp)
{
    const u_int8_t tb = info->is_bottom ? 1 : 0;
    if (is_row(mfl, 0x20, 0xBA)) {
        const u_int32_t v = (bp & 7u) | (u_int32_t)tb << 3 | ((bp >> 3) & 1u) << 4;
        return mf_read_modify_status_new(mfl, bank, SFC_RDSR, SFC_WRSR, v, 2, 5, 1);
    }
    if (mfl->attr.vendor == 0xC2) {
        const int rc = mf_read_modify_status_winbond(mfl, bank, 0, tb, 3, 1);
        return rc != MFE_OK ? rc : mf_read_modify_status_winbond(mfl, bank, 1, bp, 2, 4);
    }
    if (mfl->attr.vendor == 0x9D) {
        const int rc = mf_read_modify_status_new(mfl, bank, kRdFr, kWrFr, tb, 1, 1, 1);
        return rc != MFE_OK ? rc : mf_read_modify_status_new(mfl, bank, SFC_RDSR, SFC_WRSR, bp, 2, 4, 1);
    }
    if (is_s25_or_w25q(mfl) && mfl->attr.log2_bank_size == 25) {
        const int rc = mf_read_modify_status_new(mfl, bank, SFC_RDSR, SFC_WRSR, tb, 6, 1, 1);
        return rc != MFE_OK ? rc : mf_read_modify_status_new(mfl, bank, SFC_RDSR, SFC_WRSR, bp, 2, 4, 1);
    }
    u_int32_t v = (bp & 7u) | (u_int32_t)tb << 3;
    u_int8_t size = 4;
    if (mfl->attr.protect_sub_and_sector) {
        v |= (u_int32_t)(info->is_subsector ? 1 : 0) << 4;
        size = 5;
    }
    return mf_read_modify_status_new(mfl, bank, SFC_RDSR, SFC_WRSR, v, 2, size, 1);
}

int check_wp_request(vedude* mfl, u_int8_t bank_num, const write_protect_info_t* protect_info)
{
    if (!mfl || !protect_info) {
        return MFE_BAD_PARAMS;
    }
    if (!mfl->attr.write_protect_support) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    return bank_num >= mfl->attr.banks_num ? MFE_FLASH_NOT_EXIST : MFE_OK;
}

}  // namespace

int select_bank(vedude* mfl, int bank)
{
    int rc = set_bank_int(mfl, bank);
    if (rc == MFE_OK && mfl->f_set_bank) {
        rc = mfl->f_set_bank(mfl, (u_int32_t)bank);
    }
    return rc;
}

int mf_get_param_int(vedude* mfl, u_int8_t* param_p, u_int8_t cmd, u_int8_t offset, u_int8_t bit_size,
                     u_int8_t bytes_num, u_int8_t enabled_val)
{
    for (int bank = 0; bank < mfl->attr.banks_num; ++bank) {
        int rc = select_bank(mfl, bank);
        u_int32_t status = 0;
        if (rc == MFE_OK) {
            rc = arvx_int_spi_get_status_data(mfl, cmd, &status, bytes_num);
        }
        if (rc != MFE_OK) {
            return rc;
        }
        u_int8_t value = bit_size == 32 ? (u_int8_t)status : (u_int8_t)((status >> offset) & field_mask(bit_size));
        if (bit_size == 1) {
            value = value == enabled_val ? 1 : 0;
        }
        if (bank == 0) {
            *param_p = value;
        } else if (*param_p != value) {
            return MFE_MISMATCH_PARAM;
        }
    }
    return MFE_OK;
}

int mf_read_modify_status_new(vedude* mfl, u_int8_t bank_num, u_int8_t read_cmd, u_int8_t write_cmd, u_int32_t val,
                              u_int8_t offset, u_int8_t size, u_int8_t bytes_num)
{
    int rc = select_bank(mfl, bank_num);
    u_int32_t status = 0;
    if (rc == MFE_OK) {
        rc = arvx_int_spi_get_status_data(mfl, read_cmd, &status, bytes_num);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    return arvx_spi_write_status_reg(mfl, replace_field(status, val, offset, size), write_cmd, bytes_num);
}

int mf_read_modify_status_winbond(vedude* mfl, u_int8_t bank_num, u_int32_t is_first_status_reg, u_int32_t val,
                                  u_int8_t offset, u_int8_t size)
{
    int rc = select_bank(mfl, bank_num);
    u_int32_t first = 0, second = 0;
    if (rc == MFE_OK) {
        rc = arvx_int_spi_get_status_data(mfl, SFC_RDSR, &first, 1);
    }
    const bool two = has_two_status_regs(mfl);
    if (rc == MFE_OK && two) {
        rc = arvx_int_spi_get_status_data(mfl, mfl->attr.vendor == 0xC2 ? SFC_RDCR : SFC_RDSR2, &second, 1);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    u_int32_t status = (first & 0xff) << 8 | (second & 0xff);
    status = replace_field(status, val, (u_int8_t)(is_first_status_reg ? offset + 8 : offset), size);
    if (two) {
        return arvx_spi_write_status_reg(mfl, status & 0xffff, SFC_WRSR, 2);
    }
    return arvx_spi_write_status_reg(mfl, (status >> 8) & 0xff, SFC_WRSR, 1);
}

int mf_get_quad_en_direct_access(vedude* mfl, u_int8_t* quad_en)
{
    int rc = check_sr_feature(mfl, quad_en, mfl ? mfl->attr.quad_en_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    switch (mfl->attr.vendor) {
        case 0x01:
        case 0xEF: return mf_get_param_int(mfl, quad_en, SFC_RDSR2, 1, 1, 1, 1);
        case 0x20: return mf_get_param_int(mfl, quad_en, SFC_RDNVR, 3, 1, 2, 0);
        case 0x9D:
        case 0xC2: return mf_get_param_int(mfl, quad_en, SFC_RDSR, 6, 1, 1, 1);
        default: return MFE_NOT_SUPPORTED_OPERATION;
    }
}

int mf_set_quad_en_direct_access(vedude* mfl, u_int8_t quad_en)
{
    int rc = check_sr_feature(mfl, &quad_en, mfl ? mfl->attr.quad_en_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    return for_each_bank(mfl, [&](int bank) { return set_quad_en_bank(mfl, bank, quad_en); });
}

int mf_get_dummy_cycles_direct_access(vedude* mfl, u_int8_t* num_of_cycles)
{
    int rc = check_sr_feature(mfl, num_of_cycles, mfl ? mfl->attr.dummy_cycles_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    return mf_get_param_int(mfl, num_of_cycles, SFC_RDNVR, 12, 4, 2, 0);
}

int mf_set_dummy_cycles_direct_access(vedude* mfl, u_int8_t num_of_cycles)
{
    if (num_of_cycles == 0 || num_of_cycles > 15) {
        return MFE_BAD_PARAMS;
    }
    int rc = check_sr_feature(mfl, &num_of_cycles, mfl ? mfl->attr.dummy_cycles_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    return for_each_bank(mfl, [&](int bank) {
        return mf_read_modify_status_new(mfl, (u_int8_t)bank, SFC_RDNVR, SFC_WRNVR, num_of_cycles, 12, 4, 2);
    });
}

int mf_get_write_protect_direct_access(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info)
{
    int rc = check_wp_request(mfl, bank_num, protect_info);
    if (rc != MFE_OK) {
        return rc;
    }
    rc = select_bank(mfl, bank_num);
    if (rc != MFE_OK) {
        return rc;
    }
    protect_info->is_subsector = 0;
    rc = get_top_bottom(mfl, protect_info);
    u_int32_t status = 0;
    if (rc == MFE_OK) {
        rc = arvx_int_spi_get_status_data(mfl, SFC_RDSR, &status, 1);
    }
    if (rc != MFE_OK) {
        return rc;
    }
    const u_int8_t bp = (u_int8_t)((status >> 2) & 7);
    if (bp == 0) {
        protect_info->sectors_num = 0;
    } else if (is_s25_or_w25q(mfl) && mfl->attr.log2_bank_size == 24 && !protect_info->is_subsector) {
        protect_info->sectors_num = (u_int8_t)(1u << (bp + 1));
    } else {
        protect_info->sectors_num = (u_int8_t)(1u << (bp - 1));
    }
    return MFE_OK;
}

int mf_set_write_protect_direct_access(vedude* mfl, u_int8_t bank_num, write_protect_info_t* protect_info)
{
    int rc = check_wp_request(mfl, bank_num, protect_info);
    if (rc != MFE_OK) {
        return rc;
    }
    const u_int8_t n = protect_info->sectors_num;
    if (n & (n - 1)) {
        return MFE_SECTORS_NUM_NOT_POWER_OF_TWO;
    }
    if (n > 64) {
        return MFE_EXCEED_SECTORS_MAX_NUM;
    }
    if (!protect_info->is_subsector && is_s25_or_w25q(mfl) && mfl->attr.log2_bank_size == 24 && (n == 1 || n == 2)) {
        return MFE_SECTORS_NUM_MORE_THEN_0_LESS_THEN_4;
    }
    if (protect_info->is_subsector && !mfl->attr.protect_sub_and_sector) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    if (protect_info->is_subsector && n > 8) {
        return MFE_EXCEED_SUBSECTORS_MAX_NUM;
    }
    write_protect_info_t request = *protect_info;
    if (mfl->attr.vendor == 0xC2 || mfl->attr.vendor == 0x9D) {
        // Their top/bottom bit is one-time programmable: once bottom, always bottom.
        write_protect_info_t current = {0, 0, 0};
        rc = select_bank(mfl, bank_num);
        if (rc == MFE_OK) {
            rc = get_top_bottom(mfl, &current);
        }
        if (rc != MFE_OK) {
            return rc;
        }
        if (current.is_bottom && !request.is_bottom) {
            if (n) {
                return MFE_DATA_IS_OTP;
            }
            request.is_bottom = 1;
        }
    }
    return write_protect_bits(mfl, bank_num, &request, bp_of(mfl, &request));
}
