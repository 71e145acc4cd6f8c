// Device holds of the calling thread.
//
// A hold spans the time a thread may own a device-side resource: a gateway or
// ICMD semaphore, a resource lock, a lease, the flash lock. Each resource has
// one take function and one release function, and those are the only places
// that call kivo_device_hold_begin (before the take attempt) and
// kivo_device_hold_end (after the release, or after an attempt that took
// nothing); C++ code holds a kivo::DeviceHold instead.
//
// Holds nest: every thread keeps its own depth. The host sees only a thread's
// outermost hold, so it knows how many threads hold something. Once the
// process is ending, only an outermost take is refused (it never returns: the
// thread owns nothing and waits for the end); a thread that already holds
// something takes what it needs to finish and release, and the process ends
// right after the last outermost hold of the process ends. Outside the host
// (no host counter in the process) the depth is kept all the same.
#ifndef VANTREL_KIVO_DEVICE_HOLD_H
#define VANTREL_KIVO_DEVICE_HOLD_H

#ifdef __cplusplus
extern "C" {
#endif

// Before the first access that may take a resource. Does not return when the
// process is ending and the calling thread holds nothing.
void kivo_device_hold_begin(void);
// Ends the innermost hold of the calling thread (nothing when it holds none).
void kivo_device_hold_end(void);
// Holds open on the calling thread; 0 where it owns no device resource.
int kivo_device_hold_depth(void);

#ifdef __cplusplus
}

namespace kivo {

// One hold for the lifetime of the object.
class DeviceHold {
public:
    DeviceHold() { kivo_device_hold_begin(); }
    ~DeviceHold() { kivo_device_hold_end(); }
    DeviceHold(const DeviceHold&) = delete;
    DeviceHold& operator=(const DeviceHold&) = delete;
};

}  // namespace kivo
#endif

#endif
