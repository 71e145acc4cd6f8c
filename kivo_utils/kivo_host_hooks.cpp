/*
 * Finds optional host functions through the dynamic linker and passes log lines to one of them.
 */
#include "kivo_utils/kivo_host_hooks.h"

#include <dlfcn.h>

void* kivo_host_hook(const char* symbol)
{
    return dlsym(RTLD_DEFAULT, symbol);
}

void kivo_host_log_line(const char* line)
{
    // Looked up on the first call only, so a null result is kept too.
    static const kivo_host_log_line_fn fn =
        reinterpret_cast<kivo_host_log_line_fn>(kivo_host_hook(KIVO_HOST_LOG_LINE_SYMBOL));
    if (fn)
        fn(line);
}
