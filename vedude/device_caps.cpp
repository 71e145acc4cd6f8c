// Bank selection and the per-device capability table: which access layer a
// device's flash takes, its default flash count, and the predicates the whole
// library consults.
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
            pelk_diag(stderr, "-E- there was an attempt to set the flash bank to: %d. max allowed value: %d\n",
                      bank_num, limit);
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

bool is_selectable_bank(int bank)
{
    return bank >= 0 && bank < VEDUDE_SELECTABLE_BANKS;
}

namespace {

enum { NO = 0, YES = 1 };

// One row per device identity the library knows. Identities not listed are
// refused by the predicates; hardware ids not listed open only when the device
// has the ICMD interface (the fifth-generation path).
//
// id, hw id, flash family, default flashes, ICMD interface, gateway flash
// enable, 4-byte addresses above 16 MiB, software reset, flash registers through
// the tools command interface, MLOCK served, boot address word, boot address
// shift, warm-reboot word, warm-reboot bit, port number of the flash I/O class
// (0 on the switches that drive their flash through their own gateway).
const DeviceCaps kCaps[] = {
    {DeviceArvexa2, 0x190, FLASH_FAMILY_THIRD_GEN, 1, NO, YES, NO, NO, NO, YES, 0xf0000, 8, 0, 0, 2},
    {DeviceTessaroIV, 0x1b3, FLASH_FAMILY_TESSARO4, 1, NO, YES, NO, YES, NO, YES, 0, 0, 0, 0, 0},
    {DeviceKelvane, 0x245, FLASH_FAMILY_KELVANE, 2, NO, YES, NO, YES, NO, YES, 0xf0000, 8, 0, 0, 0},
    {DeviceArvexa3, 0x1f5, FLASH_FAMILY_THIRD_GEN, 1, NO, YES, NO, NO, YES, YES, 0xf0000, 8, 0, 0, 2},
    {DeviceTolmera, 0x1ff, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, NO, NO, NO, NO, 0xf0000, 8, 0, 0, 2},
    {DeviceArvexa3Pro, 0x1f7, FLASH_FAMILY_THIRD_GEN, 1, NO, YES, NO, NO, YES, YES, 0xf0000, 8, 0, 0, 2},
    {DeviceHalvik, 0x247, FLASH_FAMILY_FIFTH_GEN, 2, YES, NO, NO, YES, NO, YES, 0xf0000, 8, 0, 0, 2},
    {DeviceLumora, 0x249, FLASH_FAMILY_FIFTH_GEN, 2, YES, NO, NO, NO, NO, YES, 0xf0000, 8, 0xf0204, 1, 2},
    {DeviceZephal, 0x24d, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, YES, NO, YES, 0xf0080, 0, 0xf0204, 1, 2},
    {DeviceArvexa4, 0x209, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, NO, NO, NO, YES, 0xf0000, 8, 0xf0204, 1, 2},
    {DeviceArvexa4LX, 0x20b, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, NO, NO, NO, YES, 0xf0000, 8, 0xf0204, 1, 2},
    {DeviceArvexa5, 0x20d, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, NO, NO, NO, YES, 0xf00c0, 0, 0xf0204, 1, 2},
    {DeviceArvexa6, 0x20f, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, NO, NO, YES, 0xf0080, 0, 0xf0c28, 2, 2},
    {DeviceOrrinth, 0x211, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, NO, NO, NO, YES, 0xf00c0, 0, 0xf0204, 1, 2},
    {DeviceOrrinth2, 0x214, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, NO, NO, YES, 0xf0080, 0, 0xf0c28, 2, 2},
    {DeviceHalvik2, 0x24b, FLASH_FAMILY_FIFTH_GEN, 2, YES, NO, NO, YES, NO, YES, 0xf0000, 8, 0, 0, 2},
    {DeviceLumora2, 0x24e, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, NO, NO, YES, 0xf0080, 0, 0xf0c28, 2, 2},
    {DeviceSecureHost, 0xcafe, FLASH_FAMILY_NONE, 1, NO, NO, NO, NO, NO, YES, 0, 0, 0, 0, 2},
    {DeviceArvexa6DX, 0x212, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, NO, NO, YES, 0xf0080, 0, 0xf0c28, 2, 2},
    {DeviceArvexa6LX, 0x216, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, NO, NO, YES, 0xf0080, 0, 0xf0c28, 2, 2},
    {DeviceLumora3, 0x250, FLASH_FAMILY_FIFTH_GEN, 1, YES, NO, YES, NO, NO, YES, 0xf0080, 0, 0xf0c28, 2, 2},
};

const DeviceCaps* caps_of(vedude* mfl, MfError* status)
{
    const DeviceCaps* row = device_caps_by_id(mfl->dm_dev_id);
    if (row) {
        *status = MFE_OK;
        return row;
    }
    fprintf(stderr, "The device type %d is not supported.\n", (int)mfl->dm_dev_id);
    *status = MFE_UNSUPPORTED_DEVICE;
    return nullptr;
}

bool answer(vedude* mfl, MfError* status, u_int8_t DeviceCaps::*which, bool on_failure)
{
    const DeviceCaps* row = caps_of(mfl, status);
    return row ? row->*which == YES : on_failure;
}

}  // namespace

const DeviceCaps* device_caps_by_id(dm_dev_id_t id)
{
    for (const DeviceCaps& row : kCaps) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

const DeviceCaps* device_caps_by_hw_id(u_int32_t hw_dev_id)
{
    for (const DeviceCaps& row : kCaps) {
        if (row.hw_dev_id == hw_dev_id) {
            return &row;
        }
    }
    return nullptr;
}

FlashFamily flash_family(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row ? row->family : FLASH_FAMILY_NONE;
}

bool is_third_gen(u_int32_t hw_dev_id)
{
    return flash_family(hw_dev_id) == FLASH_FAMILY_THIRD_GEN;
}

bool has_tools_cmdif_flash(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row && row->tools_cmdif_flash == YES;
}

u_int32_t flash_port_num(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row ? row->port_num : 2;
}

int default_num_of_banks(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row ? row->default_banks : 1;
}

bool is_icmdif_supported(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &DeviceCaps::icmdif, true);
}

bool is_flash_enable_needed(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &DeviceCaps::flash_enable, false);
}

bool is_four_byte_address_needed(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &DeviceCaps::four_byte, true);
}

bool is_supports_sw_reset(vedude* mfl, MfError* status)
{
    return answer(mfl, status, &DeviceCaps::sw_reset, false);
}
