// In-process lock per device for firmware mailbox commands. Handles of one process
// share the process-id semaphore value, so two threads with handles on the same device
// would both "hold" the device semaphore; this lock keeps their commands apart.
#ifndef PELK_PELK_UL_FW_DEVICE_LOCK_H
#define PELK_PELK_UL_FW_DEVICE_LOCK_H

#include <mutex>

#include "pelk/pelk_ul/pelk.h"

// The mutex of the device behind the handle (by PCI address when known, else by name).
std::mutex& fw_device_mutex(const mfile* mf);

#endif
