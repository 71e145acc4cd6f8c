// Flow-steering access library: reads an adapter's steering roots, the steering
// entries of its open resources, and its flow tables with their groups and entries
// through the flow-steering ICMD commands, handing them out as heap arrays of the
// generated records (the caller frees each array with free()).
//
// Every walk the device drives is bounded: it ends with an error status naming the
// walk when it runs past its limit or its cursor does not move on.
#ifndef UDUMP_FSDUMP_FS_LIB_H
#define UDUMP_FSDUMP_FS_LIB_H

#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"
#include "tools_layouts/arvexa4_layouts.h"
#include "tools_layouts/arvexa6dx_layouts.h"

struct fs {
    int gvmi;                // sent in the 16-bit gvmi field of every query
    mfile* mf;               // the handle all queries go through
    u_int8_t mf_was_opened;  // 1: the caller's handle; 0: opened by fs_open, closed by fs_close
};
typedef struct fs* fs_t;

typedef enum {
    FSL_SUCCESS = 0,
    FSL_OPEN_DEVICE_FAILURE = 1,
    FSL_UNSUPPORTED_DEVICE = 2,
    FSL_BAD_ARGUMENT = 3,
    FSL_MEMORY_FAILURE = 4,
    FSL_CLOSE_DEVICE_FAILURE = 5,
    FSL_CLOSING_NOT_ALLOWED = 6,
    // 7 plus the command's gcif status (8 to 28).
    FSL_ICMD_FAILURE = 7,
    FSL_UNKNOWN = 29,
    // A device-driven walk that did not end: past its limit, a cursor or start
    // index that did not move on, or a count larger than the array it indexes.
    FSL_FT_WALK_FAILURE = 30,
    FSL_FG_WALK_FAILURE = 31,
    FSL_FTE_WALK_FAILURE = 32,
    FSL_RESOURCES_WALK_FAILURE = 33,
    FSL_PAGES_WALK_FAILURE = 34,
    FSL_STE_RANGE_WALK_FAILURE = 35,
} FSStatus;

// Limits of the device-driven walks.
enum {
    FS_MAX_FLOW_TABLES = 4096,     // tables of one table list
    FS_MAX_FLOW_GROUPS = 4096,     // groups of one table
    FS_MAX_FLOW_ENTRIES = 65536,   // entries of one table
    FS_MAX_RESOURCE_PAGES = 4096,  // open-resource pages of one resource type
    FS_MAX_STE_READS = 1 << 20,    // steering entries of one walk over all resources
    FS_RESOURCE_SLOTS = 63,        // entries of the resource list record
    FS_OPEN_RESOURCE_SLOTS = 32,   // ranges of the open-resources record
};

// Text of the walk statuses (30 and above); other statuses give "".
const char* fs_walk_err_str(int status);

int fs_open(fs_t* fs, int gvmi, const char* device_name);
int fs_opend(fs_t* fs, int gvmi, mfile* mf);
int fs_close(fs_t fs);
int fs_get_gvmi(fs_t fs, int* gvmi);
int fs_set_gvmi(fs_t fs, int gvmi);

int fs_get_steering_root(fs_t fs, arvexa4_icmd_access_steering_root** steering_root_list, int* count);
int fs_get_steering_root_arv6dx(fs_t fs, arvexa6dx_icmd_access_steering_root** steering_root_list, int* count);
int fs_get_ste_resources(fs_t fs, arvexa4_icmd_access_ste** read_ste_list, int* count, int** read_ste_failures,
                         int* failures_count);
int fs_get_ste_resources_arv6dx(fs_t fs, arvexa6dx_icmd_access_ste** read_ste_list, int* count, int** read_ste_failures,
                                int* failures_count);

int fs_get_ft(fs_t fs, arvexa4_icmd_get_ft_list** list, int* count);
int fs_get_ft_info(fs_t fs, int table_id, arvexa4_icmd_get_ft_info* ft_info);
int fs_get_fg(fs_t fs, int table_id, arvexa4_icmd_get_fg_list** meta_fg_list, arvexa4_icmd_get_fg** fg_entry_list,
              int* count);
int fs_get_fg_entry(fs_t fs, int table_id, int group_id, arvexa4_icmd_get_fg* fg);
int fs_get_fte(fs_t fs, int table_id, arvexa4_icmd_get_fte_list** meta_fte_list, arvexa4_icmd_get_fte** fte_entry_list,
               int* count);
int fs_get_fte_entry(fs_t fs, int flow_index, int table_id, arvexa4_icmd_get_fte* fte);

#endif
