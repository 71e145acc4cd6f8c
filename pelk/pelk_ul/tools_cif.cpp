/*
 * Runs firmware commands by writing seven CR words, setting a go bit in the last one and polling
 * until the device clears it. Larger payloads pass through a mailbox, reached either directly as
 * CR words or eight bytes at a time by further commands. Registers and mailbox are shared with
 * other users, so the public calls that run commands go through with_semaphore, which takes the
 * lock and swaps transport and address space meanwhile. Register access first finds out which
 * mailbox route works and remembers it in the handle.
 */
#include "pelk/pelk_ul/tools_cif.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "kivo_utils/kivo_device_hold.h"
#include "pelk/pelk_ul/fw_sleep.h"
#include "pelk/pelk_ul/merror.h"

namespace {

// Every model with the interface locks it with the same word.
constexpr bool one_hcr_semaphore()
{
    for (size_t i = 0; i < dm_model_count; ++i) {
        if (dm_model_has(g_models[i], DM_TOOLS_CMDIF) && g_models[i].hw_sem_addr[0] != TOOLS_HCR_SEMAPHORE) {
            return false;
        }
    }
    return true;
}
// The header takes the address from the first model with the interface, so the build stops here if
// another such model uses a different word.
static_assert(TOOLS_HCR_SEMAPHORE != 0 && one_hcr_semaphore(), "one HCR semaphore word");

const unsigned HCR_WORDS = 7;
const unsigned HCR_CTRL_ADDR = TOOLS_HCR_ADDR + 6 * 4;
const u_int32_t HCR_GO_BIT = 1u << 23;
// Bounds one wait. The first six reads have no pause; the other 1994 are followed by sleeps of 1,
// 2, 4 and then 8 ms, about 16 seconds in total when the bit stays set.
const int GO_WAIT_READS = 2000;
const int SEMAPHORE_ATTEMPTS = 1024;
const u_int32_t CR_MBOX_TEST_WORD = 0x0badb00f;

int round_up8(int n)
{
    return (n + 7) & ~7;
}

// Waits for the go bit to clear: 0, ME_CR_ERROR on a failed read, ME_CMDIF_BUSY when it stays set.
int wait_go_clear(mfile* mf)
{
    unsigned w = 1;
    for (int i = 1; i <= GO_WAIT_READS; ++i) {
        u_int32_t ctrl = 0;
        if (mread4(mf, HCR_CTRL_ADDR, &ctrl) != 4) {
            return ME_CR_ERROR;
        }
        if (!(ctrl & HCR_GO_BIT)) {
            return ME_OK;
        }
        if (i >= 7) {
            fw_sleep_ms(w);
            if (w < 8) {
                w *= 2;
            }
        }
    }
    return ME_CMDIF_BUSY;
}

// Runs one command and replaces *cmd with what the device left in the registers; a failure before
// the read back leaves *cmd as it was passed. The caller must hold the semaphore.
int send_cmd_int(mfile* mf, tools_cmdif_t* cmd)
{
    // An earlier command may still be running on these words. A failed read of the control word
    // also comes back as ME_CMDIF_BUSY here.
    if (wait_go_clear(mf) != ME_OK) {
        return ME_CMDIF_BUSY;
    }
    // The order is that of the registers, not of the struct. The last word packs opcode in bits
    // 0-11, modifier in 12-15 and e in 22.
    u_int32_t words[HCR_WORDS] = {
        cmd->in_param_h,
        cmd->in_param_l,
        cmd->input_modifier,
        cmd->out_param_h,
        cmd->out_param_l,
        (u_int32_t)cmd->token << 16,
        (u_int32_t)(cmd->opcode & 0xfff) | ((u_int32_t)(cmd->opcode_modifier & 0xf) << 12) |
            ((u_int32_t)(cmd->e & 1) << 22),
    };
    if (mwrite4_block(mf, TOOLS_HCR_ADDR, words, (int)sizeof(words)) != (int)sizeof(words)) {
        return ME_CR_ERROR;
    }
    // The go bit follows in a separate write, so the device cannot start on half-written
    // parameters. For opcode 0x3b with modifier and e at 0 this word is 0x0080003b.
    if (mwrite4(mf, HCR_CTRL_ADDR, words[6] | HCR_GO_BIT) != 4) {
        return ME_CR_ERROR;
    }
    if (wait_go_clear(mf) != ME_OK) {
        return ME_CMDIF_TOUT;
    }
    if (mread4_block(mf, TOOLS_HCR_ADDR, words, (int)sizeof(words)) != (int)sizeof(words)) {
        return ME_CR_ERROR;
    }
    // Fields not assigned below, such as token and e, come back as 0. A control word of 0x0300003b
    // gives opcode 0x3b and status 3.
    memset(cmd, 0, sizeof(*cmd));
    cmd->in_param_h = words[0];
    cmd->in_param_l = words[1];
    cmd->input_modifier = words[2];
    cmd->out_param_h = words[3];
    cmd->out_param_l = words[4];
    cmd->opcode = (u_int16_t)(words[6] & 0xfff);
    cmd->opcode_modifier = (u_int8_t)((words[6] >> 12) & 0xf);
    cmd->status = (u_int8_t)(words[6] >> 24);
    return cmd->status ? ME_CMDIF_BAD_STATUS : ME_OK;
}

// Runs an HCR command; a bad status becomes its MError.
int send_translated(mfile* mf, tools_cmdif_t* cmd)
{
    int rc = send_cmd_int(mf, cmd);
    return rc == ME_CMDIF_BAD_STATUS ? tools_cmdif_translate_status(cmd->status) : rc;
}

// Takes or releases the HCR semaphore. The read itself takes it: 0 means it was free and is now
// held. Another value means it is in use, so the loop sleeps a random time and reads again.
// Writing 0 releases it, with no check of who holds it.
int flash_lock(mfile* mf, bool lock)
{
    if (!lock) {
        return mwrite4(mf, TOOLS_HCR_SEMAPHORE, 0) == 4 ? ME_OK : ME_CR_ERROR;
    }
    for (int i = 0; i < SEMAPHORE_ATTEMPTS; ++i) {
        u_int32_t word = 0;
        if (mread4(mf, TOOLS_HCR_SEMAPHORE, &word) != 4) {
            return ME_CR_ERROR;
        }
        if (word == 0) {
            return ME_OK;
        }
        fw_sleep_ms(fw_random_ms(5));
    }
    return ME_SEM_LOCKED;
}

u_int32_t be_word(const u_int8_t* p)
{
    return ((u_int32_t)p[0] << 24) | ((u_int32_t)p[1] << 16) | ((u_int32_t)p[2] << 8) | p[3];
}

void put_be_word(u_int8_t* p, u_int32_t v)
{
    p[0] = (u_int8_t)(v >> 24);
    p[1] = (u_int8_t)(v >> 16);
    p[2] = (u_int8_t)(v >> 8);
    p[3] = (u_int8_t)v;
}

// 8 mailbox bytes at an even word offset, by an HCR command.
int mbox_write8(mfile* mf, int word_offs, const u_int8_t* bytes)
{
    tools_cmdif_t cmd = {};
    cmd.opcode = TOOLS_CMD_MBOX_WRITE;
    // The offset counts 32-bit words. The first four bytes travel in the low parameter and the
    // next four in the high one; mbox_read8 relies on the same split.
    cmd.input_modifier = (u_int32_t)word_offs;
    cmd.in_param_l = be_word(bytes);
    cmd.in_param_h = be_word(bytes + 4);
    return send_translated(mf, &cmd);
}

int mbox_read8(mfile* mf, int word_offs, u_int8_t* bytes)
{
    tools_cmdif_t cmd = {};
    cmd.opcode = TOOLS_CMD_MBOX_READ;
    cmd.input_modifier = (u_int32_t)word_offs;
    int rc = send_translated(mf, &cmd);
    if (rc == ME_OK) {
        put_be_word(bytes, cmd.out_param_l);
        put_be_word(bytes + 4, cmd.out_param_h);
    }
    return rc;
}

// The work of one mailbox command, with the semaphore held on the swapped transport.
int mbox_command_locked(mfile* mf, u_int32_t input_modifier, u_int16_t opcode, u_int8_t opcode_modifier, int data_offs,
                        u_int8_t* data, int write_size, int read_size, int skip_write, bool use_cr_mbox)
{
    alignas(4) u_int8_t image[TOOLS_MBOX_SIZE] = {};  // block transfers move it as words
    // Unless skip_write is set, the whole mailbox is written, with zeros around the caller's data,
    // so nothing from an earlier command remains. By HCR commands that takes 288 / 8 = 36 writes.
    if (!skip_write) {
        memcpy(image + data_offs, data, (size_t)write_size);
        if (use_cr_mbox) {
            if (mwrite_buffer(mf, TOOLS_CR_MBOX_ADDR, image, TOOLS_MBOX_SIZE) != TOOLS_MBOX_SIZE) {
                return ME_CR_ERROR;
            }
        } else {
            for (int offs = 0; offs < TOOLS_MBOX_SIZE; offs += 8) {
                int rc = mbox_write8(mf, offs / 4, image + offs);
                if (rc != ME_OK) {
                    return rc;
                }
            }
        }
    }
    tools_cmdif_t cmd = {};
    cmd.opcode = opcode;
    cmd.opcode_modifier = opcode_modifier;
    cmd.input_modifier = input_modifier;
    int rc = send_translated(mf, &cmd);
    if (rc != ME_OK) {
        return rc;
    }
    // Transfers move whole 8-byte units, but only read_size bytes reach the caller: 20 bytes at
    // offset 16 read 24, at word offsets 4, 6 and 8.
    const int rounded = round_up8(read_size);
    if (use_cr_mbox) {
        if (mread_buffer(mf, TOOLS_CR_MBOX_ADDR + (unsigned)data_offs, image + data_offs, rounded) != rounded) {
            return ME_CR_ERROR;
        }
    } else {
        for (int offs = data_offs; offs < data_offs + rounded; offs += 8) {
            rc = mbox_read8(mf, offs / 4, image + offs);
            if (rc != ME_OK) {
                return rc;
            }
        }
    }
    memcpy(data, image + data_offs, (size_t)read_size);
    return ME_OK;
}

// Runs work on the other transport with the semaphore held. A semaphore that cannot be
// taken gives lock_failure (or the lock's own code when lock_failure is 0); a failed
// release turns a successful result into the release's code.
// The HCR and its mailbox are CR words: a gateway space another user left selected
// (the CR dump's space 6) is put back afterwards, not used.
template <typename Work>
int with_semaphore(mfile* mf, int lock_failure, Work work)
{
    // The steps nest and are undone in reverse: swap, set the space, hold, lock. The inner block
    // ends the hold after the semaphore is released and before space and transport are put back.
    mpci_change(mf);
    const int space = mget_addr_space(mf);
    (void)mset_addr_space(mf, AS_CR_SPACE);  // refused, and not needed, without a gateway
    int rc = ME_OK;
    {
        kivo::DeviceHold hold;
        rc = flash_lock(mf, true);
        if (rc == ME_OK) {
            rc = work();
            int release = flash_lock(mf, false);
            rc = rc == ME_OK && release != ME_OK ? release : rc;
        } else if (lock_failure) {
            rc = lock_failure;
        }
    }
    (void)mset_addr_space(mf, space);
    mpci_change(mf);
    return rc;
}

}  // namespace

int tools_cmdif_translate_status(int status)
{
    switch (status) {
        case 0: return ME_OK;
        case 1: return ME_CMDIF_BUSY;
        case 2: return ME_CMDIF_BAD_OP;
        case 3: return ME_CMDIF_UNKN_TLV;
        case 4: return ME_CMDIF_BAD_SYS;
        case 9: return ME_CMDIF_RES_STATE;
        default: return ME_CMDIF_UNKN_STATUS;
    }
}

int tools_cmdif_send_mbox_command_int(mfile* mf, u_int32_t input_modifier, u_int16_t opcode, u_int8_t opcode_modifier,
                                      int data_offs, void* data, int write_data_size, int read_data_size,
                                      int skip_write, int use_cr_mbox)
{
    if (!mf || !data || data_offs < 0 || data_offs % 8 != 0 || write_data_size < 0 || read_data_size < 0) {
        return ME_BAD_PARAMS;
    }
    // Rounded sizes are checked because that is what is transferred: at offset 280, 8 bytes end at
    // 288 and pass, while 9 would end at 296 and are refused.
    if (data_offs + round_up8(read_data_size) > TOOLS_MBOX_SIZE ||
        data_offs + round_up8(write_data_size) > TOOLS_MBOX_SIZE) {
        return ME_BAD_PARAMS;
    }
    return with_semaphore(mf, ME_SEM_LOCKED, [&] {
        return mbox_command_locked(mf, input_modifier, opcode, opcode_modifier, data_offs, (u_int8_t*)data,
                                   write_data_size, read_data_size, skip_write, use_cr_mbox != 0);
    });
}

int tools_cmdif_send_mbox_command(mfile* mf, u_int32_t input_modifier, u_int16_t opcode, u_int8_t opcode_modifier,
                                  int data_offs, void* data, int data_size, int skip_write)
{
    return tools_cmdif_send_mbox_command_int(mf, input_modifier, opcode, opcode_modifier, data_offs, data, data_size,
                                             data_size, skip_write, 0);
}

// Writes a test word to the start of the CR mailbox and reads it back, leaving it there. Passing 0
// as lock_failure keeps a semaphore read error distinct from a semaphore in use.
int tools_cmdif_is_cr_mbox_supported(mfile* mf)
{
    if (!mf) {
        return ME_BAD_PARAMS;
    }
    bool kept = false;
    int rc = with_semaphore(mf, 0, [&] {
        u_int32_t back = 0;
        if (mwrite4(mf, TOOLS_CR_MBOX_ADDR, CR_MBOX_TEST_WORD) != 4 || mread4(mf, TOOLS_CR_MBOX_ADDR, &back) != 4) {
            return (int)ME_CR_ERROR;
        }
        kept = back == CR_MBOX_TEST_WORD;
        return (int)ME_OK;
    });
    return rc == ME_OK && !kept ? ME_CMDIF_NOT_SUPP : rc;
}

int tools_cmdif_reg_access(mfile* mf, void* data, int write_data_size, int read_data_size)
{
    if (!mf) {
        return ME_BAD_PARAMS;
    }
    // The field is 0 until probed, then 1 or -1. Other probe errors say nothing about the mailbox,
    // so they are returned and the field stays 0 for another probe next time.
    if (mf->hcr_params.supp_cr_mbox == 0) {
        int probe = tools_cmdif_is_cr_mbox_supported(mf);
        if (probe == ME_OK) {
            mf->hcr_params.supp_cr_mbox = 1;
        } else if (probe == ME_CMDIF_NOT_SUPP) {
            mf->hcr_params.supp_cr_mbox = -1;
        } else {
            return probe;
        }
    }
    const bool cr_mbox = mf->hcr_params.supp_cr_mbox == 1;
    return tools_cmdif_send_mbox_command_int(mf, cr_mbox ? 1 : 0, TOOLS_CMD_ACCESS_REG, 0, 0, data, write_data_size,
                                             read_data_size, 0, cr_mbox ? 1 : 0);
}

int tools_cmdif_send_inline_cmd(mfile* mf, u_int64_t in_param, u_int64_t* out_param, u_int32_t input_modifier,
                                u_int16_t opcode, u_int8_t opcode_modifier)
{
    if (!mf) {
        return ME_BAD_PARAMS;
    }
    tools_cmdif_t cmd = {};
    cmd.in_param_h = (u_int32_t)(in_param >> 32);
    cmd.in_param_l = (u_int32_t)in_param;
    cmd.input_modifier = input_modifier;
    cmd.opcode = opcode;
    cmd.opcode_modifier = opcode_modifier;
    int rc = with_semaphore(mf, ME_SEM_LOCKED, [&] { return send_translated(mf, &cmd); });
    // Without the semaphore no command ran, so *out_param is left alone. After other errors it is
    // still written: the device's output if the registers were read back, otherwise 0.
    if (out_param && rc != ME_SEM_LOCKED) {
        *out_param = ((u_int64_t)cmd.out_param_h << 32) | cmd.out_param_l;
    }
    return rc;
}

int tools_cmdif_is_supported(mfile* mf)
{
    if (!mf) {
        return ME_BAD_PARAMS;
    }
    // Probes with a real command, so the first eight bytes of the mailbox are overwritten with
    // zeros; ME_OK means the device accepted it.
    const u_int8_t zeros[8] = {};
    return with_semaphore(mf, ME_SEM_LOCKED, [&] { return mbox_write8(mf, 0, zeros); });
}

int tools_cmdif_unlock_semaphore(mfile* mf)
{
    if (!mf) {
        return ME_BAD_PARAMS;
    }
    return flash_lock(mf, false);
}
