// ICMD mailbox: firmware commands through a mailbox in CR space (or the gateway's
// ICMD address space), serialised by a device semaphore. Results are MError values.
#ifndef PELK_PELK_UL_ICMD_H
#define PELK_PELK_UL_ICMD_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

int icmd_open(mfile* mf);
int icmd_close(mfile* mf);
int icmd_take_semaphore(mfile* mf);
// Releases the semaphore when this handle holds it; another owner's stays.
int icmd_clear_semaphore(mfile* mf);
// Frees the semaphore whoever holds it, as a forced opening does with a
// semaphore left taken; an in-band lease only when this handle holds it.
int icmd_free_semaphore(mfile* mf);
// One command; the mailbox data is a big-endian image in and out.
int icmd_send_command(mfile* mf, int opcode, void* data, int data_size, int skip_write);
int icmd_send_command_int(mfile* mf, int opcode, void* data, int write_data_size, int read_data_size, int skip_write);
// 1 when the handle reaches the mailbox through the gateway's address spaces.
int icmd_uses_gateway(const mfile* mf);
// Slow polling (10 ms before every poll), process-wide.
void set_increase_poll_time(int new_value);

// Word access in the ICMD (3) and semaphore (10) spaces on gateway handles, CR space
// otherwise; ME_ICMD_STATUS_CR_FAIL when the word or the space selection fails.
int MREAD4_ICMD(mfile* mf, unsigned int offset, u_int32_t* value);
int MWRITE4_ICMD(mfile* mf, unsigned int offset, u_int32_t value);
int MREAD4_SEMAPHORE(mfile* mf, unsigned int offset, u_int32_t* value);
int MWRITE4_SEMAPHORE(mfile* mf, unsigned int offset, u_int32_t value);

// Host-memory mailbox provider: this system has none.
int get_mem_props(mfile* mf);
int pelk_memaccess(mfile* mf);
int allocate_kernel_memory_page(mfile* mf);
void init_mem_ops(mfile* mf);
void close_mem_ops(mfile* mf);

#endif
