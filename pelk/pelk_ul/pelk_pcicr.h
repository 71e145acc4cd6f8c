// Memory-mapped transport: the first 1 MiB of the function's BAR0.
#ifndef VANTREL_PELK_PCICR_H
#define VANTREL_PELK_PCICR_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

enum {
    PCICR_WINDOW_SIZE = 0x100000,
    PCICR_FLUSH_ADDR = 0xf0380,
};

// Polls of a flush word before the flush counts as failed (a device that went
// away never clears it).
enum { PELK_FLUSH_MAX_POLLS = 4096 };

// Maps the window of `name` at `offset` and checks the device's signature; with a
// companion configuration path its gateway becomes the reserve transport.
// 0 mapped, 1 the window does not reach the device, -1 other failure (errno).
// A mapping through /dev/mem is kept only when the signature names a device of
// the device table, and nothing is stored through it before that.
int pelk_pcicr_open(mfile* mf, const char* name, const char* conf_name, off_t offset, int ioctl_needed,
                    u_int32_t adv_opt);

// 0 usable, 1 the window does not reach the device, -1 read or flush failure.
int pelk_check_signature(mfile* mf);

int pelk_pcicr_mread4(mfile* mf, unsigned int offset, u_int32_t* value);
int pelk_pcicr_mwrite4(mfile* mf, unsigned int offset, u_int32_t value);
int pelk_arvexa_flush(void* window, int fdlock);
int pelk_pcicr_close(mfile* mf);

#endif
