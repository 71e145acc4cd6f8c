#include "kivo_utils/kivo_device_hold.h"

#include "kivo_utils/kivo_host_hooks.h"

namespace {

kivo_host_device_hold_fn host_counter() {
    static const kivo_host_device_hold_fn fn =
        reinterpret_cast<kivo_host_device_hold_fn>(kivo_host_hook(KIVO_HOST_DEVICE_HOLD_SYMBOL));
    return fn;
}

}  // namespace

void kivo_device_hold_begin(void) {
    if (kivo_host_device_hold_fn fn = host_counter()) fn(1);
}

void kivo_device_hold_end(void) {
    if (kivo_host_device_hold_fn fn = host_counter()) fn(-1);
}
