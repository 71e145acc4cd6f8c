// The emulated InfiniBand fabric: adapters whose description has an "inband"
// section answer management datagrams sent through the emulated libibmad, and
// dlopen of libibmad's names loads that library instead of the host's.
//
// Answers: vendor CR words by SMP (attribute 0xff50) and by vendor-class GMP
// (class 0x09, attribute 0x50) through the model's CR space 2 with its hooks and
// fault knobs; register frames (0xff52) by the firmware agent's register model;
// lease semaphores (0xff53) shared by all processes on the description;
// NodeInfo, SwitchInfo, general information (class 0x0a, 0x17), software reset
// (0x12) and register blocks (0x51).
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/emulator/agent.h"
#include "tests/emulator/firmware/fw_registers.h"
#include "tests/emulator/ibmad/ib_bridge.h"
#include "tests/emulator/ibmad/ibmad_abi.h"
#include "tests/emulator/ibmad/lease_slots.h"
#include "tests/emulator/src/emulator.h"
#include "tests/emulator/src/interpose.h"
#include "tests/emulator/src/shared_state.h"

namespace {

using vantrel_emulator::Device;

// MAD status values the model answers with.
constexpr int kStatusBusy = 0x1;
constexpr int kStatusUnsupported = 0x0c;  // method and attribute combination not supported
constexpr int kStatusBadData = 0x1c;      // invalid attribute or modifier value
constexpr uint32_t kVendorOui = 0x1405;
constexpr unsigned kSemSlots = ibemu::kLeaseSlots;
// Marks slots that "semaphore_held" lists as taken. It is non-zero, so a lock request finds the
// slot busy.
constexpr uint32_t kHeldElsewhereKey = 0x5e11;
// The lease the flash-programming resource takes, and the flash data registers it guards.
constexpr unsigned kFlashProgrammingLease = 0x10;
constexpr unsigned kRegMfba = 0x9011, kRegMfbe = 0x9012;
constexpr unsigned kDeviceStatusBusy = 1;  // register-access device status

using SemState = ibemu::LeaseSlots;

// Matched by attribute alone. A positive times counts down with each use; at 0 the entry stays in
// the list but is passed over.
struct StatusFault {
    unsigned attr;
    int status;
    long times;  // -1: always
};

// One adapter as the fabric sees it. drop and the times in status_faults count down in this
// process under the fabric's mutex, while sem and reg_state point into blocks shared with other
// processes and are used under the device lock when datagrams are answered.
struct Node {
    std::string bdf;
    Device* dev = nullptr;
    int lid = 0;
    std::vector<uint8_t> route;  // the whole route, the local port's 0 first; empty: none
    bool gmp_cr = true;
    uint16_t node_device_id = 0;
    uint64_t vkey = 0;
    unsigned sem_max = 0;
    unsigned lease_exponent = 4;
    bool leased = true;
    uint32_t general_info[58] = {0};
    bool is_switch = false, managed = false;
    long drop = 0;
    int latency_ms = 0;
    std::vector<StatusFault> status_faults;
    SemState* sem = nullptr;
    bool has_firmware = false;
    fwemu::RegisterConfig regs;
    fwemu::RegisterState* reg_state = nullptr;
};

// mu guards both nodes and trace. Nodes are held by pointer, so a Node* stays valid when the
// vector grows.
struct Fabric {
    std::mutex mu;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<std::string> trace;
};

Fabric& fabric()
{
    static Fabric* f = new Fabric();  // never destroyed: late calls during exit
    return *f;
}

// Keeps the low 32 bits; the 64-bit vkey is therefore read with json_number directly.
uint32_t number(const Json::Value& v, const char* what)
{
    return uint32_t(vemu::json_number(v, what));
}

// Splits at commas or dots: "0,1,3" gives {0, 1, 3}. Throws on an empty hop, a non-digit or a
// value above 255.
std::vector<uint8_t> parse_route(const std::string& text)
{
    std::vector<uint8_t> hops;
    size_t pos = 0;
    // The <= matters for a trailing separator: with "0," the second pass starts at the end of the
    // text, finds an empty hop and throws.
    while (pos <= text.size()) {
        size_t end = text.find_first_of(",.", pos);
        std::string hop = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (hop.empty() || hop.find_first_not_of("0123456789") != std::string::npos || std::stoul(hop) > 255)
            throw std::runtime_error("\"inband\": bad route " + text);
        hops.push_back(uint8_t(std::stoul(hop)));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return hops;
}

// Turns one "inband" section into a node. Bad input throws before the node is added, so find_node
// can't meet a half-built one.
void make_node(Device& dev, const Json::Value& s)
{
    static const char* const keys[] = {"lid",
                                       "route",
                                       "gmp_cr",
                                       "node_device_id",
                                       "vkey",
                                       "semaphore_max_addr",
                                       "lease_exponent",
                                       "leased",
                                       "general_info",
                                       "switch",
                                       "managed",
                                       "faults",
                                       "comment"};
    // An unknown key is an error, so a misspelt setting can't quietly fall back to its default.
    for (const auto& k : s.getMemberNames())
        if (std::find_if(std::begin(keys), std::end(keys), [&](const char* x) { return k == x; }) == std::end(keys))
            throw std::runtime_error("\"inband\": unknown key " + k);
    auto n = std::make_unique<Node>();
    n->bdf = dev.bdf();
    n->dev = &dev;
    if (s.isMember("lid"))
        n->lid = int(number(s["lid"], "lid"));
    if (s.isMember("route"))
        n->route = parse_route(s["route"].asString());
    n->gmp_cr = s.get("gmp_cr", true).asBool();
    const Json::Value& d = dev.description();
    // Falls back to the device_id of the adapter's own description, cut to 16 bits.
    n->node_device_id =
        uint16_t(number(s.isMember("node_device_id") ? s["node_device_id"] : d["device_id"], "node_device_id"));
    if (s.isMember("vkey"))
        n->vkey = vemu::json_number(s["vkey"], "vkey");
    if (s.isMember("semaphore_max_addr"))
        n->sem_max = number(s["semaphore_max_addr"], "semaphore_max_addr");
    // sem_max is the highest valid address, not a count. answer_semaphore checks addresses against
    // it alone before indexing keys, so it must stay below the number of slots.
    if (n->sem_max >= kSemSlots)
        throw std::runtime_error("\"inband\": semaphore_max_addr above 255");
    if (s.isMember("lease_exponent"))
        n->lease_exponent = number(s["lease_exponent"], "lease_exponent");
    n->leased = s.get("leased", true).asBool();
    // The member names are word indexes. Base 0 lets them be decimal or hex: "16" and "0x10" both
    // set word 16.
    for (const auto& k : s["general_info"].getMemberNames()) {
        unsigned i = unsigned(std::stoul(k, nullptr, 0));
        if (i >= 58)
            throw std::runtime_error("\"inband\": general_info word above 57");
        n->general_info[i] = number(s["general_info"][k], "general_info");
    }
    n->is_switch = s.get("switch", false).asBool();
    n->managed = s.get("managed", false).asBool();
    const Json::Value& f = s["faults"];
    if (f.isMember("drop"))
        n->drop = long(number(f["drop"], "drop"));
    if (f.isMember("latency_ms"))
        n->latency_ms = int(number(f["latency_ms"], "latency_ms"));
    // Without "times" the fault gets -1 and never runs out.
    for (const auto& e : f["status"])
        n->status_faults.push_back({number(e["attr"], "attr"), int(number(e["status"], "status")),
                                    e.isMember("times") ? long(number(e["times"], "times")) : -1});

    n->sem = static_cast<SemState*>(dev.shared_block("inband-sem:" + dev.bdf(), sizeof(SemState)));
    if (!n->sem)
        throw std::runtime_error("\"inband\": shared area exhausted");
    // Seeds the slots once per shared block. A process that finds the flag set leaves the leases
    // and the key counter as they are, so leases taken by others survive its start.
    if (!n->sem->initialised) {
        n->sem->initialised = 1;
        n->sem->next_key = 0x1000;
        // Either true, which marks every slot, or a list of addresses. A boolean has no elements,
        // so the second loop then does nothing.
        const Json::Value& held = f["semaphore_held"];
        for (unsigned a = 0; a < kSemSlots; ++a)
            if (held.isBool() && held.asBool())
                n->sem->keys[a] = kHeldElsewhereKey;
        // Addresses beyond the slots are skipped, not refused.
        for (const auto& a : held)
            if (number(a, "semaphore_held") < kSemSlots)
                n->sem->keys[number(a, "semaphore_held")] = kHeldElsewhereKey;
    }
    if (d.isMember("firmware")) {
        n->has_firmware = true;
        // The configuration has to be parsed first: it decides how many bytes of shared state to
        // ask for.
        n->regs = fwemu::parse_register_config(dev, d["firmware"]);
        n->reg_state = static_cast<fwemu::RegisterState*>(
            dev.shared_block("firmware-regs:" + dev.bdf(), fwemu::register_state_bytes(n->regs)));
        if (!n->reg_state)
            throw std::runtime_error("\"inband\": shared area exhausted");
        fwemu::init_register_state(n->regs, *n->reg_state);
    }
    // Locked just for the insertion. The caller must not already hold this mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(fabric().mu);
    fabric().nodes.push_back(std::move(n));
}

VANTREL_EMULATOR_AGENT("inband", make_node);

// Most significant byte first, whatever the host's order: 0x12345678 is stored as 12 34 56 78.
void put_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t get_be32(const uint8_t* p)
{
    // The casts come before the shifts because a uint8_t would be promoted to signed int, and a
    // top byte of 0x80 or more would reach its sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint64_t get_be64(const uint8_t* p)
{
    return uint64_t(get_be32(p)) << 32 | get_be32(p + 4);
}

// Bits of the semaphore record, counted from the most significant bit of byte 0.
unsigned get_bits(const uint8_t* p, unsigned off, unsigned len)
{
    // Builds the value from its most significant bit down. With off 46 and len 2 it reads byte 5
    // with shifts 1 and 0, that is, the two lowest bits of that byte.
    unsigned v = 0;
    for (unsigned i = 0; i < len; ++i)
        v = v << 1 | ((p[(off + i) / 8] >> (7 - (off + i) % 8)) & 1u);
    return v;
}

void set_bits(uint8_t* p, unsigned off, unsigned len, unsigned v)
{
    // Replaces just the addressed bits and leaves their neighbours alone. With off 16, len 1 and v
    // 1 it sets 0x80 in byte 2. Bits of v above len are ignored.
    for (unsigned i = 0; i < len; ++i) {
        unsigned bit = off + i, shift = 7 - bit % 8;
        unsigned b = (v >> (len - 1 - i)) & 1u;
        p[bit / 8] = uint8_t((p[bit / 8] & ~(1u << shift)) | (b << shift));
    }
}

// The caller holds the fabric's mutex. A non-zero LID decides alone; otherwise the whole route
// must match, local port included, so hops 2 finds a three-entry route. The first match wins, and
// a node without a route can't be reached by directed route.
Node* find_node(const vemu_ib_mad& m)
{
    for (auto& n : fabric().nodes) {
        if (m.lid) {
            if (n->lid == m.lid)
                return n.get();
        } else if (!n->route.empty() && int(n->route.size()) == m.hops + 1 &&
                   std::memcmp(n->route.data(), m.path, n->route.size()) == 0) {
            return n.get();
        }
    }
    return nullptr;
}

// CR words: vendor key, then the words. -1 drops a datagram with a wrong key.
int answer_cr(Node& n, vemu_ib_mad& m, unsigned max_words, unsigned count_bits)
{
    // Checked for reads and writes alike. A node with no "vkey" expects the first eight bytes to
    // be zero.
    if (get_be64(m.data) != n.vkey)
        return -1;
    // The modifier splits the address around the count: bits 0-15 are its low half, bits 24-31 its
    // bits 16-23. For example, 0x12043000 means 4 words at 0x123000.
    const uint32_t address = (m.mod & 0xffff) | ((m.mod >> 24) & 0xff) << 16;
    const unsigned count = (m.mod >> 16) & ((1u << count_bits) - 1);
    // The word limits keep the access within the data: 8 key bytes plus 14 words end at byte 64,
    // plus 56 words at byte 232.
    if (count == 0 || count > max_words || (m.method != 1 && m.method != 2))
        return kStatusBadData;
    auto* a = dynamic_cast<vemu::Adapter*>(n.dev);
    vemu::Adapter::Guard guard(*a);
    // Stops at the first word that fails. Words written before it have already gone to the model
    // and are not rolled back.
    for (unsigned i = 0; i < count; ++i) {
        uint8_t* w = m.data + 8 + 4 * i;
        uint32_t v = get_be32(w);
        vemu::Outcome o = vemu::Outcome::Ok;
        // The reply of a write carries the words as written: reading them back
        // would take a semaphore word that the write has just freed.
        if (m.method == 2)
            o = a->cr_write(2, address + 4 * i, v, vantrel_emulator::Path::InBand);
        else
            o = a->cr_read(2, address + 4 * i, v, vantrel_emulator::Path::InBand);
        // A timeout in the model becomes silence, so the caller sees a lost datagram; an error
        // becomes a status in a reply.
        if (o == vemu::Outcome::Timeout)
            return -1;
        if (o == vemu::Outcome::Error)
            return kStatusBadData;
        put_be32(w, v);
    }
    return 0;
}

// Serves a query (method 1) or an operation on one slot. In the record, the operation is in bits
// 46-47, the address in bits 48-63 and the key in bytes 8-11. A sem_max of 0 means that the node
// has no semaphores.
int answer_semaphore(Node& n, vemu_ib_mad& m)
{
    if (n.sem_max == 0)
        return kStatusUnsupported;
    uint8_t* d = m.data;
    if (m.method == 1) {  // query
        std::memset(d, 0, 12);
        // Bits 24-31 are byte 3: the reply tells the caller the highest address it may use.
        set_bits(d, 24, 8, n.sem_max);
        return 0;
    }
    const unsigned op = get_bits(d, 46, 2), addr = get_bits(d, 48, 16);
    const uint32_t key = get_be32(d + 8);
    if (addr > n.sem_max)
        return kStatusBadData;
    int status = 0;
    // The slots are shared between processes, which the fabric's mutex doesn't cover, hence the
    // device lock. A return inside the lambda leaves just the lambda; the result travels in
    // status.
    n.dev->locked([&] {
        uint32_t& held = n.sem->keys[addr];
        if (op == 1) {  // lock
            // The key isn't looked at, so the present holder is refused as well if it locks again.
            if (held) {
                status = kStatusBusy;
                return;
            }
            // The key is a running number, 0x1000 for the first lock on a fresh block. 0 means a
            // free slot, so it is skipped if the counter yields it.
            held = n.sem->next_key++;
            if (!held)
                held = n.sem->next_key++;
            // refuse_unleased_flash_frame compares this pid with that of the sender.
            n.sem->owners[addr] = vemu::current_identity().pid;
            put_be32(d + 8, held);
        } else if (op == 2) {  // extend
            // Extending checks the key and changes nothing in the slot.
            if (!held || held != key)
                status = kStatusBadData;
        } else if (op == 3) {  // release
            if (!held || held != key) {
                status = kStatusBadData;
                return;
            }
            // Key and owner are cleared together, and the reply carries key 0.
            held = 0;
            n.sem->owners[addr] = 0;
            put_be32(d + 8, 0);
        } else {
            status = kStatusBadData;
        }
    });
    // Lock and extend report the lease terms: the leased flag in the top bit of byte 0 and the
    // exponent in byte 1. A release has none to report.
    if (status == 0 && op != 3) {
        set_bits(d, 0, 1, n.leased ? 1 : 0);
        set_bits(d, 8, 8, n.lease_exponent);
    }
    return status;
}

// The firmware moves flash data (MFBA, MFBE) for an in-band caller only while
// that caller holds the flash-programming lease, on a node that leases it: a
// frame sent without it is counted, and refused as busy when another holder has
// the lease. Called with the device lock held.
bool refuse_unleased_flash_frame(Node& n, uint8_t* frame)
{
    // The register id is in bytes 4-5 of the frame. Other registers pass, and so do flash frames
    // on a node whose highest semaphore address is below the flash-programming lease.
    const unsigned reg_id = get_bits(frame, 32, 16);
    if ((reg_id != kRegMfba && reg_id != kRegMfbe) || n.sem_max < kFlashProgrammingLease)
        return false;
    const uint32_t key = n.sem->keys[kFlashProgrammingLease];
    // Ownership goes by process id, as recorded at lock time. Slots seeded from "semaphore_held"
    // get a key but no owner there, so they count as held by someone else.
    if (key && n.sem->owners[kFlashProgrammingLease] == vemu::current_identity().pid)
        return false;
    n.dev->unlocked_flash_command(reg_id);
    // With the lease free, the frame has been counted but still goes on to the register model.
    if (!key)
        return false;
    set_bits(frame, 16, 1, 1);                  // dr: the reply
    set_bits(frame, 17, 7, kDeviceStatusBusy);  // device status in the operation TLV
    return true;
}

int answer_smp(Node& n, vemu_ib_mad& m)
{
    // Handles both SMP classes, LID-routed and directed-route, in the same way.
    switch (m.attr) {
        case 0xff50: return answer_cr(n, m, 14, 6);
        case 0xff52:
            if (!n.has_firmware || m.method != 2)
                return kStatusUnsupported;
            // The lease check and the register access share one hold of the device lock, so the
            // lease can't change hands between them.
            n.dev->locked([&] {
                if (!refuse_unleased_flash_frame(n, m.data))
                    fwemu::answer_register_frame(*n.dev, n.regs, *n.reg_state, m.data, m.data_len);
            });
            // A refused flash frame also returns 0: the MAD itself succeeded, and the busy status
            // is inside the frame.
            return 0;
        case 0xff53: return answer_semaphore(n, m);
        case 0x11:  // NodeInfo
            if (m.method != 1)
                return kStatusUnsupported;
            std::memset(m.data, 0, m.data_len);
            m.data[2] = n.is_switch ? 2 : 1;  // node type
            m.data[ibemu::kNodeDeviceIdOffset] = uint8_t(n.node_device_id >> 8);
            m.data[ibemu::kNodeDeviceIdOffset + 1] = uint8_t(n.node_device_id);
            return 0;
        case 0x12:  // SwitchInfo
            if (!n.is_switch || m.method != 1)
                return kStatusUnsupported;
            std::memset(m.data, 0, m.data_len);
            if (n.managed)
                m.data[16] |= 0x08;
            return 0;
        default: return kStatusUnsupported;
    }
}

int answer_vendor(Node& n, vemu_ib_mad& m)
{
    // The OUI is checked before class and attribute, so a foreign one gets the same "unsupported"
    // for every request.
    if (m.oui != kVendorOui)
        return kStatusUnsupported;
    if (m.mgmt_class == 0x09) {
        if (m.attr != 0x50 || !n.gmp_cr)
            return kStatusUnsupported;
        // Same modifier layout as the SMP form, but with a count of 8 bits, since up to 56 words
        // fit here.
        return answer_cr(n, m, 56, 8);
    }
    if (m.mgmt_class != 0x0a)
        return kStatusUnsupported;
    switch (m.attr) {
        case 0x17:  // general information
            if (m.method != 1)
                return kStatusUnsupported;
            // 58 big-endian words fill 232 bytes of reply data.
            for (unsigned i = 0; i < 58; ++i)
                put_be32(m.data + 4 * i, n.general_info[i]);
            return 0;
        case 0x12:  // software reset, the timer in the modifier
            // A set is acknowledged without changing the node's state.
            return m.method == 2 ? 0 : kStatusUnsupported;
        case 0x51:  // register blocks: a pattern of register id, block and byte index
            if (m.method != 1)
                return kStatusUnsupported;
            // The sum is cut to its low byte. With mod 0x9001 and 0x00020000 in the word at byte
            // 8, the bytes run 0x03, 0x04, 0x05 and so on. The block starts at byte 12, after the
            // header words.
            for (unsigned i = 0; i < 220; ++i)
                m.data[12 + i] = uint8_t(m.mod + (get_be32(m.data + 8) >> 16) + i);
            return 0;
        default: return kStatusUnsupported;
    }
}

std::string describe(const vemu_ib_mad& m)
{
    // Large enough for the longest route: "dr:" and 64 hops of up to three digits with their
    // commas take 258 characters.
    char dest[300];
    if (m.lid) {
        std::snprintf(dest, sizeof dest, "lid:0x%x", unsigned(m.lid));
    } else {
        int k = std::snprintf(dest, sizeof dest, "dr:%u", m.path[0]);
        for (int i = 1; i <= m.hops && i < 64; ++i)
            k += std::snprintf(dest + k, sizeof dest - size_t(k), ",%u", m.path[i]);
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "mad dest=%s class=0x%02x method=%u attr=0x%04x mod=0x%08x timeout=%d sl=%u debug=%d ca=%s port=%d",
                  dest, m.mgmt_class, m.method, m.attr, m.mod, m.timeout_ms, m.sl, m.debug, m.ca ? m.ca : "-", m.port);
    return line;
}

// Runs under the fabric's mutex, which protects the fault counters. The order matters: a dropped
// or late datagram doesn't use up a status fault, and none of the faults reach the model.
int answer(vemu_ib_mad& m, std::string& result)
{
    Node* n = find_node(m);
    if (!n) {
        result = "unreachable";
        return -1;
    }
    // The first drop datagrams that reach this node are lost, then it answers.
    if (n->drop > 0) {
        --n->drop;
        result = "dropped";
        return -1;
    }
    // Nothing sleeps here; the two times are just compared. A timeout of 50 against a latency of
    // 100 is late, an equal one is answered.
    if (m.timeout_ms < n->latency_ms) {
        result = "late";
        return -1;
    }
    for (auto& f : n->status_faults) {
        if (f.attr == m.attr && f.times != 0) {
            if (f.times > 0)
                --f.times;
            result = "status=" + std::to_string(f.status);
            return f.status;
        }
    }
    int status = (m.mgmt_class == 0x01 || m.mgmt_class == 0x81) ? answer_smp(*n, m) : answer_vendor(*n, m);
    // Statuses are written in decimal: 0x1c appears as "status=28".
    result = status < 0 ? "no-reply" : status == 0 ? "ok" : "status=" + std::to_string(status);
    return status;
}

// Asks the loader which file holds this very function, which gives the directory of the emulator's
// library. Falls back to the current directory if the loader can't tell.
std::string emulator_dir()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&emulator_dir), &info) || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

VEMU_EXPORT int vantrel_emulator_ib_mad(vemu_ib_mad* m)
{
    if (!m || !m->data)
        return -1;
    // Must stay ahead of the locks below: make_node takes the same mutex when it adds a node, so
    // building the model under it would deadlock.
    vemu::Emulator::get();  // builds the model and its nodes
    vemu::Adapter* target = nullptr;
    {
        // This lookup just finds the adapter to hold; answer looks the node up again under the
        // second lock.
        std::lock_guard<std::mutex> lock(fabric().mu);
        if (Node* n = find_node(*m))
            target = dynamic_cast<vemu::Adapter*>(n->dev);
    }
    if (target)
        target->hold_point();  // outside the fabric's lock: other datagrams go on meanwhile
    // Held through the whole answer, so trace lines follow the order of the answers. The device
    // lock is taken inside this one; taking them the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> lock(fabric().mu);
    std::string result;
    int status = answer(*m, result);
    // Unreachable, dropped and late attempts are recorded too, so a test can count retries.
    fabric().trace.push_back(describe(*m) + " -> " + result);
    return status;
}

VEMU_EXPORT int vantrel_emulator_ib_open_port(const char* ca, int port, const int* classes, int num_classes)
{
    vemu::Emulator& emu = vemu::Emulator::get();
    // A null name stands for the default device and needs no match among the adapters.
    bool known = ca == nullptr;
    for (const auto& a : emu.adapters())
        for (const auto& name : a->cfg().ib_devs)
            if (ca && name == ca)
                known = true;
    // Port 0 is the default port, so 0, 1 and 2 are accepted.
    bool ok = known && port >= 0 && port <= 2;
    std::string line = std::string("open ca=") + (ca ? ca : "-") + " port=" + std::to_string(port) + " classes=";
    for (int i = 0; classes && i < num_classes; ++i) {
        char c[8];
        std::snprintf(c, sizeof c, "%s0x%02x", i ? "," : "", unsigned(classes[i]));
        line += c;
    }
    std::lock_guard<std::mutex> lock(fabric().mu);
    fabric().trace.push_back(line + (ok ? " -> ok" : " -> refused"));
    return ok ? 0 : -1;
}

VEMU_EXPORT void vantrel_emulator_ib_close_port()
{
    std::lock_guard<std::mutex> lock(fabric().mu);
    fabric().trace.push_back("close");
}

// The returned length leaves out the terminating null. A trace holding just "close" returns 6 with
// its newline and needs a buffer of 7.
VEMU_EXPORT size_t vantrel_emulator_ib_trace(char* buf, size_t len)
{
    std::lock_guard<std::mutex> lock(fabric().mu);
    std::string text;
    for (const auto& l : fabric().trace)
        text += l + "\n";
    // Cuts the text to fit and still terminates it. A null buffer or zero length just asks for the
    // size.
    if (buf && len)
        std::snprintf(buf, len, "%s", text.c_str());
    return text.size();
}

VEMU_EXPORT void vantrel_emulator_ib_trace_reset()
{
    // Clears the text alone; fault counters and leases keep their state.
    std::lock_guard<std::mutex> lock(fabric().mu);
    fabric().trace.clear();
}

// libibmad's names load the emulated library from the emulator's directory.
// VANTREL_EMULATOR_IBMAD: "missing" (neither name loads), "so12" (only the
// second name loads), "nostatus" (the library without the status variants).
VEMU_EXPORT void* dlopen(const char* file, int mode)
{
    using dlopen_fn = void* (*)(const char*, int);
    // RTLD_NEXT finds the dlopen that this one hides. Calling dlopen by name here would come
    // straight back into this function.
    static const dlopen_fn real_dlopen = reinterpret_cast<dlopen_fn>(dlsym(RTLD_NEXT, "dlopen"));
    // A null name asks for the main program's handle and must be passed on before strcmp reads it.
    if (!file)
        return real_dlopen(file, mode);
    // Exact names only: a libibmad given with a directory goes to the real loader unchanged.
    const bool so5 = std::strcmp(file, "libibmad.so.5") == 0;
    const bool so12 = std::strcmp(file, "libibmad.so.12") == 0;
    if (!so5 && !so12)
        return real_dlopen(file, mode);
    const char* variant = std::getenv("VANTREL_EMULATOR_IBMAD");
    std::string v = variant ? variant : "";
    const std::string dir = emulator_dir();
    if (v == "missing" || (v == "so12" && so5))
        return real_dlopen((dir + "/no-ibmad/" + file).c_str(), mode);  // fails with the loader's own message
    // Both names end at the same file, given with its directory so that the loader doesn't search
    // its usual paths.
    return real_dlopen((dir + (v == "nostatus" ? "/libvantrel_ibmad_nostatus.so" : "/libvantrel_ibmad.so")).c_str(),
                       mode);
}
