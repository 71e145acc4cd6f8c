/*
 * Turns a handle into a text key and returns the one mutex kept for that key, creating it on first
 * use.
 */
#include "pelk/pelk_ul/fw_device_lock.h"

#include <stdio.h>

#include <map>
#include <memory>
#include <string>

namespace {

std::string device_key(const mfile* mf)
{
    if (mf->dinfo) {
        char key[32];
        snprintf(key, sizeof(key), "%04x:%02x:%02x.%x", mf->dinfo->pci.domain, mf->dinfo->pci.bus, mf->dinfo->pci.dev,
                 mf->dinfo->pci.func);
        return key;
    }
    return mf->dev_name ? mf->dev_name : "";
}

}  // namespace

std::mutex& fw_device_mutex(const mfile* mf)
{
    static std::mutex map_guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;  // one per device, kept for the process
    std::lock_guard<std::mutex> guard(map_guard);
    // Entries are never erased and the mutex lives on the heap, so the returned reference outlives
    // map_guard's lock.
    std::unique_ptr<std::mutex>& slot = locks[device_key(mf)];
    if (!slot) {
        slot.reset(new std::mutex);
    }
    return *slot;
}
