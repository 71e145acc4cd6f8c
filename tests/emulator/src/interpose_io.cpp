// Descriptor-based entry points: read, write, their positioned forms, ioctl,
// mmap, munmap and close.
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "tests/emulator/src/adapter.h"
#include "tests/emulator/src/emulator.h"
#include "tests/emulator/src/interpose.h"
#include "tests/emulator/src/real_libc.h"

namespace vemu {
namespace {

// Routes calls on emulated descriptors to an adapter's model and lets calls on other descriptors
// fall through to libc. The read, write, ioctl, mmap and close entry points look the descriptor up
// with fd_lookup, and a null result means the real call runs. Config nodes end in config_read and
// config_write, while text and directory nodes use the real read and write calls. mmap turns the
// caller's offset into one within a BAR and maps the shared state object there. The 64-bit and
// _chk variants forward to the plain forms, so routing is decided in one place.
constexpr unsigned long kMapAsMemory = 0x50434902;  // PCI map-as-memory request on /proc/bus/pci files
constexpr unsigned long kMapAsIo = 0x50434901;

ssize_t fail(int e)
{
    errno = e;
    return -1;
}

// Dereferences e, so callers test it for null first. Only the read and write families ask this; on
// the same nodes ioctl gives ENOTTY and mmap gives ENODEV.
bool passthrough(const EmuFdRef& e)
{
    return e->kind == NodeKind::Text || e->kind == NodeKind::Dir;
}

}  // namespace

// The access right is tested before the kind, so a DevMem descriptor that is not readable gives
// EBADF rather than EPERM.
ssize_t emu_pread(EmuFd* e, void* buf, size_t n, off_t off)
{
    if (!e->readable)
        return fail(EBADF);
    switch (e->kind) {
        case NodeKind::Config: return e->adapter->config_read(buf, n, off);
        case NodeKind::DevMem: return fail(EPERM);
        default: return fail(EINVAL);
    }
}

ssize_t emu_pwrite(EmuFd* e, const void* buf, size_t n, off_t off)
{
    if (!e->writable)
        return fail(EBADF);
    switch (e->kind) {
        case NodeKind::Config: return e->adapter->config_write(buf, n, off);
        case NodeKind::DevMem: return fail(EPERM);
        default: return fail(EINVAL);
    }
}

// The position lives in the kernel's open file, not in EmuFd, so duplicated descriptors share it.
// It moves by what was transferred: a read of 4 bytes at 0x40 leaves it at 0x44, while 0 or -1
// leaves it where it was.
ssize_t emu_read(EmuFd* e, int fd, void* buf, size_t n)
{
    const off_t pos = real::lseek(fd, 0, SEEK_CUR);
    ssize_t r = emu_pread(e, buf, n, pos);
    if (r > 0)
        real::lseek(fd, pos + r, SEEK_SET);
    return r;
}

ssize_t emu_write(EmuFd* e, int fd, const void* buf, size_t n)
{
    const off_t pos = real::lseek(fd, 0, SEEK_CUR);
    ssize_t r = emu_pwrite(e, buf, n, pos);
    if (r > 0)
        real::lseek(fd, pos + r, SEEK_SET);
    return r;
}

// The record goes before the descriptor. Once the number is closed, another thread's open may be
// given it, and a late fd_forget would then drop the new descriptor's record.
int emu_close(int fd)
{
    fd_forget(fd);
    return real::close(fd);
}

}  // namespace vemu

using namespace vemu;

VEMU_EXPORT ssize_t read(int fd, void* buf, size_t n)
{
    EmuFdRef e = fd_lookup(fd);
    return e && !passthrough(e) ? emu_read(e.get(), fd, buf, n) : real::read(fd, buf, n);
}

// Callers built with _FORTIFY_SOURCE may reach this instead of read, so without it their reads
// would bypass the emulator.
VEMU_EXPORT ssize_t __read_chk(int fd, void* buf, size_t n, size_t)
{
    return read(fd, buf, n);
}

VEMU_EXPORT ssize_t write(int fd, const void* buf, size_t n)
{
    EmuFdRef e = fd_lookup(fd);
    return e && !passthrough(e) ? emu_write(e.get(), fd, buf, n) : real::write(fd, buf, n);
}

VEMU_EXPORT ssize_t pread(int fd, void* buf, size_t n, off_t off)
{
    EmuFdRef e = fd_lookup(fd);
    return e && !passthrough(e) ? emu_pread(e.get(), buf, n, off) : real::pread(fd, buf, n, off);
}

VEMU_EXPORT ssize_t pread64(int fd, void* buf, size_t n, off64_t off)
{
    return pread(fd, buf, n, off_t(off));
}
VEMU_EXPORT ssize_t __pread_chk(int fd, void* buf, size_t n, off_t off, size_t)
{
    return pread(fd, buf, n, off);
}
VEMU_EXPORT ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t off, size_t)
{
    return pread(fd, buf, n, off_t(off));
}

VEMU_EXPORT ssize_t pwrite(int fd, const void* buf, size_t n, off_t off)
{
    EmuFdRef e = fd_lookup(fd);
    return e && !passthrough(e) ? emu_pwrite(e.get(), buf, n, off) : real::pwrite(fd, buf, n, off);
}

VEMU_EXPORT ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off)
{
    return pwrite(fd, buf, n, off_t(off));
}

VEMU_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    EmuFdRef e = fd_lookup(fd);
    if (!e)
        return real::ioctl(fd, request, arg);
    if (e->kind == NodeKind::DriverCr || e->kind == NodeKind::DriverConf) {
        // driver_request gives 0 or an errno value, which fail turns into the usual -1 with errno
        // set.
        int err = e->adapter->driver_request(e->kind == NodeKind::DriverCr, request, arg);
        return err ? int(fail(err)) : 0;
    }
    // The choice is kept in the descriptor's record for mmap to read later, so map-as-memory has
    // to be requested before mapping. A later map-as-I/O request on the same descriptor turns it
    // off again.
    if (e->kind == NodeKind::Config && e->proc && (request == kMapAsMemory || request == kMapAsIo)) {
        e->map_as_memory = request == kMapAsMemory;
        return 0;
    }
    return int(fail(ENOTTY));
}

VEMU_EXPORT void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off)
{
    EmuFdRef e = fd_lookup(fd);
    if (!e)
        return real::mmap(addr, len, prot, flags, fd, off);
    Adapter* a = e->adapter;
    uint64_t window_off = 0;  // offset into the BAR
    // Resource0 offsets already count from the start of the BAR. The other two kinds pass a bus
    // address: with bar_start 0xf0000000, an offset of 0xf0001000 gives window_off 0x1000.
    switch (e->kind) {
        case NodeKind::Resource0: window_off = uint64_t(off); break;
        case NodeKind::Config:
            if (!e->proc || !e->map_as_memory)
                return (errno = e->proc ? EINVAL : ENODEV), MAP_FAILED;
            if (uint64_t(off) < a->cfg().bar_start)
                return (errno = EINVAL), MAP_FAILED;
            window_off = uint64_t(off) - a->cfg().bar_start;
            break;
        case NodeKind::DevMem: {
            // Only emulated BARs exist behind the emulated /dev/mem.
            for (const auto& x : Emulator::get().adapters()) {
                const auto& c = x->cfg();
                if (uint64_t(off) >= c.bar_start && uint64_t(off) < c.bar_start + c.bar_size) {
                    a = x.get();
                    window_off = uint64_t(off) - c.bar_start;
                }
            }
            // Reached with a null only when the record named no adapter and no BAR held the
            // address.
            if (!a)
                return (errno = EPERM), MAP_FAILED;
            break;
        }
        default: return (errno = ENODEV), MAP_FAILED;
    }
    const AdapterConfig& c = a->cfg();
    // window_off is compared with bar_size before the subtraction, which would otherwise wrap.
    // With a BAR of 0x100000 bytes and window_off 0xff000, a len of 0x1000 passes and 0x1001
    // fails.
    if (off < 0 || (window_off & 4095) || len == 0 || window_off > c.bar_size || len > c.bar_size - window_off)
        return (errno = EINVAL), MAP_FAILED;
    uint64_t state_off = a->region().window_off + window_off;
    // An unusable window shows the dead area instead, which is only kWindowBytes long whatever the
    // BAR size, hence the tighter bound. The sum cannot overflow, as both terms were just held
    // within bar_size.
    if (c.window != WindowState::Ok) {
        if (window_off + len > kWindowBytes)
            return (errno = EINVAL), MAP_FAILED;
        state_off = a->region().dead_off + window_off;
    }
    void* p = real::mmap(addr, len, prot, flags, a->state_fd(), off_t(state_off));
    // Trapping is narrower than watching: a mapping that starts at or beyond kWindowBytes is
    // watched but not trapped.
    if (p != MAP_FAILED && c.window == WindowState::Ok) {
        watch_window(a);
        if (window_off < kWindowBytes)
            trap_window(a, p, len, window_off);
    }
    return p;
}

VEMU_EXPORT int munmap(void* addr, size_t len)
{
    // Done while the range is still mapped, since after the real munmap another thread's mmap may
    // receive the same addresses.
    untrap_window(addr, len);
    return real::munmap(addr, len);
}

VEMU_EXPORT void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t off)
{
    return mmap(addr, len, prot, flags, fd, off_t(off));
}

VEMU_EXPORT int close(int fd)
{
    if (fd_lookup(fd))
        return emu_close(fd);
    return real::close(fd);
}
