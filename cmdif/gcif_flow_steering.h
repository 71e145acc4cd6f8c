// Flow-steering commands (0x8300-0x8308, 0xf016). Results are gcif statuses; on a
// failure the record keeps the caller's request values.
#ifndef CMDIF_GCIF_FLOW_STEERING_H
#define CMDIF_GCIF_FLOW_STEERING_H

#include "cmdif/gcif_status.h"
#include "pelk/pelk_ul/pelk.h"
#include "tools_layouts/arvexa4_layouts.h"
#include "tools_layouts/arvexa6dx_layouts.h"

// The caller fills `in` and reads the answer from `out`, as in the other queries down to the
// resource lists.
int gcif_get_ft_list(mfile* mf, arvexa4_icmd_get_ft_list* rec);
int gcif_get_ft_info(mfile* mf, arvexa4_icmd_get_ft_info* rec);
int gcif_get_fg_list(mfile* mf, arvexa4_icmd_get_fg_list* rec);
int gcif_get_fg(mfile* mf, arvexa4_icmd_get_fg* rec);
int gcif_get_fte_list(mfile* mf, arvexa4_icmd_get_fte_list* rec);
// The sizes in `out` stay as the device sent them, so a caller walking the destinations must also
// stop at slot 32.
int gcif_get_fte(mfile* mf, arvexa4_icmd_get_fte* rec);
int gcif_get_ste_open_resources(mfile* mf, arvexa4_icmd_get_ste_open_resources* rec);
// Shares opcode 0x8306 with the arvexa4 form; the record layout is what differs.
int gcif_get_ste_open_resources_arv6dx(mfile* mf, arvexa6dx_icmd_get_ste_open_resources* rec);
int gcif_get_ste_resources_list(mfile* mf, arvexa4_icmd_get_ste_resources_list* rec);
int gcif_get_ste_resources_list_arv6dx(mfile* mf, arvexa6dx_icmd_get_ste_resources_list* rec);
// Request and reply use the same fields here, so set the request values again before reusing a
// record.
int gcif_read_ste(mfile* mf, arvexa4_icmd_access_ste* rec);
int gcif_read_ste_arv6dx(mfile* mf, arvexa6dx_icmd_access_ste* rec);
int gcif_access_steering_root(mfile* mf, arvexa4_icmd_access_steering_root* rec);
int gcif_access_steering_root_arv6dx(mfile* mf, arvexa6dx_icmd_access_steering_root* rec);

#endif
