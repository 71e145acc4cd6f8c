/*
 * Dumps the device words named by a CSV list chosen by device type. crd_init identifies the
 * device, finds and parses the list into blocks, and selects the dump address space on the handle.
 * The caller then asks for the word count, allocates an array of that size and passes it to a dump
 * call, which reads blocks in list order by direct reads or by register access. The count made
 * while parsing and the filter used while dumping must agree, since the count bounds what is
 * written to the array. crd_free ends the context.
 */
#include "qorvdump/crd_lib/crdump.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "dev_mgt/tools_dev_types.h"
#include "kivo_utils/kivo_path_trust.h"
#include "kivo_utils/kivo_signal.h"
#include "pelk/pelk_ul/reg_transport.h"
#include "reg_access/reg_access.h"

#define CRD_CONF_FILE "/etc/kivo/kivo.conf"
#define CRD_EMPTY "EMPTY"
#define CRD_MAX_DEV_NAME 100

// The last failure message, kept per thread so that two dumps on two job threads
// never see each other's text. Room for a refused list's path and its reason,
// which names a second path.
static thread_local char crd_error[1024];

static void crd_set_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
static void crd_set_error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vsnprintf(crd_error, sizeof(crd_error), fmt, args);
    va_end(args);
}

const char* crd_err_str(int rc)
{
    switch (rc) {
        case CRD_OK: return "Ok";
        case CRD_MEM_ALLOCATION_ERR: return "Memory allocation error";
        case CRD_CR_ERROR:
        case CRD_CSV_BAD_FORMAT:
        case CRD_OPEN_FILE_ERROR:
        // This is the calling thread's own buffer, so the text lasts only until that thread's next
        // failure message.
        case CRD_CAUSE_BIT: return crd_error;
        case CRD_INVALID_PARM: return "Invalid parameter";
        case CRD_UNKOWN_DEVICE: return "Unknown/Unsupported device";
        case CRD_CONF_BAD_FORMAT: return "Conf file has no valid qorvdumb_db path.";
        case CRD_SKIP: return "Skip";
        case CRD_NOT_SUPPORTED: return "Not supported";
        case CRD_EXCEED_VALUE: return "Value exceed";
        default: return "Unknown error";
    }
}

// ---- the line reader ----

int crd_read_line(FILE* fd, char* line)
{
    // Each pass reads one line and drops spaces and comments, so "0x100, 4 # x" becomes "0x100,4".
    // Lines left empty are skipped, which also absorbs the line feed of a CR LF pair. line must
    // hold CRD_MAX_LINE bytes.
    for (;;) {
        size_t kept = 0;
        bool in_comment = false;
        bool overlong = false;
        int c = 0;
        while ((c = fgetc(fd)) != EOF) {
            if (c == '\n' || c == '\r') {
                break;
            }
            if (in_comment || c == ' ') {
                continue;
            }
            if (c == '#') {
                // A comment runs to the end of its line, whatever its length.
                in_comment = true;
                continue;
            }
            if (kept + 1 >= CRD_MAX_LINE) {
                overlong = true;
                continue;
            }
            line[kept++] = static_cast<char>(c);
        }
        line[kept] = '\0';
        if (overlong) {
            crd_set_error("CSV File has bad format, line : %.64s... (longer than %d characters)", line,
                          CRD_MAX_LINE - 1);
            return CRD_CSV_BAD_FORMAT;
        }
        if (kept > 0) {
            return CRD_OK;  // a last line without a line feed counts as well
        }
        // CRD_SKIP means no more lines. fgetc also returns EOF on a read error, so the caller has
        // to tell the two apart with ferror.
        if (c == EOF) {
            return CRD_SKIP;
        }
    }
}

// ---- rows ----

int crd_parse(const char* record, const char* delim, char arr[][CRD_FIELD_SIZE], int* field_count)
{
    if (!record || !delim || !arr || !field_count) {
        return CRD_INVALID_PARM;
    }
    int count = 0;
    const char* p = record;
    while (*p) {
        // A run of delimiters counts as one, so "a,,b" gives two fields and leading or trailing
        // commas give none. When a field is too long or one too many, *field_count still tells how
        // many were stored.
        p += strspn(p, delim);
        if (!*p) {
            break;
        }
        const size_t len = strcspn(p, delim);
        if (count == CRD_MAX_FIELDS || len >= CRD_FIELD_SIZE) {
            *field_count = count;
            return CRD_CSV_BAD_FORMAT;
        }
        memcpy(arr[count], p, len);
        arr[count][len] = '\0';
        ++count;
        p += len;
    }
    *field_count = count;
    return CRD_OK;
}

// One row: "address,length[,enable]"; address in C notation, length in decimal.
static int crd_parse_row(const char* line, crd_parsed_csv_t* row)
{
    char fields[CRD_MAX_FIELDS][CRD_FIELD_SIZE];
    int count = 0;
    if (crd_parse(line, ",", fields, &count) != CRD_OK) {
        crd_set_error("CSV File has bad format, line : %s", line);
        return CRD_CSV_BAD_FORMAT;
    }
    if (count < 2) {
        // The line as kept, up to the comma after its only field.
        const size_t lead = strspn(line, ",");
        const size_t first_end = lead + strcspn(line + lead, ",");
        crd_set_error("CSV File has bad format, line : %.*s", static_cast<int>(first_end), line);
        return CRD_CSV_BAD_FORMAT;
    }
    // Base 0 reads "0x10" as 16 and "010" as 8; the length is plain decimal. The range may end
    // exactly at 4 GiB: address 0xfffffffc passes with length 1 and is refused with length 2.
    const unsigned long long addr = strtoull(fields[0], nullptr, 0);
    const long long len = strtoll(fields[1], nullptr, 10);
    // Refuse what cannot be a range of 32-bit words inside the 4 GiB space, and rows
    // too long for one block read.
    if (addr > 0xffffffffULL || len < 0 || len > INT_MAX / 4 ||
        addr + 4ULL * static_cast<unsigned long long>(len) > 0x100000000ULL) {
        crd_set_error("CSV File has bad format, line : %s", line);
        return CRD_CSV_BAD_FORMAT;
    }
    row->addr = static_cast<u_int32_t>(addr);
    row->len = static_cast<u_int32_t>(len);
    snprintf(row->enable_addr, sizeof(row->enable_addr), "%s", count == 3 ? fields[2] : CRD_EMPTY);
    return CRD_OK;
}

// True for a row without a third field. Such rows are dumped in both modes; the others only in a
// full dump.
static bool crd_is_basic(const crd_parsed_csv_t* block)
{
    return strcmp(block->enable_addr, CRD_EMPTY) == 0;
}

// Appends `row` (or, in cause mode, one block per word of it) to the growing array.
static int crd_append(const crd_parsed_csv_t* row, int cause_mode, crd_parsed_csv_t** blocks, u_int32_t* count,
                      u_int32_t* capacity)
{
    // A zero-length row adds nothing in cause mode; otherwise it is kept as an empty block that
    // the dump calls pass over.
    const u_int32_t needed = cause_mode ? row->len : 1;
    if (needed == 0) {
        return CRD_OK;
    }
    if (*count > UINT_MAX - needed) {
        return CRD_MEM_ALLOCATION_ERR;
    }
    if (*count + needed > *capacity) {
        // Doubles from 64, so a need of 200 gives 64, 128, 256. Near the top of the 32-bit range
        // it settles at UINT_MAX, where doubling would wrap and the loop might not end.
        u_int32_t cap = *capacity ? *capacity : 64;
        while (cap < *count + needed) {
            cap = cap > UINT_MAX / 2 ? UINT_MAX : cap * 2;
        }
        // On failure the old array is still valid and still in *blocks, where crd_parse_file frees
        // it.
        crd_parsed_csv_t* grown = static_cast<crd_parsed_csv_t*>(realloc(*blocks, sizeof(crd_parsed_csv_t) * cap));
        if (!grown) {
            return CRD_MEM_ALLOCATION_ERR;
        }
        *blocks = grown;
        *capacity = cap;
    }
    if (!cause_mode) {
        (*blocks)[(*count)++] = *row;
        return CRD_OK;
    }
    // A row at 0x100 of length 3 becomes blocks at 0x100, 0x104 and 0x108, so dump_data can check
    // the cause word after each single read.
    for (u_int32_t k = 0; k < row->len; ++k) {
        crd_parsed_csv_t* b = &(*blocks)[(*count)++];
        *b = *row;
        b->addr = row->addr + 4 * k;
        b->len = 1;
    }
    return CRD_OK;
}

// Reads the list into an array that the caller must free. On failure nothing is left to free and
// the outputs are null and 0. A list without rows succeeds with a null array and counts of 0.
int crd_parse_file(const char* path, int cause_mode, int is_full, crd_parsed_csv_t** blocks, u_int32_t* block_count,
                   u_int32_t* number_of_dwords)
{
    *blocks = nullptr;
    *block_count = 0;
    *number_of_dwords = 0;
    // The list chooses which addresses are read: only one no other user can have made.
    static const kivo_trust_names names = {"register list", "register list directory"};
    char reason[KIVO_TRUST_TEXT_MAX];
    const kivo_trust_status trust = kivo_judge_path(path, KIVO_PATH_FILE, &names, reason, nullptr, sizeof reason);
    if (trust == KIVO_TRUST_REFUSED) {
        crd_set_error("Failed to open csv file : '%s': %s", path, reason);
        return CRD_OPEN_FILE_ERROR;
    }
    FILE* fd = trust == KIVO_TRUST_OK ? fopen(path, "re") : nullptr;
    if (!fd) {
        crd_set_error("Failed to open csv file : '%s'", path);
        return CRD_OPEN_FILE_ERROR;
    }
    // One pass: the array grows as rows come, so a file that changes while it is
    // read can never write past what was allocated.
    char line[CRD_MAX_LINE];
    u_int32_t capacity = 0;
    u_int64_t dwords = 0;
    int rc = CRD_OK;
    while ((rc = crd_read_line(fd, line)) == CRD_OK) {
        crd_parsed_csv_t row;
        rc = crd_parse_row(line, &row);
        if (rc != CRD_OK) {
            break;
        }
        // Only rows that will be dumped are counted, by the same test as crd_block_dumped, though
        // the others are stored too. The sum is 64 bits wide, so passing UINT_MAX is seen before
        // it is narrowed.
        if (crd_is_basic(&row) || is_full) {
            dwords += row.len;
            if (dwords > UINT_MAX) {
                crd_set_error("CSV File has bad format, line : %s", line);
                rc = CRD_CSV_BAD_FORMAT;
                break;
            }
        }
        rc = crd_append(&row, cause_mode, blocks, block_count, &capacity);
        if (rc != CRD_OK) {
            break;
        }
    }
    // Must be asked before fclose. Without it, a read error halfway would look like the end of the
    // file and a shortened list would be accepted.
    const bool read_failed = ferror(fd) != 0;
    fclose(fd);
    if (rc == CRD_SKIP && read_failed) {
        crd_set_error("Failed to open csv file : '%s'", path);
        rc = CRD_OPEN_FILE_ERROR;
    } else if (rc == CRD_SKIP) {
        rc = CRD_OK;
    }
    if (rc != CRD_OK) {
        free(*blocks);
        *blocks = nullptr;
        *block_count = 0;
        return rc;
    }
    *number_of_dwords = static_cast<u_int32_t>(dwords);
    return CRD_OK;
}

// ---- finding the list ----

char* crd_trim(char* s)
{
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') {
        ++s;
    }
    size_t n = strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n' || s[n - 1] == '\r')) {
        s[--n] = '\0';
    }
    return s;
}

// The second '='-separated field of a line, trimmed; false when there is none.
static bool crd_conf_value(char* line, char* out, size_t out_size)
{
    char* save = nullptr;
    // strtok_r writes into line, and text after a second "=" is dropped: "key = a=b" gives "a".
    // Without a second field, out keeps its earlier value.
    char* first = strtok_r(line, "=", &save);
    char* second = first ? strtok_r(nullptr, "=", &save) : nullptr;
    if (!second) {
        return false;
    }
    snprintf(out, out_size, "%s", crd_trim(second));
    return true;
}

static int crd_path_from_conf(const char* dev_name, char* path)
{
    static const kivo_trust_names names = {"register list configuration", "register list configuration directory"};
    char reason[KIVO_TRUST_TEXT_MAX];
    const kivo_trust_status trust =
        kivo_judge_path(CRD_CONF_FILE, KIVO_PATH_FILE, &names, reason, nullptr, sizeof reason);
    if (trust == KIVO_TRUST_REFUSED) {
        crd_set_error("Failed to open conf file : %s: %s", CRD_CONF_FILE, reason);
        return CRD_OPEN_FILE_ERROR;
    }
    FILE* fd = trust == KIVO_TRUST_OK ? fopen(CRD_CONF_FILE, "re") : nullptr;
    if (!fd) {
        crd_set_error("Failed to open conf file : %s", CRD_CONF_FILE);
        return CRD_OPEN_FILE_ERROR;
    }
    char line[CRD_MAX_LINE];
    char db_dir[CRD_MAX_PATH] = "";
    char prefix[CRD_MAX_PATH] = "";
    while (fgets(line, sizeof(line), fd)) {
        // The key may stand anywhere in the line, and when several lines set it the last value
        // wins.
        if (strstr(line, "qorvdump_dbs")) {
            crd_conf_value(line, db_dir, sizeof(db_dir));
        } else if (strstr(line, "kivo_prefix_location")) {
            crd_conf_value(line, prefix, sizeof(prefix));
        }
    }
    fclose(fd);
    if (!*db_dir || !*prefix) {
        return CRD_CONF_BAD_FORMAT;
    }
    // Nothing is put between prefix and directory, so the directory brings its own slash: "/usr"
    // and "/share/db" give "/usr/share/db/", then the device name and ".csv". path must hold
    // CRD_MAX_PATH bytes.
    const int n = snprintf(path, CRD_MAX_PATH, "%s%s/%s.csv", prefix, db_dir, dev_name);
    return (n < 0 || n >= CRD_MAX_PATH) ? CRD_INVALID_PARM : CRD_OK;
}

int crd_init(crd_ctxt_t** context, mfile* mf, int is_full, int cause_addr, int cause_off, const char* db_path)
{
    if (!context) {
        return CRD_INVALID_PARM;
    }
    *context = nullptr;
    // A negative cause_addr turns cause checking off, and cause_off is then ignored. With an
    // address given, the bit number must not be negative.
    if (!mf || (cause_addr >= 0 && cause_off < 0)) {
        return CRD_INVALID_PARM;
    }
    dm_dev_id_t dev_id = DeviceUnknown;
    u_int32_t hw_id = 0, hw_rev = 0;
    if (dm_get_device_id(mf, &dev_id, &hw_id, &hw_rev) != 0) {
        return CRD_UNKOWN_DEVICE;
    }
    const char* dev_name = dm_dev_type2str(dev_id);
    if (!dev_name || strcmp(dev_name, "Unknown Device") == 0 || strlen(dev_name) >= CRD_MAX_DEV_NAME) {
        return CRD_UNKOWN_DEVICE;
    }
    char path[CRD_MAX_PATH];
    if (db_path && *db_path) {
        // The directory is joined to the device name as it stands, so db_path needs its own
        // trailing slash.
        const int n = snprintf(path, sizeof(path), "%s%s.csv", db_path, dev_name);
        if (n < 0 || n >= CRD_MAX_PATH) {
            return CRD_INVALID_PARM;  // refused rather than cut to another file's name
        }
    } else {
        const int rc = crd_path_from_conf(dev_name, path);
        if (rc != CRD_OK) {
            return rc;
        }
    }
    crd_ctxt_t* ctx = static_cast<crd_ctxt_t*>(calloc(1, sizeof(crd_ctxt_t)));
    if (!ctx) {
        return CRD_MEM_ALLOCATION_ERR;
    }
    const int cause_mode = cause_addr >= 0 && cause_off >= 0;
    const int rc = crd_parse_file(path, cause_mode, is_full, &ctx->blocks, &ctx->block_count, &ctx->number_of_dwords);
    if (rc != CRD_OK) {
        // crd_parse_file has already freed the blocks on failure, so only the context is left. The
        // handle's address space has not been changed yet at this point.
        free(ctx);
        return rc;
    }
    // Later gateway accesses on this handle, other dumpers' included, stay in space 6.
    (void)mset_addr_space(mf, AS_CR_DUMP);
    ctx->mf = mf;
    ctx->dev_type = static_cast<u_int32_t>(dev_id);
    ctx->is_full = is_full;
    ctx->cause_addr = cause_addr;
    ctx->cause_off = cause_off;
    snprintf(ctx->csv_path, sizeof(ctx->csv_path), "%s", path);
    *context = ctx;
    return CRD_OK;
}

int crd_get_dword_num(crd_ctxt_t* context, u_int32_t* arr_size)
{
    if (!context || !arr_size) {
        return CRD_INVALID_PARM;
    }
    *arr_size = context->number_of_dwords;
    return CRD_OK;
}

static bool crd_block_dumped(const crd_ctxt_t* context, const crd_parsed_csv_t* block)
{
    return context->is_full || crd_is_basic(block);
}

int crd_get_addr_list(crd_ctxt_t* context, crd_dword_t* dword_arr)
{
    if (!context || !dword_arr) {
        return CRD_INVALID_PARM;
    }
    // Lists addresses in the order dump_data uses, so entries of the two match by index. The data
    // fields are left as they were, and the array needs room for number_of_dwords entries.
    u_int32_t index = 0;
    for (u_int32_t b = 0; b < context->block_count; ++b) {
        const crd_parsed_csv_t* block = &context->blocks[b];
        if (!crd_block_dumped(context, block)) {
            continue;
        }
        for (u_int32_t k = 0; k < block->len; ++k) {
            if (index >= context->number_of_dwords) {
                return CRD_EXCEED_VALUE;
            }
            dword_arr[index++].addr = block->addr + 4 * k;
        }
    }
    return CRD_OK;
}

// Callers set errno to 0 before the read, so that a value left by an earlier call is not reported
// as the cause.
static int crd_read_failed(u_int32_t addr)
{
    // A short count with errno untouched is still a failure, never "Success".
    const int err = errno ? errno : EIO;
    crd_set_error("Cr read (0x%08x) failed: %s(%d)", addr, strerror(err), err);
    return CRD_CR_ERROR;
}

// Either dword_arr or func may be null, but not both. Words are delivered as they are read, so
// after a failure the array and the callback have already had those before it.
int dump_data(crd_ctxt_t* context, crd_dword_t* dword_arr, crd_callback_t func)
{
    if (!context || (!dword_arr && !func)) {
        return CRD_INVALID_PARM;
    }
    if (context->block_count == 0) {
        return CRD_OK;
    }
    // One buffer, sized for the longest dumped block, serves every block read.
    u_int32_t longest = 0;
    for (u_int32_t b = 0; b < context->block_count; ++b) {
        if (crd_block_dumped(context, &context->blocks[b]) && context->blocks[b].len > longest) {
            longest = context->blocks[b].len;
        }
    }
    // Freed also when a cancellation ends the thread at a checkpoint.
    std::vector<u_int32_t> buffer(longest ? longest : 1);
    u_int32_t* words = buffer.data();
    int rc = CRD_OK;
    u_int32_t index = 0;
    for (u_int32_t b = 0; b < context->block_count && rc == CRD_OK; ++b) {
        const crd_parsed_csv_t* block = &context->blocks[b];
        if (!crd_block_dumped(context, block) || block->len == 0) {
            continue;
        }
        kivo_signal_checkpoint();  // between block reads the gateway is free
        // Fits an int because crd_parse_row limits a row's length to INT_MAX / 4.
        const int byte_len = static_cast<int>(block->len * 4);
        memset(words, 0, static_cast<size_t>(byte_len));
        errno = 0;
        if (mread4_block(context->mf, block->addr, words, byte_len) != byte_len) {
            rc = crd_read_failed(block->addr);
            break;
        }
        for (u_int32_t k = 0; k < block->len; ++k) {
            if (index >= context->number_of_dwords) {
                rc = CRD_EXCEED_VALUE;
                break;
            }
            const u_int32_t addr = block->addr + 4 * k;
            // The cause word is read after the data word, so a set bit points at the address just
            // read; cause_off 5 tests mask 0x20. That word is neither stored nor passed to func,
            // and the dump stops.
            if (context->cause_addr >= 0) {
                u_int32_t cause = 0;
                errno = 0;
                if (mread4(context->mf, static_cast<u_int32_t>(context->cause_addr), &cause) != 4) {
                    rc = crd_read_failed(static_cast<u_int32_t>(context->cause_addr));
                    break;
                }
                if (cause & (1u << (context->cause_off % 32))) {
                    crd_set_error("Cause bit set by read from address 0x%x", addr);
                    rc = CRD_CAUSE_BIT;
                    break;
                }
            }
            crd_dword_t dword = {addr, words[k]};
            if (dword_arr) {
                dword_arr[index] = dword;
            }
            if (func) {
                // The callback gets a local copy, stored in the array beforehand, so changing it
                // does not alter the result.
                func(&dword);
            }
            ++index;
        }
    }
    return rc;
}

int crd_dump_data(crd_ctxt_t* context, crd_dword_t* dword_arr, crd_callback_t func)
{
    return dump_data(context, dword_arr, func);
}

// Reads the same blocks through the ICSR register instead of directly. The array is required even
// with a callback, because func runs only after the whole dump has succeeded. The context's cause
// address is not consulted here.
int dump_data_access_register(crd_ctxt_t* context, crd_dword_t* dword_arr, crd_callback_t func)
{
    if (!context || !dword_arr) {
        return CRD_INVALID_PARM;
    }
    // One read carries at most 256 words, and no more than the handle's register size holds.
    const int maxReg = mget_max_reg_size(context->mf, MACCESS_REG_METHOD_GET);
    // 16 bytes of the register are set aside and the rest holds words: a limit of 1004 gives (1004
    // - 16) / 4 = 247. A limit of 16 or less leaves no room and fails below.
    u_int32_t chunkWords = maxReg > 16 ? static_cast<u_int32_t>(maxReg - 16) / 4 : 0;
    if (chunkWords > 256) {
        chunkWords = 256;
    }
    if (chunkWords == 0) {
        crd_set_error("ICSR REG_ACCESS failed\n");
        return CRD_CR_ERROR;
    }
    // The firmware is reached from the gateway's CR space, not the space 6 that
    // crd_init left selected for direct reads; the handle gets its space back.
    const int savedSpace = mget_addr_space(context->mf);
    (void)mset_addr_space(context->mf, AS_CR_SPACE);
    int rc = CRD_OK;
    u_int32_t index = 0;
    for (u_int32_t b = 0; b < context->block_count && rc == CRD_OK; ++b) {
        const crd_parsed_csv_t* block = &context->blocks[b];
        if (!crd_block_dumped(context, block)) {
            continue;
        }
        // With 256-word chunks, a block of 600 words takes reads of 256, 256 and 88, starting at
        // byte offsets 0, 0x400 and 0x800.
        for (u_int32_t done = 0; done < block->len; done += chunkWords) {
            kivo_signal_checkpoint();  // between register accesses
            const u_int32_t n = block->len - done < chunkWords ? block->len - done : chunkWords;
            // index does not pass number_of_dwords, because this test comes before each chunk, so
            // the subtraction cannot wrap.
            if (n > context->number_of_dwords - index) {
                rc = CRD_EXCEED_VALUE;  // checked before anything is written past the count
                break;
            }
            reg_access_switch_icsr_ext icsr;
            memset(&icsr, 0, sizeof(icsr));
            icsr.base_address = block->addr + 4 * done;
            icsr.num_reads = static_cast<u_int16_t>(n);
            if (reg_access_icsr(context->mf, REG_ACCESS_METHOD_GET, &icsr) != 0) {
                crd_set_error("ICSR REG_ACCESS failed\n");
                rc = CRD_CR_ERROR;
                break;
            }
            for (u_int32_t k = 0; k < n; ++k, ++index) {
                dword_arr[index].addr = icsr.base_address + 4 * k;
                dword_arr[index].data = icsr.data[k];
            }
        }
    }
    (void)mset_addr_space(context->mf, savedSpace);
    // After a failure the array may be partly filled, and the callback has not been called.
    if (rc != CRD_OK) {
        return rc;
    }
    if (func) {
        for (u_int32_t i = 0; i < index; ++i) {
            crd_dword_t dword = dword_arr[i];
            func(&dword);
        }
    }
    return CRD_OK;
}

void crd_free(crd_ctxt_t* context)
{
    if (!context) {
        return;
    }
    // The handle is borrowed, so it stays open, and it also stays in the address space crd_init
    // selected.
    free(context->blocks);
    free(context);
}
