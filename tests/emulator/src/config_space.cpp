// Configuration space of an emulated function: the header, a capability chain
// with the vendor-specific gateway (semaphore, ticket counter, space selector,
// address/flag and data registers) and the legacy address/data window.
#include <cerrno>
#include <cstring>

#include "tests/emulator/src/adapter.h"
#include "tests/emulator/src/bits.h"

namespace vemu {

// Gateway registers, as offsets from the capability.
namespace gw {
constexpr uint32_t kSpace = 0x4;
constexpr uint32_t kCounter = 0x8;
constexpr uint32_t kSemaphore = 0xc;
constexpr uint32_t kAddress = 0x10;
constexpr uint32_t kData = 0x14;
// Goes into the capability's length byte, and equals the end of the last register: kData at 0x14
// plus four bytes.
constexpr uint32_t kLength = 0x18;
// In a value written to kAddress, 1 asks for a write and 0 for a read. Completion inverts it, so a
// poller waits for 1 after starting a read and for 0 after starting a write.
constexpr uint32_t kFlag = 1u << 31;
constexpr uint32_t kStatusSupported = 1u << 29;
}  // namespace gw

// Fills the caller's buffer, which must hold kConfigBytes. Live gateway and legacy window values
// are not kept here: they sit in the adapter state, and reads of those offsets bypass the image.
void build_config_image(const AdapterConfig& cfg, uint8_t* c)
{
    std::memset(c, 0, kConfigBytes);
    store_le16(c + 0x00, cfg.vendor_id);
    store_le16(c + 0x02, cfg.device_id);
    store_le16(c + 0x04, 0x0006);  // memory space, bus master
    store_le16(c + 0x06, 0x0010);  // capability list present
    c[0x08] = cfg.revision_id;
    // The 24-bit class code is stored lowest byte first, so 0x020000 becomes 00 00 02 at offsets
    // 0x09 to 0x0b.
    c[0x09] = uint8_t(cfg.class_code);
    c[0x0a] = uint8_t(cfg.class_code >> 8);
    c[0x0b] = uint8_t(cfg.class_code >> 16);
    c[0x0e] = 0x00;
    // The low four address bits are replaced by the BAR type bits: a start of 0xe0000000 is stored
    // as 0xe000000c here, with 0 in the upper half at 0x14.
    store_le32(c + 0x10, uint32_t(cfg.bar_start & 0xfffffff0u) | 0xc);  // 64-bit prefetchable memory
    store_le32(c + 0x14, uint32_t(cfg.bar_start >> 32));
    store_le16(c + 0x2c, cfg.subsys_vendor_id);
    store_le16(c + 0x2e, cfg.subsys_id);
    c[0x34] = kCapPm;
    c[0x3d] = 1;

    // The same condition as in gateway_register(), so the capability shows up in the chain exactly
    // when its registers respond.
    const bool vendor_cap = cfg.family && cfg.gateway;
    c[kCapPm] = 0x01;  // power management
    // A looping chain goes PM -> PCIe -> PM and never reaches the gateway.
    c[kCapPm + 1] = uint8_t(vendor_cap && !cfg.capability_loop ? kCapVendor : kCapPcie);
    store_le16(c + kCapPm + 2, 0x0003);
    if (vendor_cap) {
        c[kCapVendor] = 0x09;
        c[kCapVendor + 1] = uint8_t(kCapPcie);
        c[kCapVendor + 2] = uint8_t(gw::kLength);
    }
    c[kCapPcie] = 0x10;  // PCI Express
    // A next pointer of 0 ends the chain.
    c[kCapPcie + 1] = uint8_t(cfg.capability_loop ? kCapPm : 0);
    store_le16(c + kCapPcie + 2, 0x0002);
}

// The capability's own header dword at offset 0 is outside the range and is served from the image.
// The inclusive upper bound relies on callers passing dword-aligned offsets.
bool Adapter::gateway_register(uint32_t off) const
{
    return cfg_.family && cfg_.gateway && off >= kCapVendor + gw::kSpace && off <= kCapVendor + gw::kData;
}

// Value of a dword without side effects (partial accesses, header bytes).
uint32_t Adapter::config_peek(uint32_t off) const
{
    if (gateway_register(off)) {
        switch (off - kCapVendor) {
            case gw::kSpace: return s_->space_reg;
            case gw::kCounter: return s_->counter;
            case gw::kSemaphore: return s_->semaphore;
            case gw::kAddress: return s_->addr_flag;
            case gw::kData: return s_->data;
        }
    }
    if (cfg_.family && off == kLegacyAddr)
        return cfg_.legacy_address_readback ? s_->legacy_addr : 0xbadacce5u;
    if (cfg_.family && off == kLegacyData)
        return s_->legacy_data;
    return load_le32(s_->config + off);
}

// Only records the violation; the access itself still goes ahead. A free semaphore counts as
// unlocked just like one held by another identity.
void Adapter::gateway_check_owner(uint32_t reg)
{
    ++s_->counters.gateway_accesses;
    if (s_->semaphore == 0 || s_->semaphore_owner != current_identity()) {
        ++s_->counters.unlocked_accesses;
        event(EventKind::Unlocked, field(s_->space_reg, 0, 16), reg, s_->addr_flag);
    }
}

// Carries out the operation latched by gateway_start(). Returns false when the CR access fails;
// the flag then keeps its written value, which a polling client sees as an operation that never
// finishes.
bool Adapter::gateway_complete()
{
    const unsigned space = s_->pending_space;
    const uint32_t address = field(s_->addr_flag, 0, 30);
    const bool write = s_->pending_op == 2;
    // Cleared before the outcome is known, so an operation runs at most once, even when it fails.
    s_->pending_op = 0;
    // A space that is not offered still completes: a read yields all ones, a write is dropped, and
    // the flag is inverted either way.
    if (!space_offered(space)) {
        ++s_->counters.bad_space_accesses;
        event(EventKind::BadSpace, space, address, 0);
        if (!write)
            s_->data = 0xffffffffu;
    } else if (write) {
        if (cr_write(space, address, s_->data, Path::Gateway) != Outcome::Ok)
            return false;
        event(EventKind::GatewayWrite, space, address, s_->data);
    } else {
        uint32_t v = 0;
        if (cr_read(space, address, v, Path::Gateway) != Outcome::Ok)
            return false;
        s_->data = v;
        event(EventKind::GatewayRead, space, address, v);
    }
    // A read started with 0x00000100 ends as 0x80000100, and a write started with 0x80000100 ends
    // as 0x00000100.
    s_->addr_flag ^= gw::kFlag;  // done: the device inverts the flag
    return true;
}

// A write to the address/flag register starts one operation.
int Adapter::gateway_start(uint32_t value)
{
    const unsigned space = field(s_->space_reg, 0, 16);
    const uint32_t address = field(value, 0, 30);
    const bool write = bit(value, 31);
    if (space_offered(space)) {
        // A failing word in "error" mode makes the starting write fail.
        for (const auto& f : cfg_.faults)
            if (f.write == write && f.address == address && f.mode == FailMode::Error &&
                (f.space < 0 || unsigned(f.space) == space)) {
                uint32_t dummy = 0;
                Outcome o = write ? cr_write(space, address, s_->data, Path::Gateway)
                                  : cr_read(space, address, dummy, Path::Gateway);
                // The register and any pending operation are left untouched here, because the
                // starting write itself is reported as failed.
                if (o == Outcome::Error)
                    return EIO;
                if (!write)
                    s_->data = dummy;
                s_->addr_flag = value ^ gw::kFlag;
                return 0;
            }
    }
    s_->addr_flag = value;
    // 1 is a read, 2 a write, and 0 means nothing is pending.
    s_->pending_op = write ? 2 : 1;
    // Latched now, so selecting another space before a delayed completion does not redirect the
    // operation.
    s_->pending_space = space;
    if (cfg_.flag_stuck)
        return 0;  // never completes
    // gateway_read() counts these down. With 3, the first two reads of the flag return it as
    // written; the third completes the operation and already returns the inverted flag.
    if (cfg_.flag_delay_reads) {
        s_->flag_reads_left = cfg_.flag_delay_reads;
        return 0;
    }
    gateway_complete();  // a failure in "timeout" mode leaves the flag as written
    return 0;
}

// Performs a full dword read with its side effects; reg is relative to the capability. The counter
// and the semaphore skip the ownership check, since a client uses them before it owns anything.
int Adapter::gateway_read(uint32_t reg, uint32_t& value)
{
    switch (reg) {
        case gw::kSpace:
            gateway_check_owner(reg);
            value = s_->space_reg;
            return 0;
        // Each read hands out the current ticket and advances the counter, so two readers do not
        // get the same number in a row.
        case gw::kCounter: value = s_->counter++; return 0;
        case gw::kSemaphore:
            value = s_->semaphore;
            // The value was fetched before the release, so with 2 reads left, both of them still
            // return the ticket and the third returns 0. A count of 0 means that reads never free
            // the semaphore.
            if (value && s_->semaphore_reads_left && --s_->semaphore_reads_left == 0) {
                s_->semaphore = 0;  // the other owner lets go
                s_->semaphore_owner = Identity{};
            }
            return 0;
        case gw::kAddress:
            gateway_check_owner(reg);
            if (s_->pending_op && s_->flag_reads_left && --s_->flag_reads_left == 0)
                gateway_complete();
            value = s_->addr_flag;
            return 0;
        case gw::kData:
            gateway_check_owner(reg);
            value = s_->data;
            return 0;
    }
    value = load_le32(s_->config + kCapVendor + reg);
    return 0;
}

// Only a write to the address register can return an error; the other registers always accept the
// value or ignore it.
int Adapter::gateway_write(uint32_t reg, uint32_t value)
{
    switch (reg) {
        case gw::kSpace: {
            gateway_check_owner(reg);
            const unsigned space = field(value, 0, 16);
            const bool offered = space_offered(space);
            // The low 16 bits hold the space and bits 16 to 28 keep what was written, while bit 29
            // is the device's answer. Writing 0x2 reads back as 0x20000002 if space 2 is offered,
            // and as 0x2 if not.
            s_->space_reg = (value & 0x1fff0000u) | space | (offered ? gw::kStatusSupported : 0u);
            event(EventKind::SpaceSelect, space, 0, offered);
            return 0;
        }
        // The counter only moves through reads; writes to it are dropped.
        case gw::kCounter: return 0;
        case gw::kSemaphore: {
            const Identity me = current_identity();
            // Zero frees the semaphore no matter who holds it; only the counter and event differ
            // for a foreign holder. Releasing a free semaphore records nothing.
            if (value == 0) {
                if (s_->semaphore != 0) {
                    if (s_->semaphore_owner == me) {
                        ++s_->counters.semaphore_releases;
                        event(EventKind::SemRelease, 0, 0, s_->semaphore);
                    } else {
                        ++s_->counters.foreign_releases;
                        event(EventKind::ForeignRelease, 0, 0, s_->semaphore);
                    }
                }
                s_->semaphore = 0;
                s_->semaphore_owner = Identity{};
            } else if (s_->semaphore == 0) {
                // Only a free semaphore takes a new ticket. A nonzero write while it is held is
                // ignored without an error, so a client must read the register back to learn
                // whether it won.
                s_->semaphore = value;
                s_->semaphore_owner = me;
                ++s_->counters.semaphore_takes;
                event(EventKind::SemTake, 0, 0, value);
            }
            return 0;
        }
        case gw::kAddress: gateway_check_owner(reg); return gateway_start(value);
        case gw::kData:
            gateway_check_owner(reg);
            // Must be written before the address register, because the write there may carry out
            // the operation at once with the data held at that moment.
            s_->data = value;
            return 0;
    }
    return 0;
}

// One CR word through the legacy window, in space 2.
int Adapter::legacy_transfer(bool write, uint32_t address, uint32_t& value)
{
    // Bit 0 can carry the direction in the write-only mode, so it must not reach the CR address:
    // 0xf0015 becomes 0xf0014.
    address &= ~3u;
    Outcome o =
        write ? cr_write(2, address, value, Path::LegacyWindow) : cr_read(2, address, value, Path::LegacyWindow);
    // The window has no flag to poll, so a timeout is reported as EIO just like an error.
    if (o != Outcome::Ok)
        return EIO;
    event(write ? EventKind::LegacyWrite : EventKind::LegacyRead, 2, address, value);
    return 0;
}

// Reads one aligned dword with its side effects and returns 0 or an errno value.
int Adapter::config_read_dword(uint32_t off, uint32_t& value)
{
    if (gateway_register(off))
        return gateway_read(off - kCapVendor, value);
    if (cfg_.family && off == kLegacyAddr) {
        value = cfg_.legacy_address_readback ? s_->legacy_addr : 0xbadacce5u;
        return 0;
    }
    if (cfg_.family && off == kLegacyData) {
        // In this mode the write to the address register has already done the transfer, so only
        // its latched result is returned. With readback, each data read performs a CR read of its
        // own.
        if (!cfg_.legacy_address_readback) {
            value = s_->legacy_data;
            return 0;
        }
        return legacy_transfer(false, s_->legacy_addr, value);
    }
    value = load_le32(s_->config + off);
    return 0;
}

// Handles one aligned dword. Apart from the gateway, the legacy window and the command register,
// writes are accepted and have no effect.
int Adapter::config_write_dword(uint32_t off, uint32_t value)
{
    if (gateway_register(off))
        return gateway_write(off - kCapVendor, value);
    if (cfg_.family && off == kLegacyAddr) {
        s_->legacy_addr = value;
        if (cfg_.legacy_address_readback)
            return 0;
        // Write-only address register: bit 0 set starts a read, clear a write of
        // the data written before.
        return legacy_transfer(!(value & 1u), value, s_->legacy_data);
    }
    if (cfg_.family && off == kLegacyData) {
        // Without readback the word only waits here for the address write that sends it, so data
        // must come before address; with readback the order is the reverse.
        if (!cfg_.legacy_address_readback) {
            s_->legacy_data = value;
            return 0;
        }
        return legacy_transfer(true, s_->legacy_addr, value);
    }
    if (off == 0x04) {  // command register; status bits are read-only here
        store_le16(s_->config + 4, uint16_t(value));
    }
    return 0;
}

namespace {

// The byte range [start, end) of an access at off, cut to the configuration
// space; false with the call's result in `result` when nothing is transferred.
bool config_range(size_t len, off_t off, uint32_t& start, uint32_t& end, ssize_t& result)
{
    // 0 is also the answer for an empty access or one starting at or past the end, so neither
    // counts as an error.
    result = 0;
    if (off < 0) {
        errno = EINVAL;
        result = -1;
        return false;
    }
    if (uint64_t(off) >= kConfigBytes || len == 0)
        return false;
    // The offset is already known to be below kConfigBytes, so the subtraction cannot wrap. Four
    // bytes asked for two bytes before the end become two.
    if (len > kConfigBytes - size_t(off))
        len = kConfigBytes - size_t(off);
    start = uint32_t(off);
    end = uint32_t(off + off_t(len));
    return true;
}

}  // namespace

// Switches recording to a new buffer, or off with null, and returns how many calls were seen since
// the last switch. That can exceed the old capacity. The buffer is written to until the next
// switch.
size_t Adapter::record(vantrel_emulator_access* buf, size_t cap)
{
    const size_t calls = record_calls_;
    record_ = buf;
    record_cap_ = buf ? cap : 0;
    record_calls_ = 0;
    return calls;
}

void Adapter::note_config_call(bool write, uint32_t offset, size_t length, const void* buf)
{
    ++s_->counters.config_accesses;
    if (!record_)
        return;
    if (record_calls_ < record_cap_) {
        vantrel_emulator_access& a = record_[record_calls_];
        a = vantrel_emulator_access{offset, uint32_t(length), 0, write ? 1u : 0u};
        // Keeps at most the first four bytes written; shorter writes leave the rest of value zero,
        // and reads record 0.
        if (write)
            std::memcpy(&a.value, buf, length < 4 ? length : 4);
    }
    // Counts on past the capacity, so the caller of record() can tell that entries were dropped.
    ++record_calls_;
}

// Splits the access into aligned dwords. Fully covered ones are read with side effects, the others
// through config_peek(). Four bytes from offset 2 touch dwords 0 and 4, both partially, so neither
// triggers anything.
ssize_t Adapter::config_read(void* buf, size_t len, off_t off)
{
    uint32_t start, end;
    ssize_t result;
    if (!config_range(len, off, start, end, result))
        return result;
    Guard g(*this);
    note_config_call(false, start, end - start, nullptr);
    auto* out = static_cast<uint8_t*>(buf);
    for (uint32_t d = start & ~3u; d < end; d += 4) {
        uint32_t value;
        const bool whole = d >= start && d + 4 <= end;
        if (whole) {
            if (int e = config_read_dword(d, value)) {
                // Dwords before the failing one have already been copied out and their side
                // effects stay.
                errno = e;
                return -1;
            }
        } else {
            if (gateway_register(d)) {
                ++s_->counters.partial_accesses;
                event(EventKind::Partial, 0, d, 0);
            }
            value = config_peek(d);
        }
        uint8_t bytes[4];
        // Back to little-endian bytes, so the copy below can pick single bytes independent of the
        // host's byte order.
        store_le32(bytes, value);
        for (uint32_t b = 0; b < 4; ++b)
            if (d + b >= start && d + b < end)
                out[d + b - start] = bytes[b];
    }
    return ssize_t(end - start);
}

ssize_t Adapter::config_write(const void* buf, size_t len, off_t off)
{
    uint32_t start, end;
    ssize_t result;
    if (!config_range(len, off, start, end, result))
        return result;
    // Only an exact four-byte nonzero write to the semaphore register qualifies; a release writes
    // zero and passes by.
    if (start == kCapVendor + gw::kSemaphore && end == start + 4 && cfg_.family && cfg_.gateway &&
        load_le32(static_cast<const uint8_t*>(buf)) != 0)
        hold_point();  // an attempt to take the semaphore begins a transaction
    Guard g(*this);
    note_config_call(true, start, end - start, buf);
    if (!cfg_.family) {
        // Nothing of the family's protocol may touch another vendor's function.
        ++s_->counters.foreign_function_writes;
        event(EventKind::ForeignWrite, 0, start, end - start);
        // The full length is reported as written although nothing was changed.
        return ssize_t(end - start);
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    for (uint32_t d = start & ~3u; d < end; d += 4) {
        if (d >= start && d + 4 <= end) {
            if (int e = config_write_dword(d, load_le32(in + d - start))) {
                errno = e;
                return -1;
            }
        } else if (gateway_register(d) || d == kLegacyAddr || d == kLegacyData) {
            // Partial writes are dropped wherever they land, though the call still reports their
            // bytes as written. Only those hitting the gateway or the legacy window are counted.
            ++s_->counters.partial_accesses;
            event(EventKind::Partial, 0, d, 1);
        }
    }
    return ssize_t(end - start);
}

}  // namespace vemu
