#include "kivo_utils/kivo_device_hold.h"

#include "kivo_utils/kivo_host_hooks.h"

namespace {

// Static TLS: read by the signal deferral's checkpoint, and the library may be
// loaded by dlopen.
__thread __attribute__((tls_model("initial-exec"))) int t_depth;

kivo_host_device_hold_fn host_counter()
{
    static const kivo_host_device_hold_fn fn =
        reinterpret_cast<kivo_host_device_hold_fn>(kivo_host_hook(KIVO_HOST_DEVICE_HOLD_SYMBOL));
    return fn;
}

}  // namespace

void kivo_device_hold_begin(void)
{
    // The host hears of the outermost hold only: a nested take is never refused.
    if (t_depth == 0) {
        if (kivo_host_device_hold_fn fn = host_counter())
            fn(1);
    }
    ++t_depth;
}

void kivo_device_hold_end(void)
{
    if (t_depth == 0)
        return;
    if (--t_depth == 0) {
        if (kivo_host_device_hold_fn fn = host_counter())
            fn(-1);
    }
}

int kivo_device_hold_depth(void)
{
    return t_depth;
}
