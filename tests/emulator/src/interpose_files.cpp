// Path-based entry points: open, fopen, stat, access, readlink, directories.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "tests/emulator/src/adapter.h"
#include "tests/emulator/src/interpose.h"
#include "tests/emulator/src/real_libc.h"
#include "tests/emulator/src/vfs.h"

namespace vemu {
namespace {

// Emulated path of (dirfd, path): false when the pair is not emulated.
bool emulated_at(int dirfd, const char* path, std::string& norm, bool& refused)
{
    refused = false;
    if (!path)
        return false;
    // An absolute path ignores dirfd, as openat does.
    if (path[0] == '/')
        return emulated_path(path, norm, refused);
    // Paths relative to the working directory are left to the C library.
    if (dirfd == AT_FDCWD)
        return false;
    EmuFdRef e = fd_lookup(dirfd);
    if (!e || e->kind != NodeKind::Dir)
        return false;
    // The stored path of the emulated directory is the base: a descriptor for /a/b and the path
    // c/d give /a/b/c/d, which then goes through the same test as an absolute path.
    std::string full = e->path + "/" + path;
    return emulated_path(full.c_str(), norm, refused);
}

// Returns a real descriptor, or -1 with errno set by the system call.
int memfd(const char* name, bool cloexec)
{
    return int(::syscall(SYS_memfd_create, name, cloexec ? MFD_CLOEXEC : 0u));
}

// Mixes the path bytes into a 64-bit hash that wraps on overflow, so the same path gives the same
// inode number in any process. The final "| 1" keeps the result from being 0.
uint64_t inode_of(const std::string& path)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path)
        h = (h ^ c) * 1099511628211ull;
    return h | 1;
}

// Everything not set below stays zero, including owner and group. The times are those of the call,
// so two calls on an unchanged node can differ.
void fill_stat(const Node& n, const std::string& path, struct stat* st)
{
    std::memset(st, 0, sizeof *st);
    st->st_dev = makedev(0, 22);
    st->st_ino = ino_t(inode_of(path));
    st->st_nlink = 1;
    st->st_blksize = 4096;
    timespec now{};
    real::clock_gettime(CLOCK_REALTIME, &now);
    st->st_atim = st->st_mtim = st->st_ctim = now;
    switch (n.kind) {
        case NodeKind::Dir:
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            break;
        case NodeKind::Link:
            st->st_mode = S_IFLNK | 0777;
            // The size of a link is the length of its target text, as lstat reports it.
            st->st_size = off_t(n.text.size());
            break;
        case NodeKind::Text:
            st->st_mode = S_IFREG | (n.unreadable ? 0200 : 0444);
            st->st_size = off_t(n.text.size());
            break;
        case NodeKind::Config:
            st->st_mode = S_IFREG | 0644;
            st->st_size = kConfigBytes;
            break;
        case NodeKind::Resource0:
            st->st_mode = S_IFREG | 0600;
            // This kind needs n.adapter to be set, which is why stat_fd copies the adapter into
            // its fallback node.
            st->st_size = off_t(n.adapter->cfg().bar_size);
            break;
        case NodeKind::DevMem:
            st->st_mode = S_IFCHR | 0640;
            st->st_rdev = makedev(1, 1);
            break;
        case NodeKind::DriverCr:
            st->st_mode = S_IFCHR | 0600;
            st->st_rdev = makedev(240, 0);
            break;
        case NodeKind::DriverConf:
            st->st_mode = S_IFCHR | 0600;
            st->st_rdev = makedev(240, 1);
            break;
        case NodeKind::Missing: break;
    }
    // Rounds up to 512-byte blocks: a size of 0 gives 0, 1 gives 1 and 4096 gives 8.
    st->st_blocks = (st->st_size + 511) / 512;
}

// Sets errno and yields -1, so an error path can be a single return statement.
int fail(int e)
{
    errno = e;
    return -1;
}

// When handled comes back false nothing was done, the return value means nothing, and the caller
// must ask the C library. When it is true, the result and errno are final, failures included.
int stat_path(int dirfd, const char* path, struct stat* st, bool follow, bool& handled)
{
    std::string norm;
    bool refused;
    handled = emulated_at(dirfd, path, norm, refused);
    if (!handled)
        return 0;
    // A refused path is answered as absent and is not passed on to the real file system.
    if (refused)
        return fail(ENOENT);
    const size_t len = std::strlen(path);
    if (len && path[len - 1] == '/')
        follow = true;  // a trailing slash names the directory behind a link
    Node n = resolve(norm, follow);
    if (n.kind == NodeKind::Missing)
        return fail(ENOENT);
    fill_stat(n, norm, st);
    return 0;
}

int stat_fd(int fd, struct stat* st, bool& handled)
{
    EmuFdRef e = fd_lookup(fd);
    handled = e != nullptr;
    if (!handled)
        return 0;
    // Resolves the stored path afresh, so the size is that of the node now, not at open. The inode
    // also comes from this path, so it agrees with stat on the same normalised path.
    Node n = resolve(e->path, true);
    if (n.kind == NodeKind::Missing) {  // cannot vanish, but stay safe
        n.kind = e->kind;
        n.adapter = e->adapter;
    }
    fill_stat(n, e->path, st);
    return 0;
}

ssize_t readlink_at(int dirfd, const char* path, char* buf, size_t len, bool& handled)
{
    std::string norm;
    bool refused;
    handled = emulated_at(dirfd, path, norm, refused);
    if (!handled)
        return 0;
    if (refused)
        return fail(ENOENT);
    // The link itself is wanted here, so the last component is not followed.
    Node n = resolve(norm, false);
    if (n.kind == NodeKind::Missing)
        return fail(ENOENT);
    if (n.kind != NodeKind::Link)
        return fail(EINVAL);
    // As with the system call, a long target is cut and no terminating zero is added: a 12-byte
    // target with len 8 stores 8 bytes and returns 8.
    const size_t k = n.text.size() < len ? n.text.size() : len;
    std::memcpy(buf, n.text.data(), k);
    return ssize_t(k);
}

int access_at(int dirfd, const char* path, bool& handled)
{
    std::string norm;
    bool refused;
    handled = emulated_at(dirfd, path, norm, refused);
    if (!handled)
        return 0;
    if (refused)
        return fail(ENOENT);
    // Existence decides the answer. Links are followed, so a link whose target is missing gives
    // ENOENT.
    return resolve(norm, true).kind == NodeKind::Missing ? fail(ENOENT) : 0;
}

// Directories.
struct FakeDir {
    // A copy taken when the stream was opened, so later changes to the node do not disturb a walk
    // in progress.
    std::vector<DirEntry> entries;
    size_t pos = 0;
    // Owned by the stream: closedir closes it, and dirfd lends it out.
    int fd = -1;
    // Reused by each read, so an entry returned earlier from this stream is overwritten by the
    // next one.
    struct dirent64 ent;
};

// Guards g_dirs. The contents of a FakeDir are not covered by it.
std::mutex g_dirs_mutex;
// Allocated and never freed, so directory calls made while static destructors run still find a
// valid set.
std::unordered_set<void*>* g_dirs = new std::unordered_set<void*>();
// Lets directory calls skip the lock while no emulated directory is open. It must change together
// with g_dirs.
std::atomic<int> g_dir_count{0};

// Tells the two sorts of DIR* apart by address alone. An unknown pointer is not dereferenced,
// because it belongs to the C library and has a different layout.
FakeDir* fake_dir(DIR* d)
{
    if (g_dir_count.load(std::memory_order_relaxed) == 0 || !d)
        return nullptr;
    std::lock_guard<std::mutex> l(g_dirs_mutex);
    return g_dirs->count(d) ? reinterpret_cast<FakeDir*>(d) : nullptr;
}

// Takes over fd. The returned DIR* is really a FakeDir, so a function that receives it must pass
// it through fake_dir before handing anything to the C library.
DIR* open_fake_dir(int fd, const Node& n)
{
    auto* f = new FakeDir();
    f->entries = n.entries;
    f->fd = fd;
    std::lock_guard<std::mutex> l(g_dirs_mutex);
    g_dirs->insert(f);
    g_dir_count.fetch_add(1);
    return reinterpret_cast<DIR*>(f);
}

struct dirent64* next_entry(FakeDir* f)
{
    if (f->pos >= f->entries.size())
        return nullptr;
    const DirEntry& e = f->entries[f->pos++];
    std::memset(&f->ent, 0, sizeof f->ent);
    f->ent.d_ino = inode_of(e.name);
    // The position after this entry: the first entry reports 1, the second 2.
    f->ent.d_off = off64_t(f->pos);
    f->ent.d_reclen = sizeof f->ent;
    f->ent.d_type = e.type;
    // Bounded by d_name, so an overlong name is cut and still ends in a zero.
    std::snprintf(f->ent.d_name, sizeof f->ent.d_name, "%s", e.name.c_str());
    return &f->ent;
}

FILE* open_stream(const char* path, const char* mode, bool& handled);

}  // namespace

// The tests run from the path to the node to the access mode, and the first that fails decides
// errno. The memfd is created after them, so a refused open costs no descriptor. From then on each
// failure path must close it.
int emu_open(int dirfd, const char* path, int flags)
{
    std::string norm;
    bool refused;
    if (!emulated_at(dirfd, path, norm, refused))
        return kNotEmulated;
    if (refused)
        return fail(ENOENT);
    const bool nofollow = flags & O_NOFOLLOW;
    Node n = resolve(norm, !nofollow);
    // No file can be created in the emulated tree, so O_CREAT on a missing path is a permission
    // error instead of "not found".
    if (n.kind == NodeKind::Missing)
        return fail((flags & O_CREAT) ? EACCES : ENOENT);
    // Reached for O_NOFOLLOW on a link, where the system call also answers ELOOP.
    if (n.kind == NodeKind::Link)
        return fail(ELOOP);
    // The node exists at this point, so an exclusive create must fail. O_CREAT without O_EXCL
    // simply opens it.
    if ((flags & O_CREAT) && (flags & O_EXCL))
        return fail(EEXIST);
    const int acc = flags & O_ACCMODE;
    const bool writable = acc == O_WRONLY || acc == O_RDWR;
    if (n.kind == NodeKind::Dir && writable)
        return fail(EISDIR);
    if ((flags & O_DIRECTORY) && n.kind != NodeKind::Dir)
        return fail(ENOTDIR);
    // Text nodes are read-only, and those marked unreadable refuse reading as well.
    if (n.kind == NodeKind::Text && (writable || n.unreadable))
        return fail(EACCES);
    const int fd = memfd("vantrel_emulated", flags & O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (n.kind == NodeKind::Text) {
        // Copies the text into the memfd, carrying on after short writes. The rewind below is
        // needed because writing leaves the offset at the end, where the first read would find
        // nothing.
        size_t done = 0;
        while (done < n.text.size()) {
            ssize_t k = real::write(fd, n.text.data() + done, n.text.size() - done);
            if (k <= 0) {
                real::close(fd);
                return fail(EIO);
            }
            done += size_t(k);
        }
        real::lseek(fd, 0, SEEK_SET);
    } else if (n.kind == NodeKind::Config) {
        // Gives the memfd the length of the configuration space, so a seek relative to the end
        // lands correctly. The bytes in it are zeros, not the adapter's registers.
        if (::ftruncate(fd, kConfigBytes) != 0) {
            real::close(fd);
            return -1;
        }
    }
    // One block for the entry and its reference counts, on cache lines of its own.
    EmuFdRef e = std::make_shared<EmuFd>();
    e->kind = n.kind;
    e->adapter = n.adapter;
    e->path = norm;
    e->proc = n.proc;
    // O_RDONLY and O_RDWR both count as readable. Together with writable this records the access
    // mode, which the memfd itself does not carry.
    e->readable = acc != O_WRONLY;
    e->writable = writable;
    // Fails when the number is kMaxEmuFd or above. Such a descriptor could not be recognised
    // later, so it is closed and reported as too many open files.
    if (!fd_register(fd, std::move(e))) {
        real::close(fd);
        return fail(EMFILE);
    }
    return fd;
}

namespace {

// The cookie is the descriptor number itself, stored in the pointer, so there is nothing to free.
// The looked-up reference keeps the entry alive during the read.
ssize_t cookie_read(void* c, char* buf, size_t n)
{
    const int fd = int(reinterpret_cast<intptr_t>(c));
    EmuFdRef e = fd_lookup(fd);
    return e ? emu_read(e.get(), fd, buf, n) : -1;
}

ssize_t cookie_write(void* c, const char* buf, size_t n)
{
    const int fd = int(reinterpret_cast<intptr_t>(c));
    EmuFdRef e = fd_lookup(fd);
    return e ? emu_write(e.get(), fd, buf, n) : -1;
}

int cookie_seek(void* c, off64_t* pos, int whence)
{
    // The stream's position is the memfd's own offset. The resulting absolute position goes back
    // through pos, as fopencookie requires.
    off_t r = real::lseek(int(reinterpret_cast<intptr_t>(c)), off_t(*pos), whence);
    if (r < 0)
        return -1;
    *pos = r;
    return 0;
}

int cookie_close(void* c)
{
    return emu_close(int(reinterpret_cast<intptr_t>(c)));
}

// Translates the mode into open flags and tries emu_open. handled stays false for a bad mode or a
// path that is not emulated, which sends fopen on to the C library. Once it is true, a null result
// is a real failure with errno set.
FILE* open_stream(const char* path, const char* mode, bool& handled)
{
    handled = false;
    if (!mode)
        return nullptr;
    int flags;
    switch (mode[0]) {
        case 'r': flags = O_RDONLY; break;
        case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
        case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
        default: return nullptr;
    }
    for (const char* m = mode + 1; *m; ++m) {
        // Replaces the access mode and keeps the rest: "w+" becomes O_RDWR | O_CREAT | O_TRUNC.
        // Letters without a test here, such as b, change nothing.
        if (*m == '+')
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        if (*m == 'e')
            flags |= O_CLOEXEC;
        if (*m == 'x')
            flags |= O_EXCL;
    }
    const int fd = emu_open(AT_FDCWD, path, flags);
    if (fd == kNotEmulated)
        return nullptr;
    handled = true;
    if (fd < 0)
        return nullptr;
    // Not null, because emu_open has just registered this number.
    EmuFdRef e = fd_lookup(fd);
    if (e->kind == NodeKind::Text || e->kind == NodeKind::Dir) {
        // A plain memfd stream: fclose closes the descriptor inside the C library,
        // out of the emulator's sight, so the descriptor must not stay in the table.
        fd_forget(fd);
        FILE* f = ::fdopen(fd, mode);
        if (!f)
            real::close(fd);
        return f;
    }
    // The remaining kinds have no usable contents in their memfd, so the stream's reads and writes
    // must be routed to emu_read and emu_write.
    cookie_io_functions_t io{cookie_read, cookie_write, cookie_seek, cookie_close};
    FILE* f = ::fopencookie(reinterpret_cast<void*>(intptr_t(fd)), mode, io);
    if (!f)
        emu_close(fd);
    return f;
}

// The emulator is asked first. kNotEmulated is -2, distinct from the -1 of a failed emulated open,
// so such a failure is returned and not retried on the real file system.
int open_common(int dirfd, const char* path, int flags, mode_t mode)
{
    int fd = emu_open(dirfd, path, flags);
    if (fd != kNotEmulated)
        return fd;
    fd = dirfd == AT_FDCWD ? real::open(path, flags, mode) : real::openat(dirfd, path, flags, mode);
    fd_forget(fd);  // a number once emulated and closed behind our back is a real file now
    return fd;
}

mode_t mode_arg(int flags, va_list ap)
{
    // The variadic argument may be read only when the caller passed one. O_TMPFILE contains the
    // O_DIRECTORY bit, so the full mask is compared; a plain bit test would take an O_DIRECTORY
    // open for a temporary file.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(ap, int)) : 0;
}

}  // namespace
}  // namespace vemu

using namespace vemu;

VEMU_EXPORT int open(const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(AT_FDCWD, path, flags, mode);
}

VEMU_EXPORT int openat(int dirfd, const char* path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_common(dirfd, path, flags, mode);
}

// The 64-bit forms are the same functions on this platform.
VEMU_EXPORT int open64(const char* path, int flags, ...) __attribute__((alias("open")));
VEMU_EXPORT int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

// Fortified builds call these forms when no mode argument was given. Without them such opens would
// bypass the emulator.
VEMU_EXPORT int __open_2(const char* path, int flags)
{
    return open_common(AT_FDCWD, path, flags, 0);
}
VEMU_EXPORT int __open64_2(const char* path, int flags)
{
    return open_common(AT_FDCWD, path, flags, 0);
}
VEMU_EXPORT int __openat_2(int dirfd, const char* path, int flags)
{
    return open_common(dirfd, path, flags, 0);
}
VEMU_EXPORT int __openat64_2(int dirfd, const char* path, int flags)
{
    return open_common(dirfd, path, flags, 0);
}

VEMU_EXPORT FILE* fopen(const char* path, const char* mode)
{
    bool handled;
    FILE* f = open_stream(path, mode, handled);
    if (handled)
        return f;
    f = real::fopen(path, mode);
    // The C library opens the file internally, without passing through open above, so a stale
    // table entry for the reused number has to be dropped here.
    if (f)
        fd_forget(fileno(f));
    return f;
}

VEMU_EXPORT FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

VEMU_EXPORT int stat(const char* path, struct stat* st)
{
    bool handled;
    int r = stat_path(AT_FDCWD, path, st, true, handled);
    return handled ? r : real::stat(path, st);
}

VEMU_EXPORT int lstat(const char* path, struct stat* st)
{
    bool handled;
    int r = stat_path(AT_FDCWD, path, st, false, handled);
    return handled ? r : real::lstat(path, st);
}

VEMU_EXPORT int fstat(int fd, struct stat* st)
{
    bool handled;
    int r = stat_fd(fd, st, handled);
    return handled ? r : real::fstat(fd, st);
}

VEMU_EXPORT int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    // With AT_EMPTY_PATH an empty path means dirfd itself, which may be any kind of descriptor and
    // not just a directory.
    if (!*path && (flags & AT_EMPTY_PATH))
        return fstat(dirfd, st);
    bool handled;
    int r = stat_path(dirfd, path, st, !(flags & AT_SYMLINK_NOFOLLOW), handled);
    return handled ? r : real::fstatat(dirfd, path, st, flags);
}

// On this platform struct stat64 and struct stat are the same layout.
static_assert(sizeof(struct stat64) == sizeof(struct stat), "stat64 layout");
// The cast relies on the layout equality asserted above, as do the other 64-bit forms below.
VEMU_EXPORT int stat64(const char* path, struct stat64* st)
{
    return stat(path, reinterpret_cast<struct stat*>(st));
}
VEMU_EXPORT int lstat64(const char* path, struct stat64* st)
{
    return lstat(path, reinterpret_cast<struct stat*>(st));
}
VEMU_EXPORT int fstat64(int fd, struct stat64* st)
{
    return fstat(fd, reinterpret_cast<struct stat*>(st));
}
VEMU_EXPORT int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}
// Programs built against older glibc reach stat through these names. The first argument is a
// structure version and has no effect here.
VEMU_EXPORT int __xstat(int, const char* path, struct stat* st)
{
    return stat(path, st);
}
VEMU_EXPORT int __lxstat(int, const char* path, struct stat* st)
{
    return lstat(path, st);
}
VEMU_EXPORT int __fxstat(int, int fd, struct stat* st)
{
    return fstat(fd, st);
}

VEMU_EXPORT int access(const char* path, int mode)
{
    bool handled;
    int r = access_at(AT_FDCWD, path, handled);
    return handled ? r : real::access(path, mode);
}

VEMU_EXPORT int faccessat(int dirfd, const char* path, int mode, int flags)
{
    bool handled;
    int r = access_at(dirfd, path, handled);
    return handled ? r : real::faccessat(dirfd, path, mode, flags);
}

VEMU_EXPORT ssize_t readlink(const char* path, char* buf, size_t len)
{
    bool handled;
    ssize_t r = readlink_at(AT_FDCWD, path, buf, len, handled);
    return handled ? r : real::readlink(path, buf, len);
}

VEMU_EXPORT ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t len)
{
    bool handled;
    ssize_t r = readlink_at(dirfd, path, buf, len, handled);
    return handled ? r : real::readlinkat(dirfd, path, buf, len);
}

// Fortified builds reach readlink under this name, so it leads to the interposed function too.
VEMU_EXPORT ssize_t __readlink_chk(const char* path, char* buf, size_t len, size_t)
{
    return readlink(path, buf, len);
}
VEMU_EXPORT ssize_t __readlinkat_chk(int dirfd, const char* path, char* buf, size_t len, size_t)
{
    return readlinkat(dirfd, path, buf, len);
}

VEMU_EXPORT DIR* opendir(const char* path)
{
    std::string norm;
    bool refused;
    // Tests the path alone, so a relative path goes to the C library.
    if (!emulated_path(path, norm, refused))
        return real::opendir(path);
    if (refused) {
        errno = ENOENT;
        return nullptr;
    }
    // Resolved before opening, both to choose between ENOENT and ENOTDIR and to supply the entry
    // list for the stream.
    Node n = resolve(norm, true);
    if (n.kind == NodeKind::Missing) {
        errno = ENOENT;
        return nullptr;
    }
    if (n.kind != NodeKind::Dir) {
        errno = ENOTDIR;
        return nullptr;
    }
    // The stream needs a descriptor of its own for dirfd to return. It is close-on-exec, like
    // those of the C library's opendir.
    const int fd = emu_open(AT_FDCWD, norm.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return open_fake_dir(fd, n);
}

VEMU_EXPORT DIR* fdopendir(int fd)
{
    EmuFdRef e = fd_lookup(fd);
    if (!e) {
        using Fn = DIR* (*)(int);
        // RTLD_NEXT finds the definition after this one, that is the C library's, where calling by
        // name would come back here. The static keeps the result after the first lookup.
        static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fdopendir"));
        return next(fd);
    }
    if (e->kind != NodeKind::Dir) {
        errno = ENOTDIR;
        return nullptr;
    }
    // On success the stream owns fd and closedir will close it. The entries are read from the path
    // now, not when fd was opened.
    return open_fake_dir(fd, resolve(e->path, true));
}

VEMU_EXPORT struct dirent64* readdir64(DIR* d)
{
    if (FakeDir* f = fake_dir(d))
        return next_entry(f);
    return reinterpret_cast<struct dirent64*>(real::readdir(d));
}

// readdir returns the record of readdir64 under another type, so both names share one position in
// the stream and need identical layouts.
static_assert(sizeof(struct dirent64) == sizeof(struct dirent), "dirent layout");
VEMU_EXPORT struct dirent* readdir(DIR* d)
{
    return reinterpret_cast<struct dirent*>(readdir64(d));
}

VEMU_EXPORT int closedir(DIR* d)
{
    if (FakeDir* f = fake_dir(d)) {
        {
            // The address leaves the set before the object is freed. Otherwise a real DIR later
            // allocated at the same address would be taken for an emulated one. The inner block
            // releases the lock before the descriptor is closed.
            std::lock_guard<std::mutex> l(g_dirs_mutex);
            g_dirs->erase(f);
            g_dir_count.fetch_sub(1);
        }
        emu_close(f->fd);
        delete f;
        return 0;
    }
    return real::closedir(d);
}

VEMU_EXPORT int dirfd(DIR* d)
{
    if (FakeDir* f = fake_dir(d))
        return f->fd;
    return real::dirfd(d);
}

VEMU_EXPORT void rewinddir(DIR* d)
{
    if (FakeDir* f = fake_dir(d)) {
        // The list copied at opening is walked again from its first entry.
        f->pos = 0;
        return;
    }
    real::rewinddir(d);
}

VEMU_EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out)
{
    struct stat st;
    bool handled = false;
    int r;
    // An empty path with AT_EMPTY_PATH asks about dirfd itself, as in fstatat. Either way the
    // answer is built as a struct stat and converted below.
    if (!*path && (flags & AT_EMPTY_PATH))
        r = stat_fd(dirfd, &st, handled);
    else
        r = stat_path(dirfd, path, &st, !(flags & AT_SYMLINK_NOFOLLOW), handled);
    if (!handled) {
        using Fn = int (*)(int, const char*, int, unsigned, struct statx*);
        static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "statx"));
        return next(dirfd, path, flags, mask, out);
    }
    // errno is already set, and out is left untouched on failure.
    if (r != 0)
        return r;
    std::memset(out, 0, sizeof *out);
    // Reports all basic fields whatever mask asked for, which statx allows. The creation time is
    // outside this set and stays zero.
    out->stx_mask = STATX_BASIC_STATS;
    out->stx_blksize = uint32_t(st.st_blksize);
    out->stx_nlink = uint32_t(st.st_nlink);
    out->stx_uid = st.st_uid;
    out->stx_gid = st.st_gid;
    out->stx_mode = uint16_t(st.st_mode);
    out->stx_ino = st.st_ino;
    out->stx_size = uint64_t(st.st_size);
    out->stx_blocks = uint64_t(st.st_blocks);
    auto ts = [](const timespec& t) { return statx_timestamp{t.tv_sec, uint32_t(t.tv_nsec), 0}; };
    out->stx_atime = ts(st.st_atim);
    out->stx_mtime = ts(st.st_mtim);
    out->stx_ctime = ts(st.st_ctim);
    // statx carries device numbers split in two: makedev(240, 1) from fill_stat comes out as 240
    // and 1.
    out->stx_rdev_major = major(st.st_rdev);
    out->stx_rdev_minor = minor(st.st_rdev);
    out->stx_dev_major = major(st.st_dev);
    out->stx_dev_minor = minor(st.st_dev);
    return 0;
}
