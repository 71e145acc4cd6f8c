// Bank selection and the device capabilities: which access layer a device's
// flash takes, its default flash count, and the predicates the whole library
// consults, all read from the device model's row (dev_mgt/device_models.h).
#include <stdio.h>
#include <stdlib.h>

#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

// Keeps the handle's current flash bank in step with the address in use and answers capability
// questions from the device's table row. An address splits at log2_bank_size: the high bits choose
// the bank in set_bank, the low bits become the offset inside it in get_flash_offset. The
// predicates that take a handle report an unlisted device through status, so status must be read
// before the answer; those that take a hardware id report no error and fall back to a default.
int get_bank_int(vedude* mfl)
{
    return mfl->curr_bank;
}

// Records the number without touching the device; set_bank does the hardware side. The limit in
// VEDUDE_BANK_DEBUG is tested only when the bank changes, and text that is not a number reads as 0
// through atoi, which leaves bank 0 as the highest allowed.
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

// With log2_bank_size 24, address 0x1000010 gives bank 1. f_set_bank is called on a change of bank
// alone, and a handle without that callback just keeps the number.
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

// With log2_bank_size 24, 0x1234567 becomes 0x234567. A size of 0 yields offset 0 for any address.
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

const DeviceCaps* caps_of(vedude* mfl, MfError* status)
{
    const DeviceCaps* row = device_caps_by_id(mfl->dm_dev_id);
    if (row) {
        *status = MFE_OK;
        return row;
    }
    pelk_diag(stderr, "The device type %d is not supported.\n", (int)mfl->dm_dev_id);
    *status = MFE_UNSUPPORTED_DEVICE;
    return nullptr;
}

// on_failure is what the caller sees when the model is not listed, so a true result may stand
// beside a failed status.
bool answer(vedude* mfl, MfError* status, u_int32_t flag, bool on_failure)
{
    const DeviceCaps* row = caps_of(mfl, status);
    return row ? dm_model_has(*row, flag) : on_failure;
}

}  // namespace

// The models the flash library knows; other identities are refused by the
// predicates, and hardware ids it does not list open only when the device has
// the ICMD interface (the fifth-generation path).
const DeviceCaps* device_caps_by_id(dm_dev_id_t id)
{
    const DeviceCaps& row = dm_model_of(id);
    return dm_model_has(row, DM_FLASH_LISTED) ? &row : nullptr;
}

const DeviceCaps* device_caps_by_hw_id(u_int32_t hw_dev_id)
{
    return dm_model_of_hw_any_rev(hw_dev_id, DM_FLASH_LISTED);
}

FlashFamily flash_family(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row ? row->flash_family : FLASH_FAMILY_NONE;
}

bool is_third_gen(u_int32_t hw_dev_id)
{
    return flash_family(hw_dev_id) == FLASH_FAMILY_THIRD_GEN;
}

bool has_tools_cmdif_flash(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row && dm_model_has(*row, DM_TOOLS_CMDIF);
}

u_int32_t flash_port_num(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row ? row->flash_port_num : 2;
}

int default_num_of_banks(u_int32_t hw_dev_id)
{
    const DeviceCaps* row = device_caps_by_hw_id(hw_dev_id);
    return row ? row->default_flashes : 1;
}

bool is_icmdif_supported(vedude* mfl, MfError* status)
{
    return answer(mfl, status, DM_ICMD, true);
}

bool is_flash_enable_needed(vedude* mfl, MfError* status)
{
    return answer(mfl, status, DM_GW_FLASH_ENABLE, false);
}

bool is_four_byte_address_needed(vedude* mfl, MfError* status)
{
    return answer(mfl, status, DM_FOUR_BYTE_ADDR, true);
}

bool is_supports_sw_reset(vedude* mfl, MfError* status)
{
    return answer(mfl, status, DM_SW_RESET, false);
}
