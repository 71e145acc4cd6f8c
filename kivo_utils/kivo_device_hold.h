// Device semaphores held by the process.
//
// Every place that takes a device-side semaphore or resource lock brackets the
// span from the take attempt to the release with these calls. The host counts
// the spans process-wide, so that a termination it must carry out at once still
// waits until no thread of the process holds a device semaphore, and then ends
// the process right after the last release. Outside the host (no host counter
// in the process) the calls do nothing.
#ifndef VANTREL_KIVO_DEVICE_HOLD_H
#define VANTREL_KIVO_DEVICE_HOLD_H

// Before the first access that may take a semaphore. Does not return when the
// process is ending: the semaphore is then never taken.
void kivo_device_hold_begin(void);
// After the release, or after an attempt that did not take the semaphore.
void kivo_device_hold_end(void);

#endif
