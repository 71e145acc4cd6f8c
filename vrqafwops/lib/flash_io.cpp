/*
 * Reads, erases and programs a device's SPI flash through one library handle, translating
 * contiguous image addresses to physical ones when the image occupies every other chunk. Opening
 * comes first: it obtains the handle and the attributes that the size check and sector arithmetic
 * rely on. Buffer reads are cut at conversion chunks and buffer writes at erase sectors. Plain
 * writes remember the last sector they erased, so ascending writes erase a sector on entering it,
 * while the read-modify-write path saves a sector, erases it and programs the patched copy. Crc16
 * is a separate running checksum.
 */
#include "vrqafwops/lib/flash_io.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "kivo_utils/kivo_signal.h"
#include "vedude/vedude_internal.h"
#include "vrqafwops/lib/aligner.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// Suppress the erasing and the programming steps of Flash::write (process-wide; nothing sets them).
bool _no_erase = false;
// Checked after the erase step in Flash::write, so setting this flag alone still erases the
// sectors and leaves out just the programming.
bool _no_burn = false;

// Used twice in open_com_checks: when the lock is held and not forced, and when the forced retry
// still reports it as held.
const char* kSemaphoreText = "Can not obtain Flash semaphore.";
const char* kSemaphoreAdvice =
    "You can run \"torvik -clear_semaphore -d <device>\" to force semaphore unlock. See help for details.";
const char* kNotSupported = "Operation not supported by this flash object.";

const char* phys_prefix(u_int32_t log2_chunk_size)
{
    return log2_chunk_size ? "physical " : "";
}

// For a power of two this is its exact log2, e.g. 4096 gives 12, which is how a sector size
// becomes an Aligner argument. Zero is handled apart because __builtin_ctz(0) is undefined.
u_int32_t lowest_set_bit_log2(u_int32_t v)
{
    return v ? (u_int32_t)__builtin_ctz(v) : 0;
}

// Switches the address conversion off for one call and restores it.
class NoConversion {
public:
    // Holds a reference to the owner's _log2_chunk_size and zeroes it; convert_address then
    // returns addresses unchanged, so the odd-chunk flag needs no saving. The destructor puts the
    // value back on early error returns too.
    explicit NoConversion(u_int32_t& log2) : _log2(log2), _saved(log2) { _log2 = 0; }
    ~NoConversion() { _log2 = _saved; }

private:
    u_int32_t& _log2;
    u_int32_t _saved;
};

}  // namespace

// Shifts the 32 bits in from the top bit down, each entering at the bottom of the register; when a
// 1 falls out at the top, 0x100b is XORed in. From the initial 0xffff, a first 0 bit gives 0xfffe
// ^ 0x100b = 0xeff5. The usual sequence is add for the words in order, finish once, then get;
// clear starts a new sum.
void Crc16::add(u_int32_t word)
{
    if (_debug) {
        pelk_diag(stderr, "Crc16::add(%08x)\n", word);
    }
    for (int i = 31; i >= 0; --i) {
        // Sampled before the shift, because the cast back to 16 bits drops this bit.
        const bool carry = (_crc & 0x8000) != 0;
        _crc = (u_int16_t)((_crc << 1) | ((word >> i) & 1));
        if (carry) {
            _crc ^= 0x100b;
        }
    }
}

// Pushes 16 zero bits through the register so that the last message bits also pass the feedback,
// then inverts the result. It changes the state, so a second call gives another value, and a new
// sum has to begin with clear.
void Crc16::finish()
{
    for (int i = 0; i < 16; ++i) {
        const bool carry = (_crc & 0x8000) != 0;
        _crc = (u_int16_t)(_crc << 1);
        if (carry) {
            _crc ^= 0x100b;
        }
    }
    _crc = (u_int16_t)~_crc;
}

namespace {

// The conversion in 64 bits: a contiguous address near the top maps beyond 4 GiB.
u_int64_t convert_address(u_int64_t cont_addr, u_int32_t n, bool odd)
{
    // Zero means that conversion is off. From 31 up, a pair of chunks would span at least the
    // whole 32-bit address range, so the address is passed through as it is.
    if (n == 0 || n >= 31) {
        return cont_addr;
    }
    const u_int64_t low_mask = (1ull << n) - 1;
    const u_int64_t high_mask = ~((1ull << (n + 1)) - 1);
    return (cont_addr & low_mask) | ((u_int64_t)(odd ? 1 : 0) << n) | ((cont_addr << 1) & high_mask);
}

}  // namespace

u_int32_t FBase::cont2phys(u_int32_t cont_addr) const
{
    // The cast drops whatever lies beyond 4 GiB, so a range check has to use phys_end, which keeps
    // all 64 bits.
    return (u_int32_t)convert_address(cont_addr, _log2_chunk_size, _is_image_in_odd_chunks);
}

u_int64_t FBase::phys_end(u_int32_t addr, u_int32_t len) const
{
    if (len == 0) {
        return convert_address(addr, _log2_chunk_size, _is_image_in_odd_chunks);
    }
    // Converts the last byte and adds one, since converting the end address itself could jump over
    // a skipped chunk. With n = 20 and even chunks, 4 bytes at 0xffffc end at 0x100000, whereas
    // converting the contiguous end 0x100000 would give 0x200000. Widening before the addition
    // keeps a range near the top from wrapping.
    return convert_address((u_int64_t)addr + len - 1, _log2_chunk_size, _is_image_in_odd_chunks) + 1;
}

// Answers for a conversion other than the current one by installing it, converting and putting the
// old pair back. The object's state changes during the call, so it must not overlap with other
// accesses on the same object.
u_int32_t FBase::get_phys_from_cont(u_int32_t cont_addr, u_int32_t log2_chunk_size, bool is_image_in_odd_chunks)
{
    const u_int32_t saved_log2 = _log2_chunk_size;
    const bool saved_odd = _is_image_in_odd_chunks;
    set_address_convertor(log2_chunk_size, is_image_in_odd_chunks);
    const u_int32_t phys = cont2phys(cont_addr);
    set_address_convertor(saved_log2, saved_odd);
    return phys;
}

void FBase::deal_with_signal()
{
    kivo_restore_and_raise();
}

bool FBase::not_supported()
{
    return errmsg("%s", kNotSupported);
}

bool FBase::open(uefi_Dev_t*, uefi_dev_extra_t*, bool, bool)
{
    return not_supported();
}
bool FBase::open(const char*, bool, bool)
{
    return not_supported();
}
bool FBase::open(const char*, bool, bool, int, flash_params_t*, int, bool, int)
{
    return not_supported();
}
bool FBase::read(u_int32_t, u_int32_t*)
{
    return not_supported();
}
bool FBase::read(u_int32_t, void*, int, bool, const char*)
{
    return not_supported();
}
bool FBase::read_modify_write(u_int32_t, void*, int, bool)
{
    return not_supported();
}
bool FBase::read_modify_write_phy(u_int32_t, void*, int, bool)
{
    return not_supported();
}
bool FBase::write(u_int32_t, void*, int, bool)
{
    return not_supported();
}
bool FBase::write_phy(u_int32_t, void*, int, bool)
{
    return not_supported();
}
bool FBase::write(u_int32_t, u_int32_t)
{
    return not_supported();
}
bool FBase::set_flash_working_mode(int)
{
    return not_supported();
}
bool FBase::sw_reset()
{
    return not_supported();
}
bool FBase::set_no_flash_verify(bool)
{
    return not_supported();
}
bool FBase::erase_sector(u_int32_t)
{
    return not_supported();
}

bool FBase::check_read_alignment(u_int32_t addr, int len)
{
    if (addr & 3) {
        return errmsg("Address should be 4-bytes aligned.");
    }
    // Tested before the sign, so -3 is reported as misaligned and -4 as a bad length. Callers cast
    // the length to unsigned after this check, which is why negative values have to stop here.
    if (len & 3) {
        return errmsg("Length should be 4-bytes aligned.");
    }
    if (len < 0) {
        return errmsg("Bad length %d.", len);
    }
    return true;
}

// Contiguous neighbours can be far apart physically once a chunk boundary is crossed, so one
// library read must not span it. The first failing piece ends the loop, and pieces read before it
// stay in the caller's buffer.
bool FBase::read_pieces(u_int32_t addr, void* data, u_int32_t len, const PieceReader& read_piece)
{
    Aligner aligner(_log2_chunk_size);
    aligner.Init(addr, len);
    u_int32_t chunk_addr = 0, chunk_size = 0;
    while (aligner.GetNextChunk(chunk_addr, chunk_size)) {
        // The destination offset comes from the contiguous address, so the pieces sit side by side
        // in the buffer although their physical addresses have gaps.
        if (!read_piece(cont2phys(chunk_addr), chunk_addr, chunk_size, (u_int8_t*)data + (chunk_addr - addr))) {
            return false;
        }
    }
    return true;
}

// The initial _curr_sector of 0xffffffff is not a multiple of any real sector size, so the first
// erasing write finds no match and erases. The zeroed attributes make the size and id getters
// return 0 until an open succeeds.
Flash::Flash()
    : FBase(true),
      _mfl(nullptr),
      _no_flash_verify(false),
      _ignore_cache_replacement(false),
      _curr_sector(0xffffffff),
      _curr_sector_size(0),
      _port_num(0),
      _cr_space_locked(0),
      _flash_working_mode(0)
{
    memset(&_attr, 0, sizeof _attr);
}

Flash::~Flash()
{
    close();
}

bool Flash::open(uefi_Dev_t* uefi_dev, uefi_dev_extra_t* uefi_extra, bool force_lock, bool advErr)
{
    // A second open would overwrite the handle and lose the first one, so close has to come in
    // between.
    if (_mfl) {
        return errmsg("Flash is already open.");
    }
    _advErrors = advErr;
    const int rc = mf_open_uefi(&_mfl, uefi_dev, uefi_extra);
    return open_com_checks("uefi", rc, force_lock);
}

bool Flash::open(const char* device, bool force_lock, bool, int num_of_banks, flash_params_t* flash_params,
                 int ignore_cashe_replacement, bool advErr, int arv3_fw_access)
{
    if (_mfl) {
        return errmsg("Flash is already open.");
    }
    _advErrors = advErr;
    _ignore_cache_replacement = ignore_cashe_replacement != 0;
    const int rc = mf_open_adv(&_mfl, device, num_of_banks, flash_params, ignore_cashe_replacement, arv3_fw_access);
    return open_com_checks(device ? device : "", rc, force_lock);
}

// Second half of both opens: turns the library's status into an error text or, on success, loads
// the attributes and options the other methods depend on. The handle is already stored in _mfl,
// since the forced retry and the default error text use it.
bool Flash::open_com_checks(const char* device, int rc, bool force_lock)
{
    if (rc == MFE_SEM_LOCKED) {
        if (!force_lock) {
            return errmsgAdv(_advErrors, kSemaphoreText, kSemaphoreAdvice);
        }
        pelk_diag(stderr, "Warning: Taking flash lock even though semaphore is set.\n");
        // Retries on the handle left by the refused open and replaces rc, so the switch below
        // judges the result of the retry.
        rc = mf_open_ignore_lock(_mfl);
    }
    switch (rc) {
        case MFE_OK: break;
        case MFE_SEM_LOCKED: return errmsgAdv(_advErrors, kSemaphoreText, kSemaphoreAdvice);
        case MFE_LOCKED_CRSPACE:
            // Remembered apart from the error text, so that a caller can ask is_cr_space_locked
            // after the failed open.
            _cr_space_locked = 1;
            return errmsgAdv(_advErrors, "HW access is disabled on the device.",
                             "\n-E- Run \"torvik -d %s hw_access enable [key]\" in order to enable HW access.", device);
        case MFE_DIRECT_FW_ACCESS_DISABLED:
            return errmsgAdv(_advErrors, "Flash cache replacement is active.",
                             "\n-E- Please use the -override_cache_replacement option in order to access the flash "
                             "directly.");
        case MFE_REG_ACCESS_NOT_SUPPORTED:
            return errmsgAdv(_advErrors, "The target device FW does not support flash access commands.",
                             "\n-E- Please use the -override_cache_replacement option in order to access the flash "
                             "directly.");
        case MFE_HW_DEVID_ERROR:
            // Whatever errno holds here is not about the identity read.
            return errmsg("Can not identify device %s: %s", device, mf_err2str(rc));
        default:
            // errno is whatever some step of the opening left behind: the status
            // (or the library's own account of it) says what failed.
            return errmsg("Can not open the flash of device %s: %s", device,
                          _mfl && _mfl->last_err_str[0] ? _mfl->last_err_str : mf_err2str(rc));
    }
    rc = mf_get_attr(_mfl, &_attr);
    if (rc != MFE_OK) {
        return errmsg("Failed getting flash attributes for device %s: %s", device, mf_err2str(rc));
    }
    // Starts with the device's default erase unit; set_flash_working_mode may change it
    // afterwards, so a mode is chosen after opening.
    _curr_sector_size = _attr.sector_size;
    // Applies a choice that set_no_flash_verify may have stored before there was a handle to set
    // it on.
    rc = mf_set_opt(_mfl, MFO_NO_VERIFY, _no_flash_verify ? 1 : 0);
    if (rc != MFE_OK) {
        return errmsg("Failed setting no flash verify on device: %s", mf_err2str(rc));
    }
    _port_num = flash_port_num(_attr.hw_dev_id);
    return true;
}

bool Flash::is_fifth_gen()
{
    return _mfl && mf_is_fifth_gen(_mfl) != 0;
}

void Flash::close()
{
    // Clearing the pointer makes a repeated close harmless, including the one from the destructor,
    // and lets open accept the object again.
    if (_mfl) {
        mf_close(_mfl);
        _mfl = nullptr;
    }
}

bool Flash::read(u_int32_t addr, u_int32_t* data)
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    const u_int32_t phys = cont2phys(addr);
    kivo_signal_set_handling(1);
    // The status is kept and examined only after deal_with_signal, so the error return does not
    // leave with the signal bracket still open.
    const int rc = mf_read(_mfl, phys, 4, (u_int8_t*)data, false);
    deal_with_signal();
    if (rc != MFE_OK) {
        return errmsg("Flash read failed at address %s0x%x : %s", phys_prefix(_log2_chunk_size), addr, mf_err2str(rc));
    }
    return true;
}

bool Flash::read(u_int32_t addr, void* data, int len, bool verbose, const char*)
{
    if (!check_read_alignment(addr, len)) {
        return false;
    }
    if (!_mfl) {
        return errmsg("Not opened");
    }
    if (verbose) {
        // Terminal sequence that erases the current line and returns the cursor to its start, so
        // the progress output begins on an empty line.
        pelk_diag(stderr, "\33[2K\r");
    }
    const bool ok =
        read_pieces(addr, data, (u_int32_t)len, [&](u_int32_t phys, u_int32_t cont, u_int32_t n, u_int8_t* dst) {
            // The bracket encloses one piece rather than the whole read, so a signal arriving
            // during a long transfer is acted on at the next piece boundary.
            kivo_signal_set_handling(1);
            const int rc = mf_read(_mfl, phys, n, dst, verbose);
            deal_with_signal();
            if (rc != MFE_OK) {
                return errmsg("Flash read failed at address %s0x%x : %s", phys_prefix(_log2_chunk_size), cont,
                              mf_err2str(rc));
            }
            return true;
        });
    if (!ok) {
        return false;
    }
    if (verbose) {
        pelk_diag(stderr, "\33[2K\r");
        pelk_diag(stderr, "Done.");
    }
    return true;
}

// Takes a contiguous address and erases the unit selected by the working mode: 1 for 4 KiB, 2 for
// 64 KiB, anything else for the library's default erase. It does not update _curr_sector;
// Flash::write does that itself.
bool Flash::erase_sector(u_int32_t addr)
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    const u_int32_t phys = cont2phys(addr);
    kivo_signal_set_handling(1);
    int rc;
    if (_flash_working_mode == 1) {
        rc = mf_erase_4k_sector(_mfl, phys);
    } else if (_flash_working_mode == 2) {
        rc = mf_erase_64k_sector(_mfl, phys);
    } else {
        rc = mf_erase(_mfl, phys);
    }
    deal_with_signal();
    if (rc == MFE_OK) {
        return true;
    }
    // These two statuses get a longer text with a hint to load the firmware; other failures report
    // just the library's message.
    if (rc == MFE_REG_ACCESS_BAD_PARAM || rc == MFE_REG_ACCESS_RES_NOT_AVLBL) {
        return errmsg(
            "Flash erase of address 0x%x failed: %s\n"
            "    This may indicate that a FW image was already updated on flash, but not loaded by the "
            "device.\n"
            "    Please load FW on the device (reset device or restart driver) before burning a new FW.",
            phys, mf_err2str(rc));
    }
    return errmsg("Flash erase of address 0x%x failed: %s", phys, mf_err2str(rc));
}

// Programs cnt bytes sector by sector, erasing a sector on entering it unless noerase is set. A
// failure part way leaves the earlier pieces programmed.
bool Flash::write(u_int32_t addr, void* data, int cnt, bool noerase)
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    if (addr & 3) {
        return errmsg("Address should be 4-bytes aligned.");
    }
    if (cnt < 0) {
        return errmsg("Bad length %d.", cnt);
    }
    // Compares physical addresses, because an image in alternate chunks reaches the end of the
    // flash at half its size. With a 16 MiB flash and n = 23, 8 bytes at 0x7ffffc end physically
    // at 0x1000004, beyond 0x1000000, and are refused although the contiguous end is far below it.
    if (phys_end(addr, (u_int32_t)cnt) > get_size()) {
        return errmsg(
            "Trying to write %d bytes to address 0x%x, which exceeds max image size (0x%x - half of total "
            "flash size).",
            cnt, addr, get_size() / 2);
    }
    // Cutting at sector boundaries keeps a piece within one sector, so a single erase check per
    // piece is enough.
    Aligner aligner(lowest_set_bit_log2(_curr_sector_size));
    aligner.Init(addr, (u_int32_t)cnt);
    u_int32_t piece_addr = 0, piece_size = 0;
    while (aligner.GetNextChunk(piece_addr, piece_size)) {
        if (!_no_erase && !noerase && _curr_sector_size) {
            const u_int32_t sector = piece_addr & ~(_curr_sector_size - 1);
            // Skips the erase while writes stay in the last erased sector, so data just programmed
            // there survives. With 4 KiB sectors, a write at 0x1000 erases and one at 0x1800 does
            // not; going on to 0x2000 and then back to 0x1800 erases 0x1000 again. Callers that
            // split an image should therefore write in ascending order.
            if (sector != _curr_sector) {
                if (!erase_sector(sector)) {
                    return false;
                }
                // Set only after the erase succeeded, so a retry after a failure erases the sector
                // again.
                _curr_sector = sector;
            }
        }
        if (_no_burn) {
            continue;
        }
        const u_int32_t phys = cont2phys(piece_addr);
        kivo_signal_set_handling(1);
        const int rc = mf_write(_mfl, phys, piece_size, (u_int8_t*)data + (piece_addr - addr));
        deal_with_signal();
        if (rc == MFE_ICMD_BAD_PARAM || rc == MFE_REG_ACCESS_BAD_PARAM) {
            return errmsg(
                "Flash write of %d bytes to address %s0x%x failed: %s\n"
                "    This may indicate that a FW image was already updated on flash, but not loaded by the "
                "device.\n"
                "    Please load FW on the device (reset device or reboot machine) before burning a new FW.",
                (int)piece_size, phys_prefix(_log2_chunk_size), piece_addr, mf_err2str(rc));
        }
        if (rc != MFE_OK) {
            return errmsg("Flash write of %d bytes to address %s0x%x failed: %s", (int)piece_size,
                          phys_prefix(_log2_chunk_size), piece_addr, mf_err2str(rc));
        }
    }
    return true;
}

bool Flash::write_phy(u_int32_t addr, void* data, int cnt, bool)
{
    NoConversion off(_log2_chunk_size);
    return write(addr, data, cnt, false);
}

// Changes one word while keeping the rest of its sector. The current value is read first, and an
// equal word returns at once, which saves an erase cycle and the rewriting of the sector.
bool Flash::write(u_int32_t addr, u_int32_t data)
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    if (addr & 3) {
        return errmsg("Address should be 4-bytes aligned.");
    }
    u_int32_t current = 0;
    if (!read(addr, &current)) {
        return false;
    }
    if (current == data) {
        return true;
    }
    return write_sector_with_erase(addr, &data, 4);
}

bool Flash::write_phy(u_int32_t addr, u_int32_t data)
{
    NoConversion off(_log2_chunk_size);
    return write(addr, data);
}

// Erases at a physical address; the conversion is off for this call only.
bool Flash::erase_sector_phy(u_int32_t addr)
{
    NoConversion off(_log2_chunk_size);
    return erase_sector(addr);
}

// Replaces cnt bytes inside one sector: reads the whole sector, erases it, patches the copy and
// programs it back. The range must not cross the sector end; write_with_erase cuts longer ranges
// first.
bool Flash::write_sector_with_erase(u_int32_t addr, void* data, int cnt)
{
    if (_curr_sector_size == 0 || cnt < 0) {
        return errmsg("data exceeds current sector");
    }
    const u_int32_t sector = addr & ~(_curr_sector_size - 1);
    const u_int32_t offset = addr - sector;
    // Added in 64 bits so that the sum cannot wrap. With a 0x1000 sector, 8 bytes at 0x1ffc have
    // offset 0xffc and reach 0x1004, so they are refused.
    if ((u_int64_t)offset + (u_int32_t)cnt > _curr_sector_size) {
        return errmsg("data exceeds current sector");
    }
    std::vector<u_int8_t> copy(_curr_sector_size);
    // The order matters: the read must succeed before the erase starts, and the short-circuit
    // ensures it. From the erase until the write below has finished, this buffer is the only copy
    // of the sector's other bytes.
    if (!read(sector, copy.data(), (int)_curr_sector_size) || !erase_sector(sector)) {
        return false;
    }
    memcpy(copy.data() + offset, data, (size_t)cnt);
    // Passes noerase because the sector has just been erased; _curr_sector is therefore left as it
    // was.
    return write(sector, copy.data(), (int)_curr_sector_size, true);
}

// Sends each sector's share of the range through its own read, erase and program cycle, so
// neighbouring data in the first and last sector is kept. A zero length succeeds without touching
// the flash.
bool Flash::write_with_erase(u_int32_t addr, void* data, int cnt)
{
    if (cnt <= 0) {
        return cnt == 0 ? true : errmsg("Bad length %d.", cnt);
    }
    Aligner aligner(lowest_set_bit_log2(_curr_sector_size));
    aligner.Init(addr, (u_int32_t)cnt);
    u_int32_t piece_addr = 0, piece_size = 0;
    while (aligner.GetNextChunk(piece_addr, piece_size)) {
        if (!write_sector_with_erase(piece_addr, (u_int8_t*)data + (piece_addr - addr), (int)piece_size)) {
            return false;
        }
    }
    return true;
}

bool Flash::read_modify_write(u_int32_t addr, void* data, int cnt, bool)
{
    return write_with_erase(addr, data, cnt);
}

bool Flash::read_modify_write_phy(u_int32_t addr, void* data, int cnt, bool)
{
    NoConversion off(_log2_chunk_size);
    return write_with_erase(addr, data, cnt);
}

// Selects the erase unit, and with it the sector size used by later writes. The mode and size are
// stored only once the request has been accepted, so a refused mode leaves the previous setting in
// force.
bool Flash::set_flash_working_mode(int mode)
{
    u_int32_t size = 0;
    if (_attr.support_sub_and_sector) {
        // The environment variable takes precedence over the caller's mode, but only for exactly
        // 4096 or 65536, in decimal, hex or octal; other values leave the argument as passed.
        const char* env = getenv("TORVIK_ERASE_SIZE");
        if (env) {
            const unsigned long v = strtoul(env, nullptr, 0);
            if (v == 4096) {
                mode = 1;
            } else if (v == 0x10000) {
                mode = 2;
            }
        }
        switch (mode) {
            case 0: size = _attr.sector_size; break;
            case 1: size = 4096; break;
            case 2: size = 0x10000; break;
            default: return errmsg("Unknown Flash IO working mode: 0x%x", mode);
        }
    } else {
        if (mode != 0) {
            return errmsg("Changing Flash IO working mode not supported.");
        }
        size = _attr.sector_size;
    }
    _flash_working_mode = mode;
    _curr_sector_size = size;
    // Before an open the size is 0, and the mask would then clear _curr_sector to 0, making sector
    // 0 look already erased.
    if (size) {
        _curr_sector &= ~(size - 1);
    }
    return true;
}

bool Flash::sw_reset()
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    // Cleared so that the message below shows an error from this call and not a leftover from an
    // earlier one.
    errno = 0;
    const int rc = mf_sw_reset(_mfl);
    if (rc == MFE_OK) {
        return true;
    }
    if (rc == MFE_UNSUPPORTED_DEVICE) {
        return errmsg("operation supported only for Tessaro4 switch, Kelvane and Halvik over IB interface");
    }
    char buf[200];
    return errmsg("%s (%s)", errno ? strerror_r(errno, buf, sizeof buf) : "", mf_err2str(rc));
}

// Can be called before or after opening: without a handle the value is just stored for
// open_com_checks to apply. If the library refuses the option, the stored value stays as it was.
bool Flash::set_no_flash_verify(bool val)
{
    if (_mfl) {
        const int rc = mf_set_opt(_mfl, MFO_NO_VERIFY, val ? 1 : 0);
        if (rc != MFE_OK) {
            return errmsg("Failed setting no flash verify on device: %s", mf_err2str(rc));
        }
    }
    _no_flash_verify = val;
    return true;
}

bool Flash::enable_hw_access(u_int64_t key)
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    const int rc = mf_enable_hw_access(_mfl, key);
    return rc == MFE_OK ? true : errmsg("Enable HW access failed: %s", mf_err2str(rc));
}

bool Flash::disable_hw_access()
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    const int rc = mf_disable_hw_access(_mfl);
    return rc == MFE_OK ? true : errmsg("Disable HW access failed: %s", mf_err2str(rc));
}

bool Flash::disable_hw_access(u_int64_t key)
{
    if (!_mfl) {
        return errmsg("Not opened");
    }
    const int rc = mf_disable_hw_access_with_key(_mfl, key);
    return rc == MFE_OK ? true : errmsg("Disable HW access failed: %s", mf_err2str(rc));
}

// Copies the cached attributes and then queries the settings that can change. It returns true even
// when such a query fails, so the caller must check the status stored beside each value before
// using it.
bool Flash::get_attr(ext_flash_attr_t& attr)
{
    attr.banks_num = _attr.banks_num;
    attr.hw_dev_id = _attr.hw_dev_id;
    attr.rev_id = _attr.rev_id;
    // A separate copy made by strdup, so the caller has to free it; it is null when the type is
    // unknown or the allocation fails.
    attr.type_str = _attr.type_str ? strdup(_attr.type_str) : nullptr;
    attr.size = _attr.size;
    attr.sector_size = _attr.sector_size;
    attr.block_write = _attr.block_write;
    attr.command_set = _attr.command_set;
    attr.quad_en_support = _attr.quad_en_support;
    attr.dummy_cycles_support = _attr.dummy_cycles_support;
    attr.write_protect_support = _attr.write_protect_support;
    attr.quad_en = 0;
    attr.dummy_cycles = 0;
    memset(attr.protect_info_array, 0, sizeof attr.protect_info_array);
    attr.mf_get_quad_en_rc = (MfError)mf_get_quad_en(_mfl, &attr.quad_en);
    attr.mf_get_dummy_cycles_rc = (MfError)mf_get_dummy_cycles(_mfl, &attr.dummy_cycles);
    for (int bank = 0; bank < 4; ++bank) {
        // Banks that are not queried keep this status, so all four entries are defined whatever
        // the number of banks.
        attr.mf_get_write_protect_rc_array[bank] = MFE_NOT_SUPPORTED_OPERATION;
        if (bank < _attr.banks_num && _attr.write_protect_support) {
            attr.mf_get_write_protect_rc_array[bank] =
                (MfError)mf_get_write_protect(_mfl, (u_int8_t)bank, &attr.protect_info_array[bank]);
        }
    }
    return true;
}

bool Flash::is_flash_write_protected()
{
    if (!_attr.write_protect_support) {
        return false;
    }
    for (int bank = 0; bank < _attr.banks_num && bank < 4; ++bank) {
        write_protect_info_t info = {0, 0, 0};
        const int rc = mf_get_write_protect(_mfl, (u_int8_t)bank, &info);
        // A failed query counts as protected, except when the operation is not supported; a
        // successful one counts when it reports a nonzero number of sectors. The first such bank
        // decides the answer.
        if ((rc != MFE_OK && rc != MFE_NOT_SUPPORTED_OPERATION) || (rc == MFE_OK && info.sectors_num)) {
            return true;
        }
    }
    return false;
}

namespace {

// A whole number in any base; false for anything else.
bool parse_number(const char* text, unsigned long* value)
{
    // Rejected here because strtoul turns an empty string into 0 without reporting an error.
    if (!text || !*text) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *value = strtoul(text, &end, 0);
    // The end check refuses trailing text such as "12x", errno catches overflow, and the sign test
    // is needed because strtoul accepts "-1" and wraps it to a huge value.
    return errno == 0 && *end == '\0' && text[0] != '-';
}

}  // namespace

// Dispatches on the name: QuadEn, DummyCycles, or a bank attribute such as
// "Flash1.WriteProtected", which is split into bank "1" and attribute "WriteProtected". Values are
// checked before the library is called, so a bad one does not reach the device.
bool Flash::set_attr(char* param_name, char* param_val_str)
{
    if (!param_name || !param_val_str) {
        return errmsg("Unknown attribute %s", param_name ? param_name : "");
    }
    unsigned long value = 0;
    if (strcmp(param_name, "QuadEn") == 0) {
        if (!parse_number(param_val_str, &value) || value > 1) {
            return errmsg("Bad QuadEn value (%s), it can be 0 or 1\n", param_val_str);
        }
        const int rc = mf_set_quad_en(_mfl, (u_int8_t)value);
        return rc == MFE_OK ? true : errmsg("Setting QuadEn failed: (%s)", mf_err2str(rc));
    }
    if (strcmp(param_name, "DummyCycles") == 0) {
        if (!parse_number(param_val_str, &value) || value < 1 || value > 15) {
            return errmsg("Bad DummyCycles value (%s), it can be [1..15]\n", param_val_str);
        }
        const int rc = mf_set_dummy_cycles(_mfl, (u_int8_t)value);
        return rc == MFE_OK ? true : errmsg("Setting DummyCycles failed: (%s)", mf_err2str(rc));
    }
    if (strncmp(param_name, "Flash", 5) == 0) {
        const std::string rest(param_name + 5);
        const size_t dot = rest.find('.');
        const std::string bank = rest.substr(0, dot);
        // Without a dot the attribute is empty, and set_write_protected refuses it as unknown.
        const std::string attribute = dot == std::string::npos ? "" : rest.substr(dot + 1);
        return set_write_protected(attribute.c_str(), bank.c_str(), param_val_str);
    }
    return errmsg("Unknown attribute %s", param_name);
}

// Accepts "Disabled" or a value of the form "Top,4-Sectors", which is cut at the comma and the
// following dash into "Top", "4" and "Sectors". All parts are validated before the single library
// call.
bool Flash::set_write_protected(const char* attribute, const char* bank_text, const char* value)
{
    unsigned long bank = 0;
    // The upper limit keeps the later cast to 8 bits from turning a large bank number into a
    // different bank.
    if (!parse_number(bank_text, &bank) || bank > 0xff) {
        return errmsg("bad number of flash bank (%s), it should be integer!.", bank_text);
    }
    if (strcmp(attribute, "WriteProtected") != 0) {
        return errmsg("Unknown attribute %s.%s", bank_text, attribute);
    }
    // All zeros is the request for "Disabled": a sector count of 0 means no protection, which is
    // why an explicit count of 0 is refused further down.
    write_protect_info_t info = {0, 0, 0};
    if (strcmp(value, "Disabled") != 0) {
        const std::string v(value);
        const size_t comma = v.find(',');
        const size_t dash = comma == std::string::npos ? std::string::npos : v.find('-', comma + 1);
        if (comma == std::string::npos || dash == std::string::npos) {
            return errmsg("missing parameters for setting the WriteProtected attribute, see help for more info.");
        }
        const std::string where = v.substr(0, comma);
        const std::string count = v.substr(comma + 1, dash - comma - 1);
        const std::string unit = v.substr(dash + 1);
        if (where != "Bottom" && where != "Top") {
            return errmsg("bad argument (%s) it can be Bottom or Top", where.c_str());
        }
        if (unit != "SubSectors" && unit != "Sectors") {
            return errmsg("bad argument (%s) it can be SubSectors or Sectors", unit.c_str());
        }
        unsigned long n = 0;
        if (!parse_number(count.c_str(), &n) || n > 0xff) {
            return errmsg("bad argument (%s), only integer value is allowed.", count.c_str());
        }
        if (n == 0) {
            return errmsg("Invalid sectors number, Use \"Disabled\" instead.");
        }
        info.is_bottom = where == "Bottom" ? 1 : 0;
        info.is_subsector = unit == "SubSectors" ? 1 : 0;
        info.sectors_num = (u_int8_t)n;
    }
    const int rc = mf_set_write_protect(_mfl, (u_int8_t)bank, &info);
    return rc == MFE_OK ? true : errmsg("Setting WriteProtected failed: (%s)", mf_err2str(rc));
}
