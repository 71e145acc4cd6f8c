// The flash families the library knows, as plain data, and their lookups.
#include <stdio.h>
#include <string.h>

#include "vedude/vedude_internal.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

const u_int32_t kSizes20To24 = 0x1F00000;
const u_int32_t kSize24 = 0x1000000;
const u_int32_t kSize25 = 0x2000000;

// Register fields of the families.
// clang-format off
//                                         read       write      bytes bit width
constexpr flash_reg_field_t kNone =       {0,         0,         0,    0,  0};
constexpr flash_reg_field_t kQeInSr1 =    {SFC_RDSR,  SFC_WRSR,  1,    6,  1};
constexpr flash_reg_field_t kQeInSr2 =    {SFC_RDSR2, SFC_WRSR,  1,    1,  1};  // written behind status register 1
constexpr flash_reg_field_t kQeInSr2Own = {SFC_RDSR2, SFC_WRSR2, 1,    1,  1};  // status register 2's own write
constexpr flash_reg_field_t kQeInNvcr =   {SFC_RDNVR, SFC_WRNVR, 2,    3,  1};  // Micron: active low
constexpr flash_reg_field_t kDcInNvcr =   {SFC_RDNVR, SFC_WRNVR, 2,    12, 4};
constexpr flash_reg_field_t kTbSr1Bit5 =  {SFC_RDSR,  SFC_WRSR,  1,    5,  1};
constexpr flash_reg_field_t kTbSr1Bit6 =  {SFC_RDSR,  SFC_WRSR,  1,    6,  1};
constexpr flash_reg_field_t kTbInCr =     {SFC_RDCR,  SFC_WRSR,  1,    3,  1};  // Macronix configuration register
constexpr flash_reg_field_t kTbInFr =     {SFC_RDFR,  SFC_WRFR,  1,    1,  1};  // ISSI function register

// Quad enable and whether it is active low, dummy cycles, top/bottom and whether
// it is one-time, the second status register, block-protect bits, BP3 bit, sectors
// of the lowest block-protect value (log2), a status written at identification and
// its value, microseconds a status register write takes.
//                                                 quad en      low dummy      top/bottom  otp sr2 read   bp bits bp3 bp sect init init val write us
constexpr flash_chip_regs_t kNoRegs =             {kNone,       0,  kNone,     kNone,      0,  0,         0,      0,  0,      0,   0,       40000};
constexpr flash_chip_regs_t kSstRegs =            {kNone,       0,  kNone,     kNone,      0,  0,         0,      0,  0,      1,   0x80,    40000};
constexpr flash_chip_regs_t kAtmelRegs =          {kNone,       0,  kNone,     kNone,      0,  0,         0,      0,  0,      1,   0,       40000};
constexpr flash_chip_regs_t kMicronRegs =         {kQeInNvcr,   1,  kDcInNvcr, kTbSr1Bit5, 0,  0,         4,      6,  0,      0,   0,       1000000};
constexpr flash_chip_regs_t kTwoStatusRegs =      {kQeInSr2,    0,  kNone,     kTbSr1Bit5, 0,  SFC_RDSR2, 3,      0,  0,      0,   0,       40000};
constexpr flash_chip_regs_t kTwoStatusRegs16MiB = {kQeInSr2,    0,  kNone,     kTbSr1Bit5, 0,  SFC_RDSR2, 3,      0,  2,      0,   0,       750000};
constexpr flash_chip_regs_t kW25Q16MiB =          {kQeInSr2Own, 0,  kNone,     kTbSr1Bit5, 0,  0,         3,      0,  2,      0,   0,       40000};
constexpr flash_chip_regs_t kW25Q32MiB =          {kQeInSr2Own, 0,  kNone,     kTbSr1Bit6, 0,  0,         4,      5,  0,      0,   0,       40000};
constexpr flash_chip_regs_t kMacronixRegs =       {kQeInSr1,    0,  kNone,     kTbInCr,    1,  SFC_RDCR,  4,      5,  0,      0,   0,       40000};
constexpr flash_chip_regs_t kIssiRegs =           {kQeInSr1,    0,  kNone,     kTbInFr,    1,  0,         4,      5,  0,      0,   0,       40000};
// clang-format on

// One family a row: its JEDEC vendor and memory type, the densities it comes in,
// command set (0x80 page programming, 0x81 byte programming), sector erase
// command and sector size, then what it supports: subsector erase, quad enable,
// write protection, protection by subsectors, dummy cycles; last its registers.
// clang-format off
const flash_info_t g_flash_info_arr[] = {
//   name          vendor type  densities     cmd set erase sector   subsect quad en wr prot prot sub dummy registers
    {"M25PXxx",    0x20,  0x71, kSizes20To24, 0x80,   0x20, 0x1000,  1,      0,      0,      0,       0,    kNoRegs},
    {"M25Pxx",     0x20,  0x20, kSizes20To24, 0x80,   0xD8, 0x10000, 0,      0,      0,      0,       0,    kNoRegs},
    {"N25Q0XX",    0x20,  0xBA, kSizes20To24, 0x80,   0x20, 0x1000,  1,      1,      1,      0,       1,    kMicronRegs},
    {"SST25VFxx",  0xBF,  0x25, kSizes20To24, 0x81,   0xD8, 0x10000, 0,      0,      0,      0,       0,    kSstRegs},
    {"W25QxxBV",   0xEF,  0x40, kSizes20To24, 0x80,   0x20, 0x1000,  1,      1,      1,      1,       0,    kTwoStatusRegs},
    {"W25Xxx",     0xEF,  0x30, kSizes20To24, 0x80,   0x20, 0x1000,  0,      0,      0,      0,       0,    kNoRegs},
    {"W25Qxxx",    0xEF,  0x70, kSize24,      0x80,   0x20, 0x1000,  1,      1,      1,      1,       0,    kW25Q16MiB},
    {"W25Qxxx",    0xEF,  0x70, kSize25,      0x80,   0x21, 0x1000,  1,      1,      1,      0,       0,    kW25Q32MiB},
    {"AT25DFxxx",  0x1F,  0x02, kSizes20To24, 0x80,   0x20, 0x1000,  0,      0,      0,      0,       0,    kAtmelRegs},
    {"S25FLXXXP",  0x01,  0x02, kSizes20To24, 0x80,   0xD8, 0x10000, 0,      0,      0,      0,       0,    kNoRegs},
    {"S25FL11xx",  0x01,  0x40, kSizes20To24, 0x80,   0x20, 0x1000,  1,      1,      1,      1,       0,    kTwoStatusRegs},
    {"MX25L16xxx", 0xC2,  0x20, kSizes20To24, 0x80,   0x20, 0x1000,  1,      1,      1,      0,       0,    kMacronixRegs},
    {"MX25Lxxx",   0xC2,  0x20, kSize25,      0x80,   0x21, 0x1000,  1,      1,      1,      0,       0,    kMacronixRegs},
    {"S25FLxxx",   0x01,  0x60, kSize24,      0x80,   0x20, 0x1000,  1,      1,      1,      1,       0,    kTwoStatusRegs16MiB},
    {"IS25LPxxx",  0x9D,  0x60, kSizes20To24, 0x80,   0x20, 0x1000,  1,      1,      1,      0,       0,    kIssiRegs},
    {"MX25Uxxx",   0xC2,  0x25, kSize25,      0x80,   0x21, 0x1000,  1,      1,      1,      0,       0,    kMacronixRegs},
};
// clang-format on

const unsigned kRows = sizeof g_flash_info_arr / sizeof g_flash_info_arr[0];

const u_int8_t kAtmel = 0x1F;
const u_int8_t kSst = 0xBF;
const u_int8_t kSstType = 0x25;

}  // namespace

const flash_info_t* flash_table_row(unsigned index)
{
    return index < kRows ? &g_flash_info_arr[index] : nullptr;
}

unsigned flash_table_rows()
{
    return kRows;
}

int get_type_index_by_name(const char* name, unsigned* type_index)
{
    for (unsigned i = 0; name && i < kRows; ++i) {
        if (strcmp(name, g_flash_info_arr[i].name) == 0) {
            *type_index = i;
            return MFE_OK;
        }
    }
    pelk_diag(stderr, "-E- The flash name \"%s\" is unknown\n.", name ? name : "");
    return MFE_UNSUPPORTED_FLASH_TYPE;
}

int get_type_index_by_name_and_density(const char* name, int log2size, unsigned* type_index)
{
    int rc = get_type_index_by_name(name, type_index);
    for (unsigned i = *type_index; rc == MFE_OK && i < kRows; ++i) {
        const flash_info_t& row = g_flash_info_arr[i];
        if (strcmp(name, row.name) == 0 && log2size >= 0 && log2size < 32 && (row.densities & (1u << log2size))) {
            *type_index = i;
            break;
        }
    }
    return rc;
}

int get_type_index_by_vendor_type_density(u_int8_t vendor, u_int8_t type, u_int8_t log2size, unsigned* type_index)
{
    for (unsigned i = 0; i < kRows; ++i) {
        const flash_info_t& row = g_flash_info_arr[i];
        // A capacity byte beyond 31 names no density of the table.
        if (row.vendor == vendor && row.type == type && log2size < 32 && (row.densities & (1u << log2size))) {
            *type_index = i;
            return MFE_OK;
        }
    }
    return MFE_UNSUPPORTED_FLASH_TYPE;
}

// Atmel packs the family into bits 23-21 and a size code into bits 20-16.
int get_flash_info_for_atmel(u_int32_t jededc_id, u_int8_t* type, u_int8_t* capacity)
{
    *type = (u_int8_t)((jededc_id >> 21) & 0x7);
    switch ((jededc_id >> 16) & 0x1f) {
        case 4: *capacity = 19; break;
        case 5: *capacity = 20; break;
        case 6: *capacity = 21; break;
        case 7: *capacity = 22; break;
        default: *capacity = 0; return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    return MFE_OK;
}

int get_info_from_jededc_id(u_int32_t jededc_id, u_int8_t* vendor, u_int8_t* type, u_int8_t* capacity)
{
    *vendor = (u_int8_t)(jededc_id >> 24);
    if (*vendor == kAtmel) {
        return get_flash_info_for_atmel(jededc_id, type, capacity);
    }
    *type = (u_int8_t)(jededc_id >> 16);
    *capacity = (u_int8_t)(jededc_id >> 8);
    return MFE_OK;
}

// SST names its sizes by codes of its own.
int arvx_sst_get_log2size(u_int8_t density, int* log2size)
{
    switch (density) {
        case 0x41: *log2size = 21; break;
        case 0x4A: *log2size = 22; break;
        case 0x8D: *log2size = 19; break;
        case 0x8E: *log2size = 20; break;
        default: return MFE_UNSUPPORTED_FLASH_TOPOLOGY;
    }
    return MFE_OK;
}

int get_log2size_by_vendor_type_density(u_int8_t vendor, u_int8_t type, u_int8_t density, int* log2size)
{
    if (vendor == kSst && type == kSstType) {
        return arvx_sst_get_log2size(density, log2size);
    }
    *log2size = density;
    return MFE_OK;
}

flash_access_commands_t gen_3byte_address_access_commands()
{
    return {SFC_SE, SFC_SSE, SFC_PP, SFC_READ, SFC_FAST_READ};
}

flash_access_commands_t gen_4byte_address_access_commands()
{
    return {SFC_4SE, SFC_4SSE, SFC_4PP, SFC_4READ, SFC_4FAST_READ};
}

bool is_x_byte_address_access_commands(const vedude* mfl, int x)
{
    flash_access_commands_t set;
    if (x == 3) {
        set = gen_3byte_address_access_commands();
    } else if (x == 4) {
        set = gen_4byte_address_access_commands();
    } else {
        return false;
    }
    const flash_access_commands_t& have = mfl->attr.access_commands;
    return have.sfc_sector_erase == set.sfc_sector_erase && have.sfc_subsector_erase == set.sfc_subsector_erase &&
           have.sfc_page_program == set.sfc_page_program && have.sfc_read == set.sfc_read &&
           have.sfc_fast_read == set.sfc_fast_read;
}

u_int32_t log2up(u_int32_t n)
{
    for (u_int32_t i = 0; i < 32; ++i) {
        if ((1ull << i) >= n) {
            return i;
        }
    }
    return 32;
}

void mf_flash_list(char* flash_arr, int flash_arr_size)
{
    if (!flash_arr || flash_arr_size <= 0) {
        return;
    }
    flash_arr[0] = '\0';
    int left = flash_arr_size;
    size_t used = 0;
    for (unsigned i = 0; i < kRows; ++i) {
        const char* name = g_flash_info_arr[i].name;
        left -= (int)strlen(name);
        if (left < 3) {
            break;
        }
        memcpy(flash_arr + used, name, strlen(name) + 1);
        used += strlen(name);
        if (i + 1 < kRows) {
            memcpy(flash_arr + used, ", ", 3);
            used += 2;
            left -= 2;
        }
    }
}
