#ifndef QORVDUMP_CRD_LIB_CRDUMP_H
#define QORVDUMP_CRD_LIB_CRDUMP_H

#include <stdio.h>
#include <sys/types.h>

#include "pelk/pelk_ul/pelk.h"

// Register-list library: which configuration-register words a CR-space dump holds
// (one CSV list per device type) and the reading of them.

enum {
    CRD_OK = 0,
    CRD_MEM_ALLOCATION_ERR = 1,
    CRD_CR_ERROR = 2,
    CRD_INVALID_PARM = 3,
    CRD_UNKOWN_DEVICE = 4,
    CRD_CSV_BAD_FORMAT = 5,
    CRD_CONF_BAD_FORMAT = 6,
    CRD_OPEN_FILE_ERROR = 7,
    CRD_SKIP = 8,
    CRD_NOT_SUPPORTED = 9,
    CRD_EXCEED_VALUE = 10,
    CRD_CAUSE_BIT = 11,
};

#define CRD_MAX_PATH 1024
#define CRD_FIELD_SIZE 32
#define CRD_MAX_LINE 1024
// Fields of one register-list row: address, length, optional enable field.
#define CRD_MAX_FIELDS 3

// One row of the register list (or, in cause mode, one word of a row).
typedef struct crd_parsed_csv {
    u_int32_t addr;         // byte address of the first word
    u_int32_t len;          // number of 32-bit words
    char enable_addr[100];  // the row's enable field, "EMPTY" for a basic row
} crd_parsed_csv_t;

typedef struct crd_ctxt {
    mfile* mf;
    u_int32_t dev_type;
    u_int32_t number_of_dwords;
    int is_full;
    int cause_addr;
    int cause_off;
    char csv_path[CRD_MAX_PATH];
    u_int32_t block_count;
    crd_parsed_csv_t* blocks;
} crd_ctxt_t;

typedef struct crd_dword {
    u_int32_t addr;
    u_int32_t data;  // host order
} crd_dword_t;

typedef void (*crd_callback_t)(crd_dword_t*);

int crd_init(crd_ctxt_t** context, mfile* mf, int is_full, int cause_addr, int cause_off, const char* db_path);
int crd_get_dword_num(crd_ctxt_t* context, u_int32_t* arr_size);
int crd_get_addr_list(crd_ctxt_t* context, crd_dword_t* dword_arr);
int crd_dump_data(crd_ctxt_t* context, crd_dword_t* dword_arr, crd_callback_t func);
int dump_data(crd_ctxt_t* context, crd_dword_t* dword_arr, crd_callback_t func);
// The same dump through the register-access interface (ICSR reads of at most 256
// words, fewer where the handle's register size is smaller); no cause check. The
// handle's address space is the same afterwards.
int dump_data_access_register(crd_ctxt_t* context, crd_dword_t* dword_arr, crd_callback_t func);
// The texts of codes 2, 5, 7 and 11 are the calling thread's last failure message.
const char* crd_err_str(int rc);
void crd_free(crd_ctxt_t* context);

// Building blocks, exposed for the register-list tests.
// Reads the next line with blanks and comments dropped into `line`
// (CRD_MAX_LINE bytes): 0, CRD_SKIP at the end of the file, CRD_CSV_BAD_FORMAT for an
// overlong line.
int crd_read_line(FILE* fd, char* line);
// Splits record at every run of the characters of delim into at most
// CRD_MAX_FIELDS fields of fewer than CRD_FIELD_SIZE characters (runs count once,
// leading and trailing delimiters make no field): CRD_OK with the count in
// *field_count, CRD_CSV_BAD_FORMAT for more or longer fields.
int crd_parse(const char* record, const char* delim, char arr[][CRD_FIELD_SIZE], int* field_count);
// s without white space at either end; trailing white space is cut in place.
char* crd_trim(char* s);
// Reads a whole register list into a new block array; on success the caller frees
// `*blocks` with free().
int crd_parse_file(const char* path, int cause_mode, int is_full, crd_parsed_csv_t** blocks, u_int32_t* block_count,
                   u_int32_t* number_of_dwords);

#endif
