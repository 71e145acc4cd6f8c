// PCI vendor of the adapter family, shared by the device access library and the
// emulated adapter used in tests. Plain data, nothing else. Each model's own PCI
// device ids are in its row of dev_mgt/device_models.h.
//
// The value is this project's own choice: the family's vendor id is not fixed
// anywhere else, so the product and its emulator agree on it through this header.
#ifndef VANTREL_DEV_MGT_FAMILY_IDS_H
#define VANTREL_DEV_MGT_FAMILY_IDS_H

#include <stdint.h>

// PCI vendor id of the family (project-chosen value).
static const uint16_t FAMILY_PCI_VENDOR_ID = 0x1f3c;

#endif
