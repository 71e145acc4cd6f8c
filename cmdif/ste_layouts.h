// Steering entries (arvexa4_hw_ste_size() and arvexa6dx_hw_ste_size() give 64): the decode of an entry by its type
// (arvexa4) or format (arvexa6dx) after the generic unpack, on the same entry image.
#ifndef CMDIF_STE_LAYOUTS_H
#define CMDIF_STE_LAYOUTS_H

#include <sys/types.h>

#include "tools_layouts/arvexa4_layouts.h"
#include "tools_layouts/arvexa6dx_layouts.h"

void arvexa4_hw_ste_decode(arvexa4_hw_ste* ste, const u_int8_t* entry_img);
void arvexa6dx_hw_ste_decode(arvexa6dx_hw_ste* ste, const u_int8_t* entry_img);

#endif
