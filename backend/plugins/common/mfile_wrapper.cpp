/*
 * Ties a device handle to its identity and to the text of the last failure. Both constructors
 * identify the device through the same query, and validate() later judges the type that query
 * stored. A handle opened here is closed here, while a wrapped one is left to its opener; _clean
 * tells the two apart in the destructor.
 */
#include "backend/plugins/common/mfile_wrapper.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pelk/pelk_ul/pelk_lock.h"

MfileWrapper::MfileWrapper(const std::string& devUid, MType accessMask) : _devUid(devUid)
{
    // A name with a NUL in it is no device name; the text before the NUL must
    // not open another device than the one the request names.
    if (devUid.find('\0') != std::string::npos) {
        _lasterr = "Failed to open device :" + _devUid;
        errno = EINVAL;
        return;
    }
    _mf = mopen_adv(devUid.c_str(), accessMask);
    if (!_mf) {
        _lasterr = "Failed to open device :" + _devUid;
        return;
    }
    if (_fetchDevId() != 0) {
        // mclose may change errno, and the caller is to see the value the identification left.
        const int savedErrno = errno;
        mclose(_mf);
        _mf = nullptr;
        errno = savedErrno;
        return;
    }
    // Set only once identification succeeded; from here on the destructor closes the handle.
    _clean = true;
}

MfileWrapper::MfileWrapper(mfile* mf) : _mf(mf)
{
    // Without device information the identifier stays empty, also in later error texts.
    if (_mf->dinfo) {
        char buf[32];
        snprintf(buf, sizeof(buf), "%04x:%02x:%02x.%d", _mf->dinfo->pci.domain, _mf->dinfo->pci.bus,
                 _mf->dinfo->pci.dev, _mf->dinfo->pci.func % 10);
        _devUid = buf;
    }
    // The result is dropped: after a failure mf() stays set, and validate() refuses the device
    // because its type is DeviceUnknown.
    _fetchDevId();
}

MfileWrapper::~MfileWrapper()
{
    if (_clean && _mf) {
        mclose(_mf);
    }
}

int MfileWrapper::_fetchDevId()
{
    const int rc = dm_get_device_id(_mf, &_devType, &_devId, &_revId);
    if (rc == 0) {
        _devTypeStr = dm_dev_type2str(_devType);
    } else {
        _devType = DeviceUnknown;  // the outputs mean nothing after a failure
        // Needs the handle still open, so it runs before the constructor's mclose; a held lock
        // takes precedence over the general text.
        _lasterr = heldLockReason(_mf);
        if (_lasterr.empty()) {
            _lasterr = "Failed to get device data for: " + _devUid;
        }
    }
    return rc;
}

std::string MfileWrapper::heldLockReason(mfile* mf)
{
    char lockFile[PELK_LOCK_PATH_SIZE];
    if (!pelk_held_lock_file(mf, lockFile, sizeof(lockFile))) {
        return std::string();
    }
    return std::string("lock file is held by another process: ") + lockFile;
}

std::string MfileWrapper::openFailureReason(int err)
{
    const char* refusal = pelk_lock_refusal();
    // ENOLCK alone does not prove a refused lock file, so a recorded refusal is required too.
    if (err == ENOLCK && refusal[0] != '\0') {
        return refusal;
    }
    return strerror(err);
}

std::string MfileWrapper::lockRefusal()
{
    return pelk_lock_refusal();
}

int MfileWrapper::validate() const
{
    switch (_devType) {
        case DeviceArvexa4:
        case DeviceArvexa4LX:
        case DeviceArvexa5:
        case DeviceArvexa6:
        case DeviceOrrinth:
        case DeviceArvexa6DX:
        case DeviceArvexa6LX: return 0;
        default: _lasterr = "Unsupported device (" + _devUid + "): " + _devTypeStr; return 1;
    }
}
