// A firmware image behind the flash I/O interface: a binary file, read on each
// access, or a buffer in memory.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "kivo_utils/kivo_file.h"
#include "vrqafwops/lib/flash_io.h"

namespace {

// Serves reads and writes of an image from either a named file or a byte vector, with _isFile
// choosing the path. An open() must come first; it sets _len, the limit that reads are checked
// against and that writes bring up to date. No file handle is kept between calls, so each file
// access opens the file again. getBuf() turns a file image into a memory image, and from then on
// reads and writes work on that copy and leave the file alone.
const char* phys_prefix(u_int32_t log2_chunk_size)
{
    return log2_chunk_size ? "physical " : "";
}

const char* sys_text(char* buf, size_t len)
{
    // Relies on the strerror_r that returns a char pointer; the text may lie outside buf, so the
    // return value must be used and not buf itself.
    return strerror_r(errno, buf, len);
}

// Builds the value byte by byte, so it does not depend on the host's byte order; off + 4 must not
// exceed the vector's size.
u_int32_t be32_at(const std::vector<u_int8_t>& b, size_t off)
{
    return (u_int32_t)b[off] << 24 | (u_int32_t)b[off + 1] << 16 | (u_int32_t)b[off + 2] << 8 | b[off + 3];
}

}  // namespace

bool FImage::open(const char* fname, bool, bool advErr)
{
    _advErrors = advErr;
    char sys[200];
    kivo::File file(fname ? fopen(fname, "rb") : nullptr);
    if (!file) {
        return errmsg("Can not open file \"%s\" - %s", fname ? fname : "", sys_text(sys, sizeof sys));
    }
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0) {
        return errmsg("Can not get file size for \"%s\" - %s", fname, sys_text(sys, sizeof sys));
    }
    // _len has 32 bits, so a larger file could not be described by it.
    if (st.st_size % 4 || st.st_size > 0xffffffffLL) {
        return errmsg("Image size should be 4-bytes aligned. Make sure file %s is in the right format (binary image)",
                      fname);
    }
    // Only the pointer is kept and later calls reopen the file through it, so the caller's string
    // must outlive the use of this image.
    _fname = fname;
    _len = (u_int32_t)st.st_size;
    _isFile = true;
    _buf.clear();
    return true;
}

// len counts bytes, although buf points to 32-bit words. The bytes are copied, so the caller may
// release buf afterwards; a null buf gives an empty image.
bool FImage::open(u_int32_t* buf, u_int32_t len, bool advErr)
{
    _advErrors = advErr;
    _buf.assign((const u_int8_t*)buf, (const u_int8_t*)buf + (buf ? len : 0));
    _len = (u_int32_t)_buf.size();
    _fname = nullptr;
    _isFile = false;
    return true;
}

void FImage::close()
{
    _fname = nullptr;
    _buf.clear();
    _len = 0;
    _isFile = false;
}

bool FImage::read(u_int32_t addr, u_int32_t* data)
{
    return read(addr, data, 4);
}

bool FImage::read(u_int32_t addr, void* data, int len, bool, const char*)
{
    if (!check_read_alignment(addr, len)) {
        return false;
    }
    // An empty memory image cannot be told from a closed one, so both are refused here.
    if (!_isFile && _buf.empty()) {
        return errmsg("read() when not opened");
    }
    if (phys_end(addr, (u_int32_t)len) > _len) {
        return errmsg("Reading 0x%x bytes from %saddress 0x%x is out of image limits (0x%x bytes)", len,
                      phys_prefix(_log2_chunk_size), addr, _len);
    }
    return read_pieces(addr, data, (u_int32_t)len, [&](u_int32_t phys, u_int32_t, u_int32_t n, u_int8_t* dst) {
        if (!_isFile) {
            memcpy(dst, _buf.data() + phys, n);
            return true;
        }
        char sys[200];
        kivo::File file(fopen(_fname, "rb"));
        if (!file) {
            return errmsg("Can not open file \"%s\" - %s", _fname, sys_text(sys, sizeof sys));
        }
        // A short read fails too, as happens when the file has shrunk since _len was taken.
        if (fseek(file.get(), (long)phys, SEEK_SET) != 0 || fread(dst, 1, n, file.get()) != n) {
            return errmsg("Failed to read from FW file, offset: %#x - %s", phys, sys_text(sys, sizeof sys));
        }
        return true;
    });
}

// Loads the whole file, patches it in memory and writes it all back. Writing 4 bytes at 0x10 to an
// 8-byte file gives 20 bytes, with 8 to 15 set to zero.
bool FImage::write_file(u_int32_t addr, const void* data, int cnt)
{
    char sys[200];
    std::vector<u_int8_t> whole;
    {
        kivo::File in(fopen(_fname, "rb"));
        if (!in) {
            return errmsg("Can not open %s: %s\n", _fname, sys_text(sys, sizeof sys));
        }
        struct stat st;
        if (fstat(fileno(in.get()), &st) != 0) {
            return errmsg("Failed to get size of the file \"%s\": %s\n", _fname, sys_text(sys, sizeof sys));
        }
        whole.resize((size_t)st.st_size);
        if (fread(whole.data(), 1, whole.size(), in.get()) != whole.size()) {
            return errmsg("Failed to read entire file %s: %s\n", _fname, sys_text(sys, sizeof sys));
        }
    }
    if (whole.size() < (size_t)addr + (size_t)cnt) {
        whole.resize((size_t)addr + (size_t)cnt, 0);
    }
    memcpy(whole.data() + addr, data, (size_t)cnt);
    // Opening with "wb" empties the file, so its full content has to be in memory by this point.
    kivo::File out(fopen(_fname, "wb"));
    if (!out) {
        return errmsg("Can not open %s: %s\n", _fname, sys_text(sys, sizeof sys));
    }
    const bool written = fwrite(whole.data(), 1, whole.size(), out.get()) == whole.size();
    // A lost write shows at the close as well.
    const bool closed = kivo::close_file(out) == 0;
    if (!written || !closed) {
        return errmsg("Failed to write entire file %s: %s\n", _fname, sys_text(sys, sizeof sys));
    }
    _len = (u_int32_t)whole.size();
    return true;
}

bool FImage::write(u_int32_t addr, void* data, int cnt)
{
    // The sum is taken in 64 bits so that it cannot wrap: 0xfffffffe plus 4 is refused instead of
    // landing at 2. It also keeps the new length within _len.
    if (cnt < 0 || (u_int64_t)addr + (u_int32_t)cnt > 0xffffffffull) {
        return errmsg("Bad length %d.", cnt);
    }
    if (_isFile) {
        if (addr & 3) {
            return errmsg("Address should be 4-bytes aligned.");
        }
        return write_file(addr, data, cnt);
    }
    if (_buf.size() < (size_t)addr + (size_t)cnt) {
        // Growing may move the storage, which makes a pointer obtained earlier from getBuf()
        // invalid.
        _buf.resize((size_t)addr + (size_t)cnt, 0);
    }
    memcpy(_buf.data() + addr, data, (size_t)cnt);
    _len = (u_int32_t)_buf.size();
    return true;
}

// The returned memory belongs to _buf and must not be freed. Null means a failed file read, which
// leaves the image in file mode, or an empty image.
u_int32_t* FImage::getBuf()
{
    if (_isFile) {
        char sys[200];
        kivo::File file(fopen(_fname, "rb"));
        if (!file) {
            errmsg("Can not open file \"%s\" - %s", _fname, sys_text(sys, sizeof sys));
            return nullptr;
        }
        std::vector<u_int8_t> bytes(_len);
        const size_t got = fread(bytes.data(), 1, bytes.size(), file.get());
        if (ferror(file.get())) {
            errmsg("Read error on file \"%s\" - %s", _fname, sys_text(sys, sizeof sys));
            return nullptr;
        }
        if (got != bytes.size()) {
            errmsg("Read error on file \"%s\" - read only %d bytes (from %ld)", _fname, (int)got, (long)_len);
            return nullptr;
        }
        _buf.swap(bytes);
        _isFile = false;
    }
    return _buf.empty() ? nullptr : (u_int32_t*)_buf.data();
}

u_int32_t FImage::get_sector_size()
{
    // An image that carries the family's image signature names its sector size.
    std::vector<u_int8_t> head(40);
    // Checking the length first lets a short image return 0, meaning no known sector size, without
    // read() reporting an error.
    if (_len < head.size() || !read(0, head.data(), (int)head.size())) {
        return 0;
    }
    if (be32_at(head, 36) != 0x5A445A44) {
        return 0;
    }
    const u_int32_t p = (u_int32_t)head[22] << 8 | head[23];
    u_int8_t log2 = 0;
    std::vector<u_int8_t> word(4);
    // The wanted byte is at p + 51, but the read covers the aligned word around it. With p = 0x100
    // the byte is at 0x133, so the word at 0x130 is read and index 3 is taken; a byte of 12 there
    // gives 4096.
    const u_int32_t at = (p + 51) & ~3u;
    if ((u_int64_t)at + 4 > _len || !read(at, word.data(), 4)) {
        return 0;
    }
    log2 = word[(p + 51) & 3];
    // The mask keeps the shift below 32, where it is defined for a 32-bit value.
    return 1u << (log2 & 0x1f);
}
