// Bank selection and the per-device capability predicates.
#include <stdio.h>
#include <stdlib.h>

#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

int get_bank_int(vedude* mfl)
{
    return mfl->curr_bank;
}

int set_bank_int(vedude* mfl, int bank_num)
{
    if (bank_num == mfl->curr_bank) {
        return MFE_OK;
    }
    const char* limit_text = getenv("VEDUDE_BANK_DEBUG");
    if (limit_text) {
        const int limit = atoi(limit_text);
        if (bank_num > limit) {
            pelk_diag(stderr, "-E- there was an attempt to set the flash bank to: %d. max allowed value: %d\n", bank_num, limit);
            return MFE_ILLEGAL_BANK_NUM;
        }
    }
    mfl->curr_bank = bank_num;
    return MFE_OK;
}

int set_bank(vedude* mfl, u_int32_t addr)
{
    const int bank = (int)(addr >> mfl->attr.log2_bank_size);
    if (bank == mfl->curr_bank) {
        return MFE_OK;
    }
    int rc = set_bank_int(mfl, bank);
    if (rc != MFE_OK) {
        return rc;
    }
    return mfl->f_set_bank ? mfl->f_set_bank(mfl, (u_int32_t)bank) : MFE_OK;
}

int get_flash_offset(u_int32_t addr, int log2_bank_size, u_int32_t* flash_addr_p)
{
    *flash_addr_p = log2_bank_size ? (addr & ((1u << log2_bank_size) - 1)) : 0;
    return MFE_OK;
}

int mfl_get_bank_info(vedude* mfl, u_int32_t addr, u_int32_t* flash_offset, int* bank)
{
    int rc = set_bank(mfl, addr);
    if (rc != MFE_OK) {
        return rc;
    }
    *bank = get_bank_int(mfl);
    return get_flash_offset(addr, mfl->attr.log2_bank_size, flash_offset);
}

namespace {

enum Answer { NO = 0, YES = 1, UNLISTED = 2 };

// Capability rows by device identity; identities not listed are refused.
struct Caps {
    dm_dev_id_t id;
    Answer icmdif, flash_enable, four_byte, sw_reset;
};

const Caps kCaps[] = {
    {DeviceArvexa2, NO, YES, NO, NO},       {DeviceTessaroIV, NO, YES, NO, YES},
    {DeviceKelvane, NO, YES, NO, YES},      {DeviceArvexa3, NO, YES, NO, NO},
    {DeviceTolmera, YES, NO, NO, NO},       {DeviceArvexa3Pro, NO, YES, NO, NO},
    {DeviceHalvik, YES, NO, NO, YES},       {DeviceLumora, YES, NO, NO, NO},
    {DeviceZephal, YES, NO, YES, YES},      {DeviceArvexa4, YES, NO, NO, NO},
    {DeviceArvexa4LX, YES, NO, NO, NO},     {DeviceArvexa5, YES, NO, NO, NO},
    {DeviceArvexa6, YES, NO, YES, NO},      {DeviceOrrinth, YES, NO, NO, NO},
    {DeviceOrrinth2, YES, NO, YES, NO},     {DeviceHalvik2, YES, NO, NO, YES},
    {DeviceLumora2, YES, NO, YES, NO},      {DeviceSecureHost, NO, NO, NO, NO},
    {DeviceArvexa6DX, YES, NO, YES, NO},    {DeviceArvexa6LX, YES, NO, YES, NO},
    {DeviceLumora3, YES, NO, YES, NO},
};

bool answer(vedude* mfl, MfError* status, Answer Caps::*which, bool on_failure)
{
    for (const Caps& row : kCaps) {
        if (row.id == mfl->dm_dev_id) {
            *status = MFE_OK;
            return row.*which == YES;
        }
    }
    fprintf(stderr, "The device type %d is not supported.\n", (int)mfl->dm_dev_id);
    *status = MFE_UNSUPPORTED_DEVICE;
    return on_failure;
}

}  // namespace

bool is_icmdif_supported(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &Caps::icmdif, true);
}

bool is_flash_enable_needed(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &Caps::flash_enable, false);
}

bool is_four_byte_address_needed(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &Caps::four_byte, true);
}

bool is_supports_sw_reset(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &Caps::sw_reset, false);
}
