// Quad enable, dummy cycles and write protection of flashes driven through the
// CR-space gateway: read-modify-write of the flashes' own status and
// configuration registers, at the fields their row of the flash table names.
#include "vedude/vedude_internal.h"

namespace {

const flash_reg_field_t kSr1 = {SFC_RDSR, SFC_WRSR, 1, 0, 8};
const unsigned kSectorLog2 = 16;     // the 64 KiB sector that block protection counts
const unsigned kSubsectorLog2 = 12;  // and its 4 KiB subsector
const u_int8_t kSubsectorBit = 6;    // of status register 1, on flashes with protect_sub_and_sector
const u_int8_t kBpBit = 2;           // BP0 in status register 1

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

// Replaces a register field of one flash: through status register 1 and the
// second register written behind it, or by the register's own read and write.
int write_field(vedude* mfl, u_int8_t bank, const flash_reg_field_t& f, u_int32_t value)
{
    if (f.write == SFC_WRSR) {
        return mf_read_modify_status_winbond(mfl, bank, f.read == SFC_RDSR, value, f.bit, f.width);
    }
    return mf_read_modify_status_new(mfl, bank, f.read, f.write, value, f.bit, f.width, f.bytes);
}

// The field's value on every flash (they must agree); a one-bit field answers
// whether it holds `enabled`.
int read_field(vedude* mfl, const flash_reg_field_t& f, u_int8_t enabled, u_int8_t* out)
{
    return mf_get_param_int(mfl, out, f.read, f.bit, f.width, f.bytes, enabled);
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

int get_top_bottom(vedude* mfl, write_protect_info_t* info)
{
    const flash_reg_field_t& tb = mfl->chip_regs.top_bottom;
    int rc = read_bit(mfl, tb.read, tb.bit, &info->is_bottom);
    if (rc == MFE_OK && mfl->attr.protect_sub_and_sector) {
        rc = read_bit(mfl, SFC_RDSR, kSubsectorBit, &info->is_subsector);
    }
    return rc;
}

// log2 of the sectors (or subsectors) the lowest block-protect value covers.
u_int8_t bp_base(const vedude* mfl, const write_protect_info_t* info)
{
    return info->is_subsector ? 0 : mfl->chip_regs.bp_sectors_log2;
}

// The block-protect value for a number of protected sectors or subsectors.
u_int8_t bp_of(const vedude* mfl, const write_protect_info_t* info)
{
    if (info->sectors_num == 0) {
        return 0;
    }
    return (u_int8_t)(__builtin_ctz(info->sectors_num) + 1 - bp_base(mfl, info));
}

int write_protect_bits(vedude* mfl, u_int8_t bank, const write_protect_info_t* info, u_int8_t bp)
{
    const flash_chip_regs_t& regs = mfl->chip_regs;
    const u_int8_t tb = info->is_bottom ? 1 : 0;
    const bool tb_in_sr1 = regs.top_bottom.read == SFC_RDSR;
    if (!tb_in_sr1) {
        const int rc = write_field(mfl, bank, regs.top_bottom, tb);
        if (rc != MFE_OK) {
            return rc;
        }
    }
    // Status register 1 from BP0 up to the highest bit the family uses there.
    u_int32_t bits = (u_int32_t)(bp & 7) << kBpBit;
    u_int8_t end = kBpBit + 3;
    if (regs.bp_bits == 4) {
        bits |= (u_int32_t)((bp >> 3) & 1) << regs.bp3_bit;
        end = end > regs.bp3_bit + 1 ? end : (u_int8_t)(regs.bp3_bit + 1);
    }
    if (tb_in_sr1) {
        bits |= (u_int32_t)tb << regs.top_bottom.bit;
        end = end > regs.top_bottom.bit + 1 ? end : (u_int8_t)(regs.top_bottom.bit + 1);
    }
    if (mfl->attr.protect_sub_and_sector) {
        bits |= (u_int32_t)(info->is_subsector ? 1 : 0) << kSubsectorBit;
        end = end > kSubsectorBit + 1 ? end : (u_int8_t)(kSubsectorBit + 1);
    }
    flash_reg_field_t field = kSr1;
    field.bit = kBpBit;
    field.width = (u_int8_t)(end - kBpBit);
    return write_field(mfl, bank, field, bits >> kBpBit);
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
    const u_int8_t second_read = mfl->chip_regs.sr2_read;
    const bool two = second_read != 0;
    if (rc == MFE_OK && two) {
        rc = arvx_int_spi_get_status_data(mfl, second_read, &second, 1);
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
    const flash_chip_regs_t& regs = mfl->chip_regs;
    if (regs.quad_en.width == 0) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    return read_field(mfl, regs.quad_en, regs.quad_en_active_low ? 0 : 1, quad_en);
}

int mf_set_quad_en_direct_access(vedude* mfl, u_int8_t quad_en)
{
    int rc = check_sr_feature(mfl, &quad_en, mfl ? mfl->attr.quad_en_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    const flash_chip_regs_t& regs = mfl->chip_regs;
    if (regs.quad_en.width == 0) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    const u_int8_t bit = regs.quad_en_active_low ? !quad_en : quad_en != 0;
    return for_each_bank(mfl, [&](int bank) { return write_field(mfl, (u_int8_t)bank, regs.quad_en, bit); });
}

int mf_get_dummy_cycles_direct_access(vedude* mfl, u_int8_t* num_of_cycles)
{
    int rc = check_sr_feature(mfl, num_of_cycles, mfl ? mfl->attr.dummy_cycles_support : 0);
    if (rc != MFE_OK) {
        return rc;
    }
    if (mfl->chip_regs.dummy_cycles.width == 0) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    return read_field(mfl, mfl->chip_regs.dummy_cycles, 0, num_of_cycles);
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
    const flash_reg_field_t& field = mfl->chip_regs.dummy_cycles;
    if (field.width == 0) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    return for_each_bank(mfl, [&](int bank) { return write_field(mfl, (u_int8_t)bank, field, num_of_cycles); });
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
    // The block-protect value as the family lays it out: a BP3 another tool set
    // protects more than BP0-2 alone say.
    const flash_chip_regs_t& regs = mfl->chip_regs;
    u_int8_t bp = (u_int8_t)((status >> kBpBit) & 7);
    if (regs.bp_bits == 4) {
        bp |= (u_int8_t)(((status >> regs.bp3_bit) & 1) << 3);
    }
    if (bp == 0) {
        protect_info->sectors_num = 0;
        return MFE_OK;
    }
    unsigned sectors_log2 = bp - 1u + bp_base(mfl, protect_info);
    // A value that would cover more than the flash protects all of it (the
    // makers' tables say "all" for those values): the count never exceeds it.
    const unsigned unit_log2 = protect_info->is_subsector ? kSubsectorLog2 : kSectorLog2;
    const int bank_log2 = mfl->attr.log2_bank_size;
    if (bank_log2 >= (int)unit_log2 && sectors_log2 > (unsigned)bank_log2 - unit_log2) {
        sectors_log2 = (unsigned)bank_log2 - unit_log2;
    }
    // More sectors than the record can count: an error, never a count cut to fewer (or none).
    if (sectors_log2 > 7) {
        return MFE_EXCEED_SECTORS_MAX_NUM;
    }
    protect_info->sectors_num = (u_int8_t)(1u << sectors_log2);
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
    if (n != 0 && n < (1u << bp_base(mfl, protect_info))) {
        return MFE_SECTORS_NUM_MORE_THEN_0_LESS_THEN_4;
    }
    if (protect_info->is_subsector && !mfl->attr.protect_sub_and_sector) {
        return MFE_NOT_SUPPORTED_OPERATION;
    }
    if (protect_info->is_subsector && n > 8) {
        return MFE_EXCEED_SUBSECTORS_MAX_NUM;
    }
    write_protect_info_t request = *protect_info;
    if (mfl->chip_regs.top_bottom_otp) {
        // A one-time programmable top/bottom bit: once bottom, always bottom.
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
