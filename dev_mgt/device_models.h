// The device models of the family as plain data: one row per model holds its
// identity (hardware id, revision, name, ports, class) and what every library
// below needs to know of it (flash access, resource locks, firmware mailboxes,
// PCI device ids). Adding a model is adding one row. Nothing here touches a
// device, so the device-access libraries all read it without linking each other.
#ifndef VANTREL_DEV_MGT_DEVICE_MODELS_H
#define VANTREL_DEV_MGT_DEVICE_MODELS_H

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
    DM_LOCKS_LISTED = 1u << 1,         // the resource-lock library knows the model (its semaphore columns hold)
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
    // Resource locks (with DM_LOCKS_LISTED): hardware semaphore words, 0 none.
    u_int32_t hw_sem_addr[2];
    // PCI device ids of the function and its virtual function in normal operation, 0 none.
    u_int16_t pci_dev_ids[2];
};

// The row of the identity, else the end row (identity DeviceUnknown).
const device_model& dm_model_of(dm_dev_id_t id);
// The first row whose hardware id and revision match, else the end row.
const device_model& dm_model_of_hw(u_int32_t hw_dev_id, u_int32_t hw_rev);
// The first row of the hardware id, whatever its revision, that has every bit of
// `flags`; null for none.
const device_model* dm_model_of_hw_any_rev(u_int32_t hw_dev_id, u_int32_t flags);
// The rows before the end row, in search order.
const device_model* dm_models_begin();
const device_model* dm_models_end();
bool dm_model_has(const device_model& model, u_int32_t flag);
// PCI device id a function of the model with that hardware id shows in recovery
// ("livefish") mode.
u_int32_t dm_model_recovery_pci_id(const device_model& model, u_int32_t hw_dev_id);
// One of the model's PCI device ids in normal operation.
bool dm_model_has_pci_id(const device_model& model, unsigned long pci_dev_id);
// A PCI device id some model shows, in normal operation or in recovery mode.
bool dm_is_family_pci_id(unsigned long pci_dev_id);

#endif
