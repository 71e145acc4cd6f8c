// Requests of the family's kernel access driver on /dev/<bdf>_qorvcr and
// /dev/<bdf>_qorvconf. The driver runs each gateway transaction itself, under
// the device semaphore, so a semaphore held by someone else makes it fail.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "tests/emulator/src/adapter.h"

namespace vemu {
namespace {

// The switch in driver_request compares whole request values, so a number outside this set falls
// through to ENOTTY.
constexpr unsigned long kParams = 0x8028d001;
constexpr unsigned long kSlot = 0x8004d501;
constexpr unsigned long kRead4 = 0x800cd101;
constexpr unsigned long kWrite4 = 0x400cd102;
constexpr unsigned long kReadBlock = 0x800cd203;
constexpr unsigned long kWriteBlock = 0x410cd204;
constexpr unsigned long kVpdRead4 = 0x800cd601;
// Counted in bytes: 256 bytes are exactly the 64 words of Block::data, so a larger limit needs a
// larger array.
constexpr int32_t kMaxBlock = 256;

struct Word {
    uint32_t space, offset, data;
};
// size is in bytes and signed, so a negative length from the caller can be recognised and refused.
struct Block {
    uint32_t space, offset;
    int32_t size;
    uint32_t data[64];
};
struct Params {
    uint32_t domain, bus, slot, func, bar, device, vendor, subsystem_device, subsystem_vendor, vendor_specific_cap;
};
struct Vpd {
    uint32_t offset, timeout, data;
};
// The records are copied byte for byte to and from the caller's memory, so padding or an added
// field would shift what the caller reads.
static_assert(sizeof(Params) == 40 && sizeof(Block) == 268 && sizeof(Word) == 12, "driver records");

// Success maps to 0, which lets callers write "if (int e = ...) return e".
int outcome_errno(Outcome o)
{
    return o == Outcome::Ok ? 0 : o == Outcome::Error ? EIO : ETIMEDOUT;
}

}  // namespace

// Returns 0 or a positive errno value and leaves errno itself alone. The record behind arg is
// copied in, worked on locally and copied back on success, so a failed request leaves the caller's
// memory as it was.
int Adapter::driver_request(bool cr_node, unsigned long request, void* arg)
{
    if (!arg)
        return EFAULT;
    hold_point();
    Guard g(*this);
    // The CR node reaches CR space through BAR0; the configuration node through
    // the gateway (in the requested space) or the legacy window.
    auto resolve_space = [&](uint32_t requested, unsigned& space) {
        if (cr_node || !(cfg_.family && cfg_.gateway)) {
            space = 2;
            return 0;
        }
        // A requested space of 0 means the default, space 2. An unoffered space gives EINVAL even
        // while the semaphore is held, because that test comes first.
        space = requested ? requested : 2;
        if (!space_offered(space))
            return EINVAL;
        if (s_->semaphore != 0)
            return EBUSY;
        return 0;
    };
    switch (request) {
        case kParams: {
            if (cfg_.driver_params_fail)
                return EIO;
            // Filled by position: the device ids come before the vendor ids here, so the order
            // must follow the fields of Params.
            Params p{cfg_.domain,
                     cfg_.bus,
                     cfg_.dev,
                     cfg_.fn,
                     0,
                     cfg_.device_id,
                     cfg_.vendor_id,
                     cfg_.subsys_id,
                     cfg_.subsys_vendor_id,
                     (cfg_.family && cfg_.gateway) ? kCapVendor : 0u};
            std::memcpy(arg, &p, sizeof p);
            return 0;
        }
        case kSlot:
            if (cfg_.driver_slot_fails)
                return EINVAL;
            std::memcpy(arg, &cfg_.driver_slot, sizeof(uint32_t));
            return 0;
        case kRead4:
        case kWrite4: {
            Word w;
            std::memcpy(&w, arg, sizeof w);
            unsigned space;
            if (int e = resolve_space(w.space, space))
                return e;
            if (request == kRead4) {
                if (int e = outcome_errno(cr_read(space, w.offset, w.data, Path::Driver)))
                    return e;
                event(EventKind::DriverRead, space, w.offset, w.data);
                std::memcpy(arg, &w, sizeof w);
                return 0;
            }
            if (int e = outcome_errno(cr_write(space, w.offset, w.data, Path::Driver)))
                return e;
            event(EventKind::DriverWrite, space, w.offset, w.data);
            return 0;
        }
        case kReadBlock:
        case kWriteBlock: {
            Block b;
            std::memcpy(&b, arg, sizeof b);
            // Must precede the loop, which indexes data by size / 4. A size of 256 fills all 64
            // words, 6 is refused because 6 & 3 is 2, and 0 passes and moves nothing.
            if (b.size < 0 || b.size > kMaxBlock || (b.size & 3))
                return EINVAL;
            unsigned space;
            if (int e = resolve_space(b.space, space))
                return e;
            // Offset 0x100 with size 12 touches 0x100, 0x104 and 0x108. When a later word fails,
            // the words already written stay written.
            for (int32_t i = 0; i < b.size / 4; ++i) {
                const uint32_t address = b.offset + 4 * uint32_t(i);
                Outcome o = request == kReadBlock ? cr_read(space, address, b.data[i], Path::Driver)
                                                  : cr_write(space, address, b.data[i], Path::Driver);
                if (int e = outcome_errno(o))
                    return e;
                event(request == kReadBlock ? EventKind::DriverRead : EventKind::DriverWrite, space, address,
                      b.data[i]);
            }
            if (request == kReadBlock)
                std::memcpy(arg, &b, sizeof b);
            return 0;
        }
        case kVpdRead4: {
            if (cr_node)
                return ENOTTY;
            Vpd v;
            std::memcpy(&v, arg, sizeof v);
            // Two tests, because the subtraction is unsigned and would wrap for an offset past the
            // end. With 10 bytes of VPD, offset 6 is accepted and 7 is refused, since only 3 bytes
            // remain.
            if (v.offset > cfg_.vpd.size() || cfg_.vpd.size() - v.offset < 4)
                return EINVAL;
            std::memcpy(&v.data, cfg_.vpd.data() + v.offset, 4);
            std::memcpy(arg, &v, sizeof v);
            return 0;
        }
    }
    return ENOTTY;
}

}  // namespace vemu
