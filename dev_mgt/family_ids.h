// PCI identities of the adapter family, shared by the device access library and
// the emulated adapter used in tests. Plain data, nothing else.
//
// The values below are this project's own choice: the family's vendor id and the
// PCI device ids are not fixed anywhere else, so the product and its emulator
// agree on them through this one header.
#ifndef VANTREL_DEV_MGT_FAMILY_IDS_H
#define VANTREL_DEV_MGT_FAMILY_IDS_H

#include <stdint.h>

// PCI vendor id of the family (project-chosen value).
static const uint16_t FAMILY_PCI_VENDOR_ID = 0x1f3c;

// PCI device ids of functions in normal operation; ends with -1 (project-chosen values).
static const int64_t supported_dev_ids[] = {0x7a01, 0x7a02,  // Arvexa2 (earlier generation, prefers memory mapping)
                                            0x7a03, 0x7a04,  // Arvexa3 function, virtual function
                                            0x7a05, 0x7a06,  // Arvexa3Pro
                                            0x7a07,          // Tolmera
                                            0x7a10, 0x7a11,  // Arvexa4
                                            0x7a12, 0x7a13,  // Arvexa4LX
                                            0x7a14, 0x7a15,  // Arvexa5
                                            0x7a16, 0x7a17,  // Arvexa6
                                            0x7a18, 0x7a19,  // Arvexa6DX
                                            0x7a1a, 0x7a1b,  // Arvexa6LX
                                            0x7a1c, 0x7a1d,  // Orrinth
                                            0x7a1e, 0x7a1f,  // Orrinth2
                                            0x7b01,          // Kelvane
                                            0x7b02,          // Halvik
                                            0x7b03,          // Halvik2
                                            0x7b04,          // Lumora
                                            0x7b05,          // Lumora2
                                            0x7b06,          // Lumora3
                                            0x7b07,          // Zephal
                                            -1};

// PCI device ids shown in recovery ("livefish") mode; ends with -1. Recovery mode
// shows the hardware id as PCI device id (hardware id + 1 on the 4th-generation
// adapters and Kelvane), so these follow the device table's hardware ids.
static const int64_t live_fish_id_database[] = {
    0x191, 0x1f6, 0x1f8, 0x1ff,                // Arvexa2, Arvexa3, Arvexa3Pro, Tolmera
    0x209, 0x20b, 0x20d, 0x20f, 0x212, 0x216,  // Arvexa4 .. Arvexa6LX
    0x211, 0x214,                              // Orrinth, Orrinth2
    0x246, 0x247, 0x24b, 0x249, 0x24e, 0x250,  // Kelvane, Halvik, Halvik2, Lumora, Lumora2, Lumora3
    0x24d,                                     // Zephal
    -1};

// The two PCI device ids (earlier adapter generation) for which an address name
// prefers the memory mapping over the configuration gateway (project-chosen values).
static const uint16_t mmap_preferred_dev_ids[2] = {0x7a01, 0x7a02};

#endif
