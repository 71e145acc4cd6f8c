// Configuration-register address maps: find a field of a device's CR space by its
// path "<prefix>-><field path>" and read or write it through the device handle.
//
// A device's map is built in (packed like the embedded register databases) or, for
// an emulation revision of some models, read from "<dir>/v<rev>/address_map.db".
// Maps belong to the device model, not to a handle: every lookup identifies the
// device through the handle it is given, so a closed handle leaves nothing behind.
// All functions may be called from any thread.
#ifndef VANTREL_DEV_MGT_CR_ACCESS_H
#define VANTREL_DEV_MGT_CR_ACCESS_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

typedef struct cr_reg {
    char* path;           // "<prefix>-><field path>", owned by the library
    u_int32_t addr;       // CR address of the field's 32-bit word
    u_int32_t start_bit;  // position of the field's least significant bit in the word
    u_int32_t size;       // width in bits, 0 to 32
} cr_reg_t;

int cr_access_lib_init();
// Frees every map (records returned before become invalid) and the calling thread's path texts.
int cr_access_lib_close();

// The field named path in the map of the handle's device; owned by the library and
// valid until cr_access_lib_close. Null, after a message on standard error, on failure.
cr_reg_t* cr_get_path_data(mfile* mf, const char* path);

// Replaces, left to right, each bracket group that does not start with a digit
// ("[x]", "[port]") by the next int argument; groups beyond arg_len stay as written.
// With arg_len 0 returns path itself. A returned text stays valid on the calling
// thread until at least eight further texts have been made there.
const char* cr_eval_path(const char* path, int arg_len, ...);

// 0 on success, 1 when the CR access fails (or reg is null).
int cr_read_field(mfile* mf, int dword_addr, int start_bit, int size, u_int32_t* value);
int cr_read_reg(mfile* mf, cr_reg_t* reg, u_int32_t* value);
int cr_read_relative_node_reg(mfile* mf, cr_reg_t* reg, cr_reg_t* node, u_int32_t node_addr, u_int32_t* value);
int cr_write_field(mfile* mf, int dword_addr, int start_bit, int size, u_int32_t value);
int cr_write_reg(mfile* mf, cr_reg_t* reg, u_int32_t value);
int cr_write_relative_node_reg(mfile* mf, cr_reg_t* reg, cr_reg_t* node, u_int32_t node_addr, u_int32_t value);

#endif
