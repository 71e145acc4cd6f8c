// The device models of the family as plain data: one row per model holds its
// identity (hardware id, revision, name, ports, class) and what every library
// below needs to know of it (flash access, resource locks, firmware mailboxes,
// PCI device ids). Adding a model is adding one row. Nothing here touches a
// device, so the device-access libraries all read it without linking each other.
#ifndef VANTREL_DEV_MGT_DEVICE_MODELS_H
#define VANTREL_DEV_MGT_DEVICE_MODELS_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef enum dm_dev_id {
    DeviceUnknown = -1,
    DeviceStartMarker = 0,
    DeviceTessaro = 0,
    DeviceVelmora = 1,
    DeviceVelmoraIIIEx = 2,
    DeviceVelmoraIIIEx_MF = 3,
    DeviceTessaroIII = 4,
    DeviceVelmoraIIILx = 5,
    DeviceArvexa = 6,
    DeviceArvexa2 = 7,
    DeviceTessaroIV = 8,
    DevicePontarq = 9,
    DeviceKelvane = 10,
    DeviceArvexa3 = 11,
    DeviceTolmera = 12,
    DeviceArvexa3Pro = 13,
    DeviceHalvik = 14,
    DeviceLumora = 15,
    DeviceZephal = 16,
    DeviceArvexa4 = 17,
    DeviceArvexa4LX = 18,
    DeviceArvexa5 = 19,
    DeviceArvexa6 = 20,
    DeviceOrrinth = 21,
    DeviceOrrinth2 = 22,
    DeviceFPGA = 23,
    DeviceHalvik2 = 24,
    DeviceFPGADralle = 25,
    DeviceCable = 26,
    DeviceCableQSFP = 27,
    DeviceCableQSFPaging = 28,
    DeviceCableSFP = 29,
    DeviceCableSFP51 = 30,
    DeviceCableSFP51Paging = 31,
    DeviceOlvaine = 32,
    DeviceDrumesk = 33,
    DeviceKorrapin = 34,
    DeviceLumora2 = 35,
    DeviceDummy = 36,
    DeviceSecureHost = 37,
    DeviceArvexa6DX = 38,
    DeviceArvexa6LX = 39,
    DeviceLumora3 = 40,
    DeviceEndMarker = 41
} dm_dev_id_t;

typedef enum dm_dev_type {
    DM_UNKNOWN = -1,
    DM_HCA = 0,
    DM_SWITCH = 1,
    DM_BRIDGE = 2,
    DM_QSFP_CABLE = 3,
    DM_SFP_CABLE = 4,
    DM_CABRELLO = 5
} dm_dev_type;

// The identity of a model: what the device table answers.
struct device_info {
    dm_dev_id_t dm_id;
    u_int16_t hw_dev_id;
    int hw_rev_id;  // -1 matches any revision
    int sw_dev_id;
    const char* name;
    int port_num;
    dm_dev_type dev_type;
};

// Which access layer of the flash library drives a model's flash.
enum FlashFamily {
    FLASH_FAMILY_NONE = 0,   // no flash access of its own (the ICMD interface decides)
    FLASH_FAMILY_THIRD_GEN,  // CR semaphore, gateway without lock bit
    FLASH_FAMILY_TESSARO4,
    FLASH_FAMILY_KELVANE,
    FLASH_FAMILY_FIFTH_GEN,
};

// What a model has or needs, one bit each.
enum : u_int32_t {
    DM_FLASH_LISTED = 1u << 0,         // the flash library knows the model (its flash columns hold)
    DM_ICMD = 1u << 2,                 // has the ICMD mailbox
    DM_NO_ICMD = 1u << 3,              // known to have no ICMD mailbox (neither bit: not known)
    DM_TOOLS_CMDIF = 1u << 4,          // flash registers and register frames through the tools command interface
    DM_GW_FLASH_ENABLE = 1u << 5,      // the CR-space flash gateway needs its flash-enable bit
    DM_FOUR_BYTE_ADDR = 1u << 6,       // a flash above 16 MiB takes 4-byte addresses
    DM_SW_RESET = 1u << 7,             // supports a software reset
    DM_MLOCK = 1u << 8,                // the firmware serves MLOCK
    DM_VSEC_SEM = 1u << 9,             // ICMD and flash programming have gateway and in-band semaphores
    DM_GEN4 = 1u << 10,                // a 4th-generation adapter
    DM_RECOVERY_ID_PLUS_1 = 1u << 11,  // in recovery mode the PCI device id is the hardware id + 1
    DM_PREFERS_MMAP = 1u << 12,        // an address name prefers the memory mapping over the gateway
    DM_GMP_CR_ALWAYS = 1u << 13,       // in-band CR access by vendor-class GMPs even when the first read fails
};

// Where a model's ICMD mailbox reports its static configuration not done, and the
// CR word that holds the mailbox's version and address.
struct icmd_place {
    u_int32_t not_ready_addr;
    u_int32_t not_ready_bit;
    u_int32_t base;
};

constexpr int DM_FLUSH_ANY_REV = -1;
constexpr int DM_NO_FLUSH = -2;

struct device_model {
    device_info info;
    u_int32_t flags;  // DM_* bits above
    // Flash library (with DM_FLASH_LISTED).
    FlashFamily flash_family;
    u_int8_t default_flashes;
    u_int32_t boot_addr_reg;  // 0: no boot address
    u_int8_t boot_addr_shift;
    u_int32_t warm_reboot_reg;  // 0: nothing to set
    u_int8_t warm_reboot_bit;
    u_int8_t flash_port_num;  // the flash I/O class's port number
    // Resource locks: the model's place in the resource-lock library's table (1
    // first; 0: the library does not know the model) and its hardware semaphore words, 0 none.
    u_int8_t lock_row;
    u_int32_t hw_sem_addr[2];
    // PCI device ids of the function and its virtual function in normal operation, 0 none.
    u_int16_t pci_dev_ids[2];
    // ICMD mailbox (with DM_ICMD) on handles without the configuration gateway; its
    // semaphore word is hw_sem_addr[0], and an in-band node leases it with DM_VSEC_SEM.
    icmd_place icmd;
    // The revisions whose CR writes through the memory mapping need a flush (DM_FLUSH_ANY_REV,
    // one revision compared with the whole upper half of the hardware id word, or DM_NO_FLUSH).
    int cr_flush_rev;
    // Hardware ids a cable chip of the model reports besides its own, 0 none.
    u_int16_t chip_ids[2];
};

// The rows, with the short column values they are written in.
namespace device_model_columns {

constexpr int ANY = -1;  // any revision

constexpr u_int32_t FLASH = DM_FLASH_LISTED;
constexpr u_int32_t ICMD = DM_ICMD;
constexpr u_int32_t NO_ICMD = DM_NO_ICMD;
constexpr u_int32_t CMDIF = DM_TOOLS_CMDIF;
constexpr u_int32_t FL_EN = DM_GW_FLASH_ENABLE;
constexpr u_int32_t ADDR4 = DM_FOUR_BYTE_ADDR;
constexpr u_int32_t RESET = DM_SW_RESET;
constexpr u_int32_t MLOCK = DM_MLOCK;
constexpr u_int32_t VSEC = DM_VSEC_SEM;
constexpr u_int32_t GEN4 = DM_GEN4;
constexpr u_int32_t REC1 = DM_RECOVERY_ID_PLUS_1;
constexpr u_int32_t MMAP = DM_PREFERS_MMAP;
constexpr u_int32_t GMPCR = DM_GMP_CR_ALWAYS;

constexpr int FLUSH = DM_FLUSH_ANY_REV;
constexpr int NO = DM_NO_FLUSH;

constexpr FlashFamily NONE = FLASH_FAMILY_NONE;
constexpr FlashFamily GEN3 = FLASH_FAMILY_THIRD_GEN;
constexpr FlashFamily TSR4 = FLASH_FAMILY_TESSARO4;
constexpr FlashFamily KELV = FLASH_FAMILY_KELVANE;
constexpr FlashFamily GEN5 = FLASH_FAMILY_FIFTH_GEN;

// Searched in order; the first matching row wins. The last row is what every
// lookup returns when nothing matches. Columns: the identity (revision ANY
// matches every revision); the DM_* bits; the flash library's family, default
// flash count, boot-address word and its shift, warm-reboot word and its bit, and
// the flash I/O port number; the place in the resource-lock table and the hardware
// semaphore words (entries 0 and 1); the PCI device ids of the function and its
// virtual function, which are this project's own choice (the emulated adapters of
// the tests use them too); the ICMD mailbox's not-ready word, its bit and the ICMD
// base; the revisions that need the CR flush; a cable chip's further hardware ids.
// In a header, so that the libraries' own tables are built from these rows at
// compile time.
// clang-format off
inline constexpr device_model g_models[] = {
//  id                        hw id   rev   sw id name                ports class           flags                                                          family flashes boot word shift warm word bit port lock semaphores          PCI ids           ICMD not ready, bit, base  flush  chip ids
    {{DeviceTessaroIV,        0x1b3,  ANY,  -1,   "TessaroIV",        36,   DM_SWITCH},     FLASH | NO_ICMD | FL_EN | RESET | MLOCK,                       TSR4,  1,      0,        0,    0,        0,  0,   4,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceKelvane,          0x245,  ANY,  -1,   "Kelvane",          64,   DM_SWITCH},     FLASH | NO_ICMD | FL_EN | RESET | MLOCK | REC1 | GMPCR,        KELV,  2,      0xf0000,  8,    0,        0,  0,   5,   {0,       0},       {0x7b01, 0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceArvexa2,          0x190,  0xb0, -1,   "Arvexa2",          2,    DM_HCA},        FLASH | NO_ICMD | FL_EN | MLOCK | GEN4 | REC1 | MMAP | GMPCR,  GEN3,  1,      0xf0000,  8,    0,        0,  2,   1,   {0xf03bc, 0},       {0x7a01, 0x7a02}, {0,        0,  0},        0xa0,  {0,    0}},
    {{DeviceArvexa3,          0x1f5,  ANY,  -1,   "Arvexa3",          2,    DM_HCA},        FLASH | NO_ICMD | FL_EN | CMDIF | MLOCK | GEN4 | REC1 | GMPCR, GEN3,  1,      0xf0000,  8,    0,        0,  2,   2,   {0xf03bc, 0xf03a0}, {0x7a03, 0x7a04}, {0,        0,  0},        FLUSH, {0,    0}},
    {{DeviceTolmera,          0x1ff,  ANY,  -1,   "Tolmera",          2,    DM_HCA},        FLASH | ICMD | VSEC | GMPCR,                                   GEN5,  1,      0xf0000,  8,    0,        0,  2,   6,   {0xe27f8, 0},       {0x7a07, 0},      {0xb0004,  31, 0},        NO,    {0,    0}},
    {{DeviceArvexa3Pro,       0x1f7,  ANY,  -1,   "Arvexa3Pro",       2,    DM_HCA},        FLASH | NO_ICMD | FL_EN | CMDIF | MLOCK | GEN4 | REC1 | GMPCR, GEN3,  1,      0xf0000,  8,    0,        0,  2,   3,   {0xf03bc, 0xf03a0}, {0x7a05, 0x7a06}, {0,        0,  0},        FLUSH, {0,    0}},
    {{DeviceHalvik,           0x247,  ANY,  -1,   "Halvik",           36,   DM_SWITCH},     FLASH | ICMD | RESET | MLOCK | GMPCR,                          GEN5,  2,      0xf0000,  8,    0,        0,  2,   8,   {0xa24f8, 0},       {0x7b02, 0},      {0x80010,  0,  0x80000},  NO,    {0,    0}},
    {{DeviceLumora,           0x249,  ANY,  -1,   "Lumora",           64,   DM_SWITCH},     FLASH | ICMD | MLOCK | GMPCR,                                  GEN5,  2,      0xf0000,  8,    0xf0204,  1,  2,   9,   {0xa24f8, 0},       {0x7b04, 0},      {0x80010,  0,  0x80000},  NO,    {0,    0}},
    {{DeviceArvexa4,          0x209,  ANY,  -1,   "Arvexa4",          2,    DM_HCA},        FLASH | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf0000,  8,    0xf0204,  1,  2,   7,   {0xe250c, 0},       {0x7a10, 0x7a11}, {0xb0004,  31, 0},        NO,    {0,    0}},
    {{DeviceArvexa4LX,        0x20b,  ANY,  -1,   "Arvexa4LX",        2,    DM_HCA},        FLASH | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf0000,  8,    0xf0204,  1,  2,   10,  {0xe250c, 0},       {0x7a12, 0x7a13}, {0xb0004,  31, 0},        NO,    {0,    0}},
    {{DeviceArvexa5,          0x20d,  ANY,  -1,   "Arvexa5",          2,    DM_HCA},        FLASH | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf00c0,  0,    0xf0204,  1,  2,   12,  {0xe74e0, 0},       {0x7a14, 0x7a15}, {0xb5e04,  31, 0},        NO,    {0,    0}},
    {{DeviceArvexa6,          0x20f,  ANY,  -1,   "Arvexa6",          2,    DM_HCA},        FLASH | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   17,  {0xe74e0, 0},       {0x7a16, 0x7a17}, {0xb5f04,  31, 0},        NO,    {0,    0}},
    {{DeviceArvexa6DX,        0x212,  ANY,  -1,   "Arvexa6DX",        2,    DM_HCA},        FLASH | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   18,  {0xe74e0, 0},       {0x7a18, 0x7a19}, {0xb5f04,  31, 0},        NO,    {0,    0}},
    {{DeviceArvexa6LX,        0x216,  ANY,  -1,   "Arvexa6LX",        2,    DM_HCA},        FLASH | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   19,  {0xe74e0, 0},       {0x7a1a, 0x7a1b}, {0xb5f04,  31, 0},        NO,    {0,    0}},
    {{DeviceOrrinth,          0x211,  ANY,  -1,   "Orrinth",          2,    DM_HCA},        FLASH | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf00c0,  0,    0xf0204,  1,  2,   13,  {0xe74e0, 0},       {0x7a1c, 0x7a1d}, {0xb5e04,  31, 0},        NO,    {0,    0}},
    {{DeviceOrrinth2,         0x214,  ANY,  -1,   "Orrinth2",         2,    DM_HCA},        FLASH | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   14,  {0xe74e0, 0},       {0x7a1e, 0x7a1f}, {0xb5f04,  31, 0},        NO,    {0,    0}},
    {{DeviceFPGADralle,       0xfff,  ANY,  -1,   "FPGA_DRALLE",      2,    DM_HCA},        0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceHalvik2,          0x24b,  ANY,  -1,   "Halvik2",          36,   DM_SWITCH},     FLASH | ICMD | RESET | MLOCK | GMPCR,                          GEN5,  2,      0xf0000,  8,    0,        0,  2,   11,  {0xa24f8, 0},       {0x7b03, 0},      {0x80010,  0,  0x80000},  NO,    {0,    0}},
    {{DeviceCableQSFP,        0x0d,   0,    -1,   "CableQSFP",        -1,   DM_QSFP_CABLE}, 0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceCableQSFPaging,   0x11,   0xab, -1,   "CableQSFPaging",   -1,   DM_QSFP_CABLE}, 0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceCableSFP,         0x03,   1,    -1,   "CableSFP",         -1,   DM_SFP_CABLE},  0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceCableSFP51,       0x03,   1,    -1,   "CableSFP51",       -1,   DM_SFP_CABLE},  0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceCableSFP51Paging, 0x03,   1,    -1,   "CableSFP51Paging", -1,   DM_SFP_CABLE},  0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceLumora2,          0x24e,  ANY,  -1,   "Lumora2",          128,  DM_SWITCH},     FLASH | ICMD | ADDR4 | MLOCK,                                  GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   16,  {0xa68f8, 0},       {0x7b05, 0},      {0x100010, 0,  0x100000}, NO,    {0,    0}},
    {{DeviceDummy,            0x1,    ANY,  -1,   "DummyDevice",      2,    DM_HCA},        0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceZephal,           0x24d,  ANY,  -1,   "Zephal",           80,   DM_SWITCH},     FLASH | ICMD | ADDR4 | RESET | MLOCK,                          GEN5,  1,      0xf0080,  0,    0xf0204,  1,  2,   15,  {0xa68f8, 0},       {0x7b07, 0},      {0x100010, 0,  0x100000}, NO,    {0,    0}},
    {{DeviceOlvaine,          0x6e,   ANY,  -1,   "Olvaine",          -1,   DM_CABRELLO},   0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0x70, 0x7e}},
    {{DeviceDrumesk,          0x6b,   ANY,  -1,   "Drumesk",          -1,   DM_CABRELLO},   0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0x71, 0}},
    {{DeviceKorrapin,         0x72,   ANY,  -1,   "Korrapin",         -1,   DM_CABRELLO},   0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0x6f, 0x73}},
    {{DeviceSecureHost,       0xcafe, 0xd0, -1,   "Unknown Device",   -1,   DM_UNKNOWN},    FLASH | MLOCK,                                                 NONE,  1,      0,        0,    0,        0,  2,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
    {{DeviceLumora3,          0x250,  ANY,  0,    "Lumora3",          128,  DM_SWITCH},     FLASH | ICMD | ADDR4 | MLOCK,                                  GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   20,  {0xa68f8, 0},       {0x7b06, 0},      {0x100010, 0,  0x100000}, NO,    {0,    0}},
    {{DeviceUnknown,          0,      0,    0,    "Unknown Device",   -1,   DM_UNKNOWN},    0,                                                             NONE,  0,      0,        0,    0,        0,  0,   0,   {0,       0},       {0,      0},      {0,        0,  0},        NO,    {0,    0}},
};
// clang-format on

}  // namespace device_model_columns

using device_model_columns::g_models;

// The rows before the end row.
constexpr size_t dm_model_count = sizeof(g_models) / sizeof(g_models[0]) - 1;

constexpr bool dm_model_has(const device_model& model, u_int32_t flag)
{
    return (model.flags & flag) == flag;
}

// PCI device id a function of the model with that hardware id shows in recovery
// ("livefish") mode.
constexpr u_int32_t dm_model_recovery_pci_id(const device_model& model, u_int32_t hw_dev_id)
{
    return hw_dev_id + (dm_model_has(model, DM_RECOVERY_ID_PLUS_1) ? 1 : 0);
}

// One of the model's PCI device ids in normal operation.
constexpr bool dm_model_has_pci_id(const device_model& model, unsigned long pci_dev_id)
{
    return pci_dev_id != 0 && (pci_dev_id == model.pci_dev_ids[0] || pci_dev_id == model.pci_dev_ids[1]);
}

// The PCI device ids of the models' functions in normal operation (each model's
// function and virtual function) or in recovery mode (one for each model with
// functions of its own), in row order; `out` may be null to count them.
constexpr size_t dm_collect_pci_ids(bool recovery, int64_t* out)
{
    size_t n = 0;
    for (size_t i = 0; i < dm_model_count; ++i) {
        const device_model& m = g_models[i];
        for (u_int16_t id : m.pci_dev_ids) {
            if (id == 0 || recovery) {
                continue;
            }
            if (out) {
                out[n] = id;
            }
            ++n;
        }
        if (recovery && m.pci_dev_ids[0] != 0) {
            if (out) {
                out[n] = dm_model_recovery_pci_id(m, m.info.hw_dev_id);
            }
            ++n;
        }
    }
    return n;
}

// The first row that has every bit of `flags`, else the end row.
constexpr const device_model& dm_first_model_with(u_int32_t flags)
{
    for (size_t i = 0; i < dm_model_count; ++i) {
        if (dm_model_has(g_models[i], flags)) {
            return g_models[i];
        }
    }
    return g_models[dm_model_count];
}

// The rows that have every bit of `flags`.
constexpr size_t dm_count_models(u_int32_t flags)
{
    size_t n = 0;
    for (size_t i = 0; i < dm_model_count; ++i) {
        n += dm_model_has(g_models[i], flags) ? 1 : 0;
    }
    return n;
}

// The models with resource locks: those with a place in the lock table.
constexpr size_t dm_lock_row_count()
{
    size_t n = 0;
    for (size_t i = 0; i < dm_model_count; ++i) {
        n += g_models[i].lock_row != 0 ? 1 : 0;
    }
    return n;
}

// Every place 1..dm_lock_row_count() is taken by exactly one model.
constexpr bool dm_lock_rows_distinct()
{
    for (size_t place = 1; place <= dm_lock_row_count(); ++place) {
        size_t models = 0;
        for (size_t i = 0; i < dm_model_count; ++i) {
            models += g_models[i].lock_row == place ? 1 : 0;
        }
        if (models != 1) {
            return false;
        }
    }
    return true;
}

// A model with the ICMD mailbox knows where it stands, and only such a model.
constexpr bool dm_icmd_columns_hold()
{
    for (size_t i = 0; i < dm_model_count; ++i) {
        const device_model& m = g_models[i];
        const bool placed = m.icmd.not_ready_addr != 0 && m.hw_sem_addr[0] != 0;
        const bool blank = m.icmd.not_ready_addr == 0 && m.icmd.not_ready_bit == 0 && m.icmd.base == 0;
        if (dm_model_has(m, DM_ICMD) ? !placed : !blank) {
            return false;
        }
    }
    return true;
}

// The family as it stands: 31 models and the end row; 20 with resource locks, each
// place in their table taken once; 15 with the ICMD mailbox; 30 PCI function ids
// and 19 recovery-mode ids. A new model changes these counts here and nowhere else.
static_assert(dm_model_count == 31 && g_models[dm_model_count].info.dm_id == DeviceUnknown,
              "31 models, then the end row");
static_assert(dm_lock_row_count() == 20 && dm_lock_rows_distinct(), "20 models with resource locks, each place once");
static_assert(dm_count_models(DM_ICMD) == 15 && dm_icmd_columns_hold(), "15 models with the ICMD mailbox");
static_assert(dm_collect_pci_ids(false, nullptr) == 30 && dm_collect_pci_ids(true, nullptr) == 19,
              "30 function ids and 19 recovery-mode ids");

// The row of the identity, else the end row (identity DeviceUnknown).
const device_model& dm_model_of(dm_dev_id_t id);
// The first row whose hardware id and revision match, else the end row.
const device_model& dm_model_of_hw(u_int32_t hw_dev_id, u_int32_t hw_rev);
// The first row of the hardware id, whatever its revision, that has every bit of
// `flags`; null for none.
const device_model* dm_model_of_hw_any_rev(u_int32_t hw_dev_id, u_int32_t flags);
// The first cable-chip row (class DM_CABRELLO) that reports the chip's hardware id
// as its own or among its further ids; null for none.
const device_model* dm_model_of_cable_chip(u_int32_t chip_id);
// Whether CR writes through the memory mapping of a device whose CR word 0xf0014
// reads `hw_id_word` need the flush: a row of its hardware id names every revision,
// or the word's whole upper half as its revision.
bool dm_cr_flush_needed(u_int32_t hw_id_word);
// The rows before the end row, in search order.
const device_model* dm_models_begin();
const device_model* dm_models_end();

#endif
