// Opens a device by its identifier (or wraps a handle someone else opened), reads
// which device it is, and refuses every device the plugin does not accept.
#pragma once

#include <string>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk.h"

class MfileWrapper {
public:
    // Opens the device; mf() is null when the open or the identification failed,
    // with the reason in lasterr() and errno as the open left it.
    MfileWrapper(const std::string& devUid, MType accessMask);
    // Wraps a handle that stays its opener's; mf must not be null.
    explicit MfileWrapper(mfile* mf);
    virtual ~MfileWrapper();
    MfileWrapper(const MfileWrapper&) = delete;
    MfileWrapper& operator=(const MfileWrapper&) = delete;

    // 0 for one of the seven accepted adapter types; 1 otherwise, with lasterr() set.
    int validate() const;

    mfile* mf() const { return _mf; }
    dm_dev_id_t getDevId() const { return _devType; }
    const std::string& getDeviceType() const { return _devTypeStr; }
    const std::string& getDeviceUid() const { return _devUid; }
    const std::string& lasterr() const { return _lasterr; }

    // While another process keeps one of the device's lock files taken, every
    // access under it fails, whatever the failure then looks like: the reason
    // to give is "lock file is held by another process: <path>". Empty when no
    // lock file of the handle is held, or for a null handle.
    static std::string heldLockReason(mfile* mf);

    // Why an open failed that left `err` in errno, on the thread that made it:
    // for a refused lock file what is wrong with which path and what to do,
    // otherwise the system's text for `err`.
    static std::string openFailureReason(int err);

    // For a layer that opens the device itself and says only that it failed
    // (the flash layer): the refusal of a lock file met by the last open of
    // this thread, or empty when that open met none.
    static std::string lockRefusal();

private:
    int _fetchDevId();

    mfile* _mf = nullptr;
    bool _clean = false;
    std::string _devUid;
    mutable std::string _lasterr;
    u_int32_t _devId = 0;
    u_int32_t _revId = 0;
    dm_dev_id_t _devType = DeviceUnknown;
    std::string _devTypeStr;
};
