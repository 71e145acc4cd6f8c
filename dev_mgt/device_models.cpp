#include "dev_mgt/device_models.h"

namespace {

const int ANY = -1;  // any revision

const u_int32_t FLASH = DM_FLASH_LISTED;
const u_int32_t LOCKS = DM_LOCKS_LISTED;
const u_int32_t ICMD = DM_ICMD;
const u_int32_t NO_ICMD = DM_NO_ICMD;
const u_int32_t CMDIF = DM_TOOLS_CMDIF;
const u_int32_t FL_EN = DM_GW_FLASH_ENABLE;
const u_int32_t ADDR4 = DM_FOUR_BYTE_ADDR;
const u_int32_t RESET = DM_SW_RESET;
const u_int32_t MLOCK = DM_MLOCK;
const u_int32_t VSEC = DM_VSEC_SEM;
const u_int32_t GEN4 = DM_GEN4;
const u_int32_t REC1 = DM_RECOVERY_ID_PLUS_1;
const u_int32_t MMAP = DM_PREFERS_MMAP;
const u_int32_t GMPCR = DM_GMP_CR_ALWAYS;

const FlashFamily NONE = FLASH_FAMILY_NONE;
const FlashFamily GEN3 = FLASH_FAMILY_THIRD_GEN;
const FlashFamily TSR4 = FLASH_FAMILY_TESSARO4;
const FlashFamily KELV = FLASH_FAMILY_KELVANE;
const FlashFamily GEN5 = FLASH_FAMILY_FIFTH_GEN;

// Searched in order; the first matching row wins. The last row is what every
// lookup returns when nothing matches. Columns: the identity (revision ANY
// matches every revision); the DM_* bits; the flash library's family, default
// flash count, boot-address word and its shift, warm-reboot word and its bit, and
// the flash I/O port number; the hardware semaphore words (entries 0 and 1); the
// PCI device ids of the function and its virtual function, which are this
// project's own choice (the emulated adapters of the tests use them too).
// clang-format off
const device_model g_models[] = {
//    id                      hw id   rev   sw id name                ports class           flags                                                                  family flashes boot word shift warm word bit port semaphores          PCI ids
    {{DeviceTessaroIV,        0x1b3,  ANY,  -1,   "TessaroIV",        36,   DM_SWITCH},     FLASH | LOCKS | NO_ICMD | FL_EN | RESET | MLOCK,                       TSR4,  1,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceKelvane,          0x245,  ANY,  -1,   "Kelvane",          64,   DM_SWITCH},     FLASH | LOCKS | NO_ICMD | FL_EN | RESET | MLOCK | REC1 | GMPCR,        KELV,  2,      0xf0000,  8,    0,        0,  0,   {0,       0},       {0x7b01, 0}},
    {{DeviceArvexa2,          0x190,  0xb0, -1,   "Arvexa2",          2,    DM_HCA},        FLASH | LOCKS | NO_ICMD | FL_EN | MLOCK | GEN4 | REC1 | MMAP | GMPCR,  GEN3,  1,      0xf0000,  8,    0,        0,  2,   {0xf03bc, 0},       {0x7a01, 0x7a02}},
    {{DeviceArvexa3,          0x1f5,  ANY,  -1,   "Arvexa3",          2,    DM_HCA},        FLASH | LOCKS | NO_ICMD | FL_EN | CMDIF | MLOCK | GEN4 | REC1 | GMPCR, GEN3,  1,      0xf0000,  8,    0,        0,  2,   {0xf03bc, 0xf03a0}, {0x7a03, 0x7a04}},
    {{DeviceTolmera,          0x1ff,  ANY,  -1,   "Tolmera",          2,    DM_HCA},        FLASH | LOCKS | ICMD | VSEC | GMPCR,                                   GEN5,  1,      0xf0000,  8,    0,        0,  2,   {0xe27f8, 0},       {0x7a07, 0}},
    {{DeviceArvexa3Pro,       0x1f7,  ANY,  -1,   "Arvexa3Pro",       2,    DM_HCA},        FLASH | LOCKS | NO_ICMD | FL_EN | CMDIF | MLOCK | GEN4 | REC1 | GMPCR, GEN3,  1,      0xf0000,  8,    0,        0,  2,   {0xf03bc, 0xf03a0}, {0x7a05, 0x7a06}},
    {{DeviceHalvik,           0x247,  ANY,  -1,   "Halvik",           36,   DM_SWITCH},     FLASH | LOCKS | ICMD | RESET | MLOCK | GMPCR,                          GEN5,  2,      0xf0000,  8,    0,        0,  2,   {0xa24f8, 0},       {0x7b02, 0}},
    {{DeviceLumora,           0x249,  ANY,  -1,   "Lumora",           64,   DM_SWITCH},     FLASH | LOCKS | ICMD | MLOCK | GMPCR,                                  GEN5,  2,      0xf0000,  8,    0xf0204,  1,  2,   {0xa24f8, 0},       {0x7b04, 0}},
    {{DeviceArvexa4,          0x209,  ANY,  -1,   "Arvexa4",          2,    DM_HCA},        FLASH | LOCKS | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf0000,  8,    0xf0204,  1,  2,   {0xe250c, 0},       {0x7a10, 0x7a11}},
    {{DeviceArvexa4LX,        0x20b,  ANY,  -1,   "Arvexa4LX",        2,    DM_HCA},        FLASH | LOCKS | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf0000,  8,    0xf0204,  1,  2,   {0xe250c, 0},       {0x7a12, 0x7a13}},
    {{DeviceArvexa5,          0x20d,  ANY,  -1,   "Arvexa5",          2,    DM_HCA},        FLASH | LOCKS | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf00c0,  0,    0xf0204,  1,  2,   {0xe74e0, 0},       {0x7a14, 0x7a15}},
    {{DeviceArvexa6,          0x20f,  ANY,  -1,   "Arvexa6",          2,    DM_HCA},        FLASH | LOCKS | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   {0xe74e0, 0},       {0x7a16, 0x7a17}},
    {{DeviceArvexa6DX,        0x212,  ANY,  -1,   "Arvexa6DX",        2,    DM_HCA},        FLASH | LOCKS | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   {0xe74e0, 0},       {0x7a18, 0x7a19}},
    {{DeviceArvexa6LX,        0x216,  ANY,  -1,   "Arvexa6LX",        2,    DM_HCA},        FLASH | LOCKS | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   {0xe74e0, 0},       {0x7a1a, 0x7a1b}},
    {{DeviceOrrinth,          0x211,  ANY,  -1,   "Orrinth",          2,    DM_HCA},        FLASH | LOCKS | ICMD | MLOCK | VSEC,                                   GEN5,  1,      0xf00c0,  0,    0xf0204,  1,  2,   {0xe74e0, 0},       {0x7a1c, 0x7a1d}},
    {{DeviceOrrinth2,         0x214,  ANY,  -1,   "Orrinth2",         2,    DM_HCA},        FLASH | LOCKS | ICMD | ADDR4 | MLOCK | VSEC,                           GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   {0xe74e0, 0},       {0x7a1e, 0x7a1f}},
    {{DeviceFPGADralle,       0xfff,  ANY,  -1,   "FPGA_DRALLE",      2,    DM_HCA},        0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceHalvik2,          0x24b,  ANY,  -1,   "Halvik2",          36,   DM_SWITCH},     FLASH | LOCKS | ICMD | RESET | MLOCK | GMPCR,                          GEN5,  2,      0xf0000,  8,    0,        0,  2,   {0xa24f8, 0},       {0x7b03, 0}},
    {{DeviceCableQSFP,        0x0d,   0,    -1,   "CableQSFP",        -1,   DM_QSFP_CABLE}, 0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceCableQSFPaging,   0x11,   0xab, -1,   "CableQSFPaging",   -1,   DM_QSFP_CABLE}, 0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceCableSFP,         0x03,   1,    -1,   "CableSFP",         -1,   DM_SFP_CABLE},  0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceCableSFP51,       0x03,   1,    -1,   "CableSFP51",       -1,   DM_SFP_CABLE},  0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceCableSFP51Paging, 0x03,   1,    -1,   "CableSFP51Paging", -1,   DM_SFP_CABLE},  0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceLumora2,          0x24e,  ANY,  -1,   "Lumora2",          128,  DM_SWITCH},     FLASH | LOCKS | ICMD | ADDR4 | MLOCK,                                  GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   {0xa68f8, 0},       {0x7b05, 0}},
    {{DeviceDummy,            0x1,    ANY,  -1,   "DummyDevice",      2,    DM_HCA},        0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceZephal,           0x24d,  ANY,  -1,   "Zephal",           80,   DM_SWITCH},     FLASH | LOCKS | ICMD | ADDR4 | RESET | MLOCK,                          GEN5,  1,      0xf0080,  0,    0xf0204,  1,  2,   {0xa68f8, 0},       {0x7b07, 0}},
    {{DeviceOlvaine,          0x6e,   ANY,  -1,   "Olvaine",          -1,   DM_CABRELLO},   0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceDrumesk,          0x6b,   ANY,  -1,   "Drumesk",          -1,   DM_CABRELLO},   0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceKorrapin,         0x72,   ANY,  -1,   "Korrapin",         -1,   DM_CABRELLO},   0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
    {{DeviceSecureHost,       0xcafe, 0xd0, -1,   "Unknown Device",   -1,   DM_UNKNOWN},    FLASH | MLOCK,                                                         NONE,  1,      0,        0,    0,        0,  2,   {0,       0},       {0,      0}},
    {{DeviceLumora3,          0x250,  ANY,  0,    "Lumora3",          128,  DM_SWITCH},     FLASH | LOCKS | ICMD | ADDR4 | MLOCK,                                  GEN5,  1,      0xf0080,  0,    0xf0c28,  2,  2,   {0xa68f8, 0},       {0x7b06, 0}},
    {{DeviceUnknown,          0,      0,    0,    "Unknown Device",   -1,   DM_UNKNOWN},    0,                                                                     NONE,  0,      0,        0,    0,        0,  0,   {0,       0},       {0,      0}},
};
// clang-format on

const size_t kRows = sizeof(g_models) / sizeof(g_models[0]);
const device_model& kEndRow = g_models[kRows - 1];

}  // namespace

const device_model& dm_model_of(dm_dev_id_t id)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        if (m->info.dm_id == id) {
            return *m;
        }
    }
    return kEndRow;
}

const device_model& dm_model_of_hw(u_int32_t hw_dev_id, u_int32_t hw_rev)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        const device_info& r = m->info;
        if (r.hw_dev_id == hw_dev_id && (r.hw_rev_id == ANY || (u_int32_t)r.hw_rev_id == hw_rev)) {
            return *m;
        }
    }
    return kEndRow;
}

const device_model* dm_model_of_hw_any_rev(u_int32_t hw_dev_id, u_int32_t flags)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        if (m->info.hw_dev_id == hw_dev_id && (m->flags & flags) == flags) {
            return m;
        }
    }
    return nullptr;
}

const device_model* dm_models_begin()
{
    return g_models;
}

const device_model* dm_models_end()
{
    return &kEndRow;
}

bool dm_model_has(const device_model& model, u_int32_t flag)
{
    return (model.flags & flag) == flag;
}

u_int32_t dm_model_recovery_pci_id(const device_model& model, u_int32_t hw_dev_id)
{
    return hw_dev_id + (dm_model_has(model, DM_RECOVERY_ID_PLUS_1) ? 1 : 0);
}

bool dm_model_has_pci_id(const device_model& model, unsigned long pci_dev_id)
{
    return pci_dev_id != 0 && (pci_dev_id == model.pci_dev_ids[0] || pci_dev_id == model.pci_dev_ids[1]);
}

bool dm_is_family_pci_id(unsigned long pci_dev_id)
{
    for (const device_model* m = dm_models_begin(); m != dm_models_end(); ++m) {
        // Only a model with PCI functions of its own shows a recovery-mode function.
        if (m->pci_dev_ids[0] == 0) {
            continue;
        }
        if (dm_model_has_pci_id(*m, pci_dev_id) || pci_dev_id == dm_model_recovery_pci_id(*m, m->info.hw_dev_id)) {
            return true;
        }
    }
    return false;
}
