// Tools command interface: firmware commands through the tools host command register
// (HCR) and its 288-byte mailbox, on hardware ids 0x1f5 and 0x1f7. Results are MError values.
#ifndef PELK_PELK_UL_TOOLS_CIF_H
#define PELK_PELK_UL_TOOLS_CIF_H

#include <sys/types.h>

#include "dev_mgt/device_models.h"
#include "pelk/pelk_ul/pelk.h"

typedef struct tools_cmdif {
    u_int32_t in_param_h;
    u_int32_t in_param_l;
    u_int32_t out_param_h;
    u_int32_t out_param_l;
    u_int32_t input_modifier;
    u_int16_t token;
    u_int16_t opcode;
    u_int8_t opcode_modifier;
    u_int8_t t;
    u_int8_t e;
    u_int8_t go;
    u_int8_t status;
} tools_cmdif_t;

enum {
    TOOLS_HCR_ADDR = 0x80780,
    TOOLS_CR_MBOX_ADDR = 0xe0000,
    TOOLS_MBOX_SIZE = 288,
    TOOLS_CMD_MBOX_WRITE = 0x70,
    TOOLS_CMD_MBOX_READ = 0x71,
    TOOLS_CMD_ACCESS_REG = 0x3b,
};

// The CR semaphore of the interface: the first semaphore word of the models that have it.
constexpr u_int32_t TOOLS_HCR_SEMAPHORE = dm_first_model_with(DM_TOOLS_CMDIF).hw_sem_addr[0];

int tools_cmdif_send_mbox_command(mfile* mf, u_int32_t input_modifier, u_int16_t opcode, u_int8_t opcode_modifier,
                                  int data_offs, void* data, int data_size, int skip_write);
int tools_cmdif_send_mbox_command_int(mfile* mf, u_int32_t input_modifier, u_int16_t opcode, u_int8_t opcode_modifier,
                                      int data_offs, void* data, int write_data_size, int read_data_size,
                                      int skip_write, int use_cr_mbox);
int tools_cmdif_reg_access(mfile* mf, void* data, int write_data_size, int read_data_size);
int tools_cmdif_send_inline_cmd(mfile* mf, u_int64_t in_param, u_int64_t* out_param, u_int32_t input_modifier,
                                u_int16_t opcode, u_int8_t opcode_modifier);
int tools_cmdif_is_supported(mfile* mf);
int tools_cmdif_is_cr_mbox_supported(mfile* mf);
int tools_cmdif_unlock_semaphore(mfile* mf);

// The MError of an HCR status.
int tools_cmdif_translate_status(int status);

#endif
