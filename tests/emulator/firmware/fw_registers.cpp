/*
 * Answers register-access frames in place from a parsed configuration and a block of state that
 * outlives single commands. parse_register_config reads the settings and places the stored
 * registers behind the flash contents, register_state_bytes gives the block size that follows from
 * them, and init_register_state fills the block on first use. These come before
 * answer_register_frame, and with the same configuration, because the offsets into the block
 * depend on it. That function checks the two TLV headers, picks a forced status, a stored register
 * or a modelled one, and writes the resulting status into the header. The flash models share the
 * contents and the MFMC settings, so protection set through MFMC decides what MFBA and MFBE
 * accept.
 */
#include "tests/emulator/firmware/fw_registers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/emulator/firmware/fw_bits.h"
#include "tests/emulator/src/bits.h"
#include "tests/emulator/src/description.h"

namespace fwemu {
namespace {

// Bytes before the register data: four words of operation TLV, then the one-word register TLV
// header.
constexpr size_t kTlvBytes = 20;

// MGIR answer (160-byte image; part offsets: hardware 0, firmware 32, software 96, device 128).
void answer_mgir(const RegisterConfig& cfg, uint8_t* d, size_t size)
{
    // Built in a full-size local image so that a caller with a smaller buffer gets a clean prefix
    // instead of an overrun.
    uint8_t img[160] = {};
    set_bits(img, 0, 16, cfg.hw_rev);
    set_bits(img, 16, 16, cfg.device_id);
    set_bits(img, 40, 8, cfg.num_ports);
    set_bits(img, 80, 16, cfg.hw_dev_id);
    uint8_t* fw = img + 32;
    set_bits(fw, 7, 1, cfg.secured ? 1 : 0);
    set_bits(fw, 8, 8, cfg.fw_major);
    set_bits(fw, 16, 8, cfg.fw_minor);
    set_bits(fw, 24, 8, cfg.fw_sub_minor);
    // The 16-byte field is zero-padded when the text is shorter and has no terminator when the
    // text fills it; longer text is cut.
    for (size_t i = 0; i < cfg.psid.size() && i < 16; ++i)
        fw[16 + i] = uint8_t(cfg.psid[i]);
    // With more than 160 bytes available, the bytes past the image keep what the request held.
    std::memcpy(d, img, size < sizeof img ? size : sizeof img);
}

uint8_t answer_mfpa(const RegisterConfig& cfg, uint8_t* d, size_t size, unsigned method)
{
    if (size < 32)
        return kStatusBadParam;
    if (method == 2)
        return kStatusOk;  // boot address: accepted and forgotten
    // The flash select is bits 26 and 27, which is mask 0x30 of byte 3. The other flash registers
    // keep it in the same place.
    const unsigned fs = get_bits(d, 26, 2);
    if (fs >= cfg.flash_num)
        return kStatusBadParam;
    // Clearing starts at byte 4 so that the first word, with the flash select, returns to the
    // caller as it was sent.
    std::memset(d + 4, 0, 28);
    set_bits(d, 156, 4, cfg.flash_num);
    set_bits(d, 168, 24, cfg.jedec_id);
    set_bits(d, 214, 10, cfg.sector_size_log2);
    set_bits(d, 192, 8, 0);
    set_bits(d, 224, 32, cfg.capability_mask);
    set_bits(d, 130, 1, cfg.bulk_64kb_erase ? 1 : 0);
    set_bits(d, 142, 1, cfg.sector_wrp ? 1 : 0);
    set_bits(d, 143, 1, cfg.sub_sector_wrp ? 1 : 0);
    return kStatusOk;
}

// Flashes with contents: the two-bit flash select reaches four of what MFPA reports.
unsigned stored_flashes(const RegisterConfig& cfg)
{
    // flash_num may be as high as 15 and MFPA reports it in full, but two select bits and the four
    // mfmc entries allow contents for only four flashes. Sizes and offsets of the state block go
    // through this limit too.
    return std::min(cfg.flash_num, 4u);
}

// The flash a register's flash select names, or null when there is none.
uint8_t* selected_flash(const RegisterConfig& cfg, RegisterState& st, const uint8_t* d)
{
    // A non-null result also proves the select is below 4, which callers rely on when they index
    // st.mfmc with the same bits.
    const unsigned fs = get_bits(d, 26, 2);
    return fs < stored_flashes(cfg) ? st.flash + size_t(fs) * cfg.flash_size : nullptr;
}

// Write protection set through MFMC covers the top of the flash.
bool write_protected(const RegisterConfig& cfg, const FlashConfigState& m, uint32_t addr, uint32_t n)
{
    if (!m.wrp_en)
        return false;
    const uint64_t unit = m.block_size ? (64u << 10) : (4u << 10);
    // The count is a power of two, so 0 still protects one unit. With 4 KB units and a count of 3
    // the top 32 KB are covered: on a 1 MB flash, 0xf8000 upwards. The clamp keeps the subtraction
    // in the return from going below zero.
    const uint64_t prot = std::min<uint64_t>(unit << m.wrp_block_count, cfg.flash_size);
    // Compares the end of the range, so an access that starts below the protected area and runs
    // into it is caught as well. The sum is 64-bit so that it cannot wrap.
    return uint64_t(addr) + n > cfg.flash_size - prot;
}

// Reads (method 1) or programs (method 2) up to 256 bytes. The image holds the length at bit 55,
// the address at byte 8 and the data from byte 12. The caller has already ruled out other methods.
uint8_t answer_mfba(const RegisterConfig& cfg, RegisterState& st, uint8_t* d, size_t size, unsigned method)
{
    if (size < 12)
        return kStatusBadParam;
    // Nine bits wide because 256 itself is a valid length; the larger values it can hold are
    // refused below.
    const uint32_t n = get_bits(d, 55, 9);
    const uint32_t addr = get_bits(d, 64, 32);
    uint8_t* flash = selected_flash(cfg, st, d);
    // The address is compared with the flash size before the subtraction, which would otherwise
    // wrap for an address past the end. A zero length passes, even at the very end of the flash.
    if (!flash || n > 256 || size < 12 + size_t(n) || addr > cfg.flash_size || cfg.flash_size - addr < n)
        return kStatusBadParam;
    if (method == 1) {
        std::memcpy(d + 12, flash + addr, n);
    } else {
        if (write_protected(cfg, st.mfmc[get_bits(d, 26, 2)], addr, n))
            return kStatusBadParam;
        // Old byte 0xf0 programmed with 0x3c becomes 0x30. Getting a bit back to 1 takes an erase
        // through MFBE.
        for (uint32_t i = 0; i < n; ++i)
            flash[addr + i] &= d[12 + i];  // NOR: programming clears bits
    }
    return kStatusOk;
}

// Erases one block, write only. Without a size flag the block is the configured sector; the 64 KB
// flag is tested first and wins if the 32 KB flag is set too.
uint8_t answer_mfbe(const RegisterConfig& cfg, RegisterState& st, uint8_t* d, size_t size, unsigned method)
{
    // A wrong method is reported as such even when the image is also too short.
    if (size < 12 || method != 2)
        return method != 2 ? kStatusMethodNotSupported : kStatusBadParam;
    uint32_t block = 1u << cfg.sector_size_log2;
    if (get_bits(d, 2, 1))
        block = 64u << 10;
    else if (get_bits(d, 1, 1))
        block = 32u << 10;
    // Rounds down to the start of the block, so an address inside it erases the whole block:
    // 0x12345 becomes 0x12000 with 4 KB sectors and 0x10000 with 64 KB blocks. The mask needs a
    // power-of-two block size.
    const uint32_t addr = get_bits(d, 64, 32) & ~(block - 1);
    uint8_t* flash = selected_flash(cfg, st, d);
    if (!flash || addr >= cfg.flash_size)
        return kStatusBadParam;
    // The last block is shortened when the flash size is not a multiple of the block size, so the
    // fill stays inside the selected flash and does not reach what follows it in the state block.
    const uint32_t n = cfg.flash_size - addr < block ? cfg.flash_size - addr : block;
    if (write_protected(cfg, st.mfmc[get_bits(d, 26, 2)], addr, n))
        return kStatusBadParam;
    std::memset(flash + addr, 0xff, n);
    return kStatusOk;
}

uint8_t answer_mfmc(const RegisterConfig& cfg, RegisterState& st, uint8_t* d, size_t size, unsigned method)
{
    if (size < 28)
        return kStatusBadParam;
    const unsigned fs = get_bits(d, 26, 2);
    if (fs >= stored_flashes(cfg))
        return kStatusBadParam;
    // The reference points into the persistent state, so a SET takes effect for later MFBA and
    // MFBE commands on this flash.
    FlashConfigState& m = st.mfmc[fs];
    if (method == 1) {
        // fs was read before this wipe and is put back after it, so the reply still names its
        // flash.
        std::memset(d, 0, 28);
        set_bits(d, 26, 2, fs);
        set_bits(d, 32, 1, m.wrp_en);
        set_bits(d, 46, 2, m.block_size);
        set_bits(d, 56, 8, m.wrp_block_count);
        set_bits(d, 135, 1, m.quad_en);
        set_bits(d, 220, 4, m.dummy_clock_cycles);
        return kStatusOk;
    }
    // A SET replaces all five settings together. To change one, a caller has to send the others
    // with their present values, or fields left at zero are reset.
    m.wrp_en = uint8_t(get_bits(d, 32, 1));
    m.block_size = uint8_t(get_bits(d, 46, 2));
    m.wrp_block_count = uint8_t(get_bits(d, 56, 8));
    m.quad_en = uint8_t(get_bits(d, 135, 1));
    m.dummy_clock_cycles = uint8_t(get_bits(d, 220, 4));
    return kStatusOk;
}

// Keeps one lock state for the device. GET reports only whether it is locked: the image is zeroed
// first, so the key is not returned.
uint8_t answer_mlock(RegisterState& st, uint8_t* d, size_t size, unsigned method)
{
    if (size < 16)
        return kStatusBadParam;
    if (method == 1) {
        std::memset(d, 0, 16);
        set_bits(d, 24, 8, st.locked);
        return kStatusOk;
    }
    const uint32_t op = get_bits(d, 24, 8);
    const uint64_t key = get_bits64(d, 64);
    if (op == 1) {
        st.locked = 1;
        st.key = key;
    } else if (op == 0) {
        // The key is compared only while locked; unlocking when already unlocked succeeds with any
        // key.
        if (st.locked && key != st.key)
            return kStatusBadParam;
        st.locked = 0;
    } else {
        return kStatusBadParam;
    }
    return kStatusOk;
}

// Reads up to 256 consecutive words of the emulated device. The base address is at byte 4, the
// count in the nine bits from bit 87, and the words follow from byte 16.
uint8_t answer_icsr(vantrel_emulator::Device& dev, uint8_t* d, size_t size, unsigned method)
{
    if (method != 1)
        return kStatusMethodNotSupported;
    if (size < 16)
        return kStatusBadParam;
    const uint32_t base = get_bits(d, 32, 32);
    const uint32_t n = get_bits(d, 87, 9);
    // The count comes from the request, so the buffer must be shown to hold all the answers before
    // the loop writes them: 3 words need 28 bytes.
    if (n > 256 || size < 16 + 4 * size_t(n))
        return kStatusBadParam;
    // Addresses advance by 4 for each word, and set_bits stores each value big-endian whatever the
    // host's byte order.
    for (uint32_t i = 0; i < n; ++i)
        set_bits(d + 16 + 4 * i, 0, 32, dev.peek(2, base + 4 * i));
    return kStatusOk;
}

// MJTAG (44-byte image): the command word (cmd at bit 0, 2 bits; size at bit 24, 8 bits),
// then one byte per step (tdi at bit 7, tdo at bit 4). The register carries exactly the
// command word and the steps rounded up to whole words, one word when there are none;
// the chain behind it loops TDI back to TDO.
uint8_t answer_mjtag(uint8_t* d, size_t size)
{
    if (size < 4)
        return kStatusBadParam;
    const uint32_t cmd = get_bits(d, 0, 2), steps = get_bits(d, 24, 8);
    // Five steps round up to two words, so the register must be exactly 12 bytes; zero steps still
    // take one word, making 8.
    size_t step_words = steps / 4 + (steps % 4 ? 1 : 0);
    if (step_words == 0)
        step_words = 1;
    if (steps > 40 || cmd > 2 || size != 4 + 4 * step_words)
        return kStatusBadParam;
    // Only command 0 moves data: each step's tdi bit is copied to the tdo bit of the same byte.
    // The other accepted commands return the image unchanged.
    if (cmd == 0)
        for (uint32_t i = 0; i < steps; ++i)
            set_bits(d + 4 + i, 4, 1, get_bits(d + 4 + i, 7, 1));
    return kStatusOk;
}

// Ids the models above answer; the store may not take them over.
bool modelled(uint16_t id)
{
    // Keep this list in step with the switch in answer_register_frame. The store is searched
    // before that switch, so an id missing here could be configured as a stored register and hide
    // its model.
    for (uint16_t m : {0x9020, 0x9010, 0x9011, 0x9012, 0x9013, 0x402d, 0x38f0, 0x901f})
        if (m == id)
            return true;
    return false;
}

// image is the register's current contents inside the state block, not the configured start image,
// so a SET is seen by later GETs. A GET copies the data even when the configured status is an
// error.
uint8_t answer_stored(const StoredRegister& r, uint8_t* image, uint8_t* d, size_t size, unsigned method)
{
    if (method == 1 ? !r.get : !r.set)
        return kStatusMethodNotSupported;
    // A shorter access touches only the front of the register, and a longer one leaves the extra
    // bytes of the frame alone.
    const size_t n = std::min(size, size_t(r.size));
    if (method == 1)
        std::memcpy(d, image, n);
    else if (r.status == kStatusOk)
        std::memcpy(image, d, n);  // a refused write changes nothing
    return r.status;
}

// "registers": {"<id>": {"size": n, "image": "<hex bytes>", "methods": ["get", "set"], "status": s}}
void parse_stored_registers(const Json::Value& regs, RegisterConfig& c)
{
    if (!regs.isObject())
        throw std::runtime_error("\"firmware\" \"registers\": must be an object");
    for (const auto& key : regs.getMemberNames()) {
        const std::string where = "\"firmware\" \"registers." + key + "\"";
        size_t used = 0;
        unsigned long id = 0;
        try {
            // Base 0 takes the base from the prefix, so "0x9100" and "37120" name the same
            // register.
            id = std::stoul(key, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // used stops at the first character that is not part of the number, so trailing text such
        // as in "0x9100x" is refused.
        if (used != key.size() || id > 0xffff)
            throw std::runtime_error(where + ": not a register id");
        if (modelled(uint16_t(id)))
            throw std::runtime_error(where + ": the firmware models this register");
        const Json::Value& e = regs[key];
        if (!e.isObject())
            throw std::runtime_error(where + ": must be an object");
        // A misspelt key is an error instead of a silently ignored setting; "comment" is let
        // through and not read.
        for (const auto& k : e.getMemberNames())
            if (k != "size" && k != "image" && k != "methods" && k != "status" && k != "comment")
                throw std::runtime_error(where + ": unknown key \"" + k + "\"");
        StoredRegister r;
        r.size = uint32_t(vemu::json_number(e["size"], "registers size"));
        if (!r.size || r.size % 4 || r.size > 1004)
            throw std::runtime_error(where + ": size is 4 to 1004 bytes, whole words");
        if (e.isMember("image")) {
            if (!e["image"].isString())
                throw std::runtime_error(where + ": image is a text of hex bytes");
            r.image = vemu::hex_bytes(e["image"].asString(), "registers image");
        }
        if (r.image.size() > r.size)
            throw std::runtime_error(where + ": image longer than size");
        // Pads a short or absent image with zeros. init_register_state copies r.size bytes out of
        // this vector and depends on it being that long.
        r.image.resize(r.size, 0);
        if (e.isMember("methods")) {
            if (!e["methods"].isArray() || e["methods"].empty())
                throw std::runtime_error(where + ": methods is a list of \"get\" and \"set\"");
            // Both methods are allowed by default; a given list replaces that default, so the
            // flags start from false.
            r.get = r.set = false;
            for (const auto& m : e["methods"]) {
                const std::string name = m.isString() ? m.asString() : "";
                if (name == "get")
                    r.get = true;
                else if (name == "set")
                    r.set = true;
                else
                    throw std::runtime_error(where + ": methods is a list of \"get\" and \"set\"");
            }
        }
        if (e.isMember("status")) {
            const uint64_t st = vemu::json_number(e["status"], "registers status");
            // The reply header has seven bits for the status, next to the reply bit.
            if (st > 0x7f)
                throw std::runtime_error(where + ": status is 7 bits");
            r.status = uint8_t(st);
        }
        // Two spellings of one id share this entry, and the one visited later replaces the other.
        // state_offset is filled in by parse_register_config once the flash layout is known.
        c.stored[uint16_t(id)] = r;
    }
}

}  // namespace

// Later sources override earlier ones: defaults in RegisterConfig, then the device's hardware id
// and description, then the section's own objects. Absent objects and keys leave the earlier value
// in place.
RegisterConfig parse_register_config(const vantrel_emulator::Device& dev, const Json::Value& s)
{
    RegisterConfig c;
    c.hw_dev_id = dev.hw_id();
    const Json::Value& desc = dev.description();
    if (desc.isMember("hw_rev"))
        c.hw_rev = uint16_t(vemu::json_number(desc["hw_rev"], "hw_rev"));
    const Json::Value& m = s["mgir"];
    if (m.isObject()) {
        if (m.isMember("device_id"))
            c.device_id = uint16_t(vemu::json_number(m["device_id"], "mgir.device_id"));
        if (m.isMember("hw_rev"))
            c.hw_rev = uint16_t(vemu::json_number(m["hw_rev"], "mgir.hw_rev"));
        if (m.isMember("hw_dev_id"))
            c.hw_dev_id = uint16_t(vemu::json_number(m["hw_dev_id"], "mgir.hw_dev_id"));
        if (m.isMember("num_ports"))
            c.num_ports = uint8_t(vemu::json_number(m["num_ports"], "mgir.num_ports"));
        if (m.isMember("secured"))
            c.secured = m["secured"].asBool();
        if (m.isMember("psid"))
            c.psid = m["psid"].asString();
        if (m.isMember("fw_version")) {
            const Json::Value& v = m["fw_version"];
            // Checked as a whole so that a version is not accepted with parts missing.
            if (!v.isArray() || v.size() != 3)
                throw std::runtime_error("\"firmware\" \"mgir.fw_version\": [major, minor, sub_minor]");
            c.fw_major = uint8_t(vemu::json_number(v[0], "fw_version"));
            c.fw_minor = uint8_t(vemu::json_number(v[1], "fw_version"));
            c.fw_sub_minor = uint8_t(vemu::json_number(v[2], "fw_version"));
        }
    }
    const Json::Value& f = s["flash"];
    if (f.isObject()) {
        if (f.isMember("jedec_id"))
            c.jedec_id = uint32_t(vemu::json_number(f["jedec_id"], "flash.jedec_id"));
        if (f.isMember("size"))
            c.flash_size = uint32_t(vemu::json_number(f["size"], "flash.size"));
        if (f.isMember("flash_num"))
            c.flash_num = unsigned(vemu::json_number(f["flash_num"], "flash.flash_num"));
        // MFPA reports the number in a four-bit field.
        if (c.flash_num > 15)
            throw std::runtime_error("\"firmware\" \"flash.flash_num\": 0 to 15");
        if (f.isMember("sector_size_log2"))
            c.sector_size_log2 = unsigned(vemu::json_number(f["sector_size_log2"], "flash.sector_size_log2"));
        if (f.isMember("bulk_64kb_erase"))
            c.bulk_64kb_erase = f["bulk_64kb_erase"].asBool();
        if (f.isMember("sector_wrp"))
            c.sector_wrp = f["sector_wrp"].asBool();
        if (f.isMember("sub_sector_wrp"))
            c.sub_sector_wrp = f["sub_sector_wrp"].asBool();
        if (f.isMember("capability_mask"))
            c.capability_mask = uint32_t(vemu::json_number(f["capability_mask"], "flash.capability_mask"));
        if (f.isMember("random")) {
            c.random_contents = true;
            c.random_seed = uint64_t(vemu::json_number(f["random"], "flash.random"));
        }
    }
    // These statuses are consulted before the stored and the modelled registers, so an id listed
    // here is answered without reading or changing its data.
    const Json::Value& rs = s["reg_status"];
    if (rs.isObject())
        for (const auto& key : rs.getMemberNames())
            c.forced_status[uint16_t(std::stoul(key, nullptr, 0))] = uint8_t(vemu::json_number(rs[key], "reg_status"));
    if (s.isMember("registers"))
        parse_stored_registers(s["registers"], c);
    // Has to follow the parsing of flash count, flash size and registers, since all three fix the
    // layout. With one 1 MB flash and stored registers of 8 and 12 bytes, the offsets are 0x100000
    // and 0x100008, in order of id.
    size_t offset = size_t(stored_flashes(c)) * c.flash_size;  // after the flash contents
    for (auto& [id, r] : c.stored) {
        r.state_offset = offset;
        offset += r.size;
    }
    return c;
}

// Size of the block a caller must provide for RegisterState. It counts from the offset of flash
// because the one-byte array only marks where the contents begin; sizeof would add that byte and
// padding. The sum must match the offsets given out by parse_register_config.
size_t register_state_bytes(const RegisterConfig& cfg)
{
    size_t stored = 0;
    for (const auto& [id, r] : cfg.stored)
        stored += r.size;
    return offsetof(RegisterState, flash) + size_t(stored_flashes(cfg)) * cfg.flash_size + stored;
}

// Fills the flash contents and stored registers once; a block already marked keeps what earlier
// commands wrote. Lock and MFMC settings are not set here, so a new block has to arrive zeroed.
void init_register_state(const RegisterConfig& cfg, RegisterState& st)
{
    if (st.initialised)
        return;
    const size_t total = size_t(stored_flashes(cfg)) * cfg.flash_size;
    // 0xff is the erased state, from which MFBA can program any value.
    std::memset(st.flash, 0xff, total);
    if (cfg.random_contents)
        vemu::fill_splitmix64(st.flash, total, cfg.random_seed);  // all flashes as one image
    for (unsigned fs = 0; fs < stored_flashes(cfg) && !cfg.random_contents; ++fs) {
        uint8_t* flash = st.flash + size_t(fs) * cfg.flash_size;
        // Marks at most the first 64 bytes of each flash and leaves the rest erased. The word at
        // 0x3c of flash 1 reads 01 00 00 3c, so a test can tell which flash and address it got.
        for (uint32_t a = 0; a + 4 <= cfg.flash_size && a < 64; a += 4) {
            // a recognisable start: the address of each word, big-endian, with the flash number in the top byte
            flash[a] = uint8_t(fs);
            flash[a + 1] = 0;
            flash[a + 2] = uint8_t(a >> 8);
            flash[a + 3] = uint8_t(a);
        }
    }
    for (const auto& [id, r] : cfg.stored)
        std::memcpy(st.flash + r.state_offset, r.image.data(), r.size);
    // Set last, so that a block whose filling was cut short is filled again.
    st.initialised = 1;
}

// Validates the frame, dispatches on the register id and turns the request into its reply. Errors
// are reported through the status in the header; st must have been prepared by
// init_register_state.
void answer_register_frame(vantrel_emulator::Device& dev, const RegisterConfig& cfg, RegisterState& st, uint8_t* frame,
                           size_t frame_len)
{
    // Too short to hold both headers, so the frame is left untouched, without even a status.
    if (frame_len < kTlvBytes)
        return;
    uint8_t status = kStatusOk;
    const unsigned op_type = get_bits(frame, 0, 5), op_len = get_bits(frame, 5, 11);
    const unsigned reg_id = get_bits(frame, 32, 16), method = get_bits(frame, 49, 7);
    const unsigned cls = get_bits(frame, 56, 8);
    const unsigned reg_type = get_bits(frame + 16, 0, 5), reg_len = get_bits(frame + 16, 5, 11);
    // The register TLV length counts words and includes its own header word: a length of 4 means
    // 12 bytes of data. Zero is guarded here because the subtraction would wrap, and is refused
    // just below.
    size_t size = reg_len >= 1 ? size_t(reg_len) * 4 - 4 : 0;
    if (op_type != 1 || op_len != 4 || reg_type != 3 || reg_len < 1) {
        status = kStatusBadTlv;
    } else if (cls != 1) {
        status = kStatusClassNotSupported;
    } else if (method != 1 && method != 2) {
        status = kStatusMethodNotSupported;
    } else {
        // The length is the sender's claim; cutting it to the bytes really available lets the
        // register functions rely on size as their bound.
        if (size > frame_len - kTlvBytes)
            size = frame_len - kTlvBytes;
        uint8_t* d = frame + kTlvBytes;
        auto forced = cfg.forced_status.find(uint16_t(reg_id));
        auto stored = cfg.stored.find(uint16_t(reg_id));
        if (forced != cfg.forced_status.end()) {
            status = forced->second;
        } else if (stored != cfg.stored.end()) {
            status = answer_stored(stored->second, st.flash + stored->second.state_offset, d, size, method);
        } else {
            switch (reg_id) {
                case 0x9020:
                    if (method == 1)
                        answer_mgir(cfg, d, size);
                    else
                        status = kStatusMethodNotSupported;
                    break;
                case 0x9010: status = answer_mfpa(cfg, d, size, method); break;
                case 0x9011: status = answer_mfba(cfg, st, d, size, method); break;
                case 0x9012: status = answer_mfbe(cfg, st, d, size, method); break;
                case 0x9013: status = answer_mfmc(cfg, st, d, size, method); break;
                case 0x402d: status = answer_mlock(st, d, size, method); break;
                case 0x38f0: status = answer_icsr(dev, d, size, method); break;
                // The method is not passed on, so GET and SET both run the steps.
                case 0x901f: status = answer_mjtag(d, size); break;
                default: status = kStatusRegNotSupported; break;
            }
        }
    }
    // Only byte 2 of the headers changes: the reply bit is its top bit and the status the seven
    // below, so kStatusBadParam gives 0x87.
    set_bits(frame, 16, 1, 1);  // dr: this is the reply
    set_bits(frame, 17, 7, status);
}

}  // namespace fwemu

// The names are those parse_register_config looks up in the section and in its mgir and flash
// objects. The keys inside a "registers" entry are checked by parse_stored_registers.
VANTREL_EMULATOR_KEYS("firmware", "reg_status", "registers");
VANTREL_EMULATOR_KEYS("firmware.mgir", "device_id", "hw_rev", "hw_dev_id", "num_ports", "secured", "psid",
                      "fw_version");
VANTREL_EMULATOR_KEYS("firmware.flash", "jedec_id", "size", "flash_num", "sector_size_log2", "bulk_64kb_erase",
                      "sector_wrp", "sub_sector_wrp", "capability_mask", "random");
