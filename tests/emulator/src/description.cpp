/*
 * Turns the JSON text of an emulator description into a Description with one AdapterConfig per
 * listed adapter. parse_description() checks the top level and passes each list entry to
 * parse_adapter(), which hands the larger sections to their own parsers. Those fill the same
 * AdapterConfig, so order matters: defaults and the vendor come before the sections that build on
 * them. Input that breaks a rule ends in fail(), which throws, so no partly filled description is
 * returned. Checks that span several adapters run at the top level, where the addresses of the
 * whole list are known.
 */
#include "tests/emulator/src/description.h"

#include <cstdio>
#include <set>
#include <stdexcept>

#include "dev_mgt/family_ids.h"
#include "tests/emulator/src/agents.h"

namespace vemu {
namespace {

// Being noreturn, it can end a function that returns a value, as in json_number(), and code after
// a failed check may rely on the check.
[[noreturn]] void fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Refusing unknown keys turns a misspelt setting into an error instead of a silently used default.
// With allow_agents, keys known to the agents pass too; parse_adapter() leaves those to
// check_agent_keys().
void check_keys(const Json::Value& obj, const std::set<std::string>& known, const std::string& where,
                bool allow_agents = false)
{
    if (!obj.isObject())
        fail(where + ": must be an object");
    for (const auto& key : obj.getMemberNames()) {
        if (known.count(key) || (allow_agents && agent_section_known(key)))
            continue;
        fail(where + ": unknown key \"" + key + "\"");
    }
}

// Strict on purpose of the format: 0, 1 and "true" are refused. A missing member reads as null and
// is refused as well, so callers test isMember() first for optional settings.
bool json_bool(const Json::Value& v, const char* what)
{
    if (!v.isBool())
        fail(std::string(what) + ": must be true or false");
    return v.asBool();
}

std::string json_text(const Json::Value& v, const char* what)
{
    if (!v.isString())
        fail(std::string(what) + ": must be a text");
    return v.asString();
}

// One element that is not a text rejects the whole list.
std::vector<std::string> json_texts(const Json::Value& v, const char* what)
{
    if (!v.isArray())
        fail(std::string(what) + ": must be a list of texts");
    std::vector<std::string> out;
    for (const auto& e : v)
        out.push_back(json_text(e, what));
    return out;
}

// Accepts an address with or without the domain and stores both the numbers and a normalized text.
void parse_bdf(const std::string& text, AdapterConfig& a)
{
    unsigned d = 0, b, s, f;
    char tail;
    // The extra %c detects trailing characters, since they raise the count above 4. "03:00.0"
    // fails this pattern but leaves 3 in d, so the second attempt has to reset the domain to 0
    // first.
    if (std::sscanf(text.c_str(), "%x:%x:%x.%x%c", &d, &b, &s, &f, &tail) == 4) {
    } else if (d = 0; std::sscanf(text.c_str(), "%x:%x.%x%c", &b, &s, &f, &tail) == 3) {
    } else {
        fail("adapter \"bdf\": \"" + text + "\" is not a PCI address");
    }
    // Limits follow the PCI address layout: 16 bits of domain, 8 of bus, 5 of device and 3 of
    // function.
    if (d > 0xffff || b > 0xff || s > 0x1f || f > 7)
        fail("adapter \"bdf\": \"" + text + "\" out of range");
    a.domain = d;
    a.bus = b;
    a.dev = s;
    a.fn = f;
    char buf[16];
    // "3:0.0" becomes "0000:03:00.0", so different spellings of one address compare equal in the
    // duplicate and physfn checks. The range check above keeps the text at 12 characters, which
    // fits the buffer.
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", d, b, s, f);
    a.bdf = buf;
}

// Base 0 lets a space be written as "10" or "0xa"; a leading zero means octal, so "010" is 8.
unsigned space_number(const std::string& key, const char* what)
{
    char* end = nullptr;
    unsigned long n = std::strtoul(key.c_str(), &end, 0);
    // The empty text needs its own test, because strtoul turns it into 0 and leaves nothing behind
    // that *end could reveal.
    if (key.empty() || *end || n >= kSpaces)
        fail(std::string(what) + ": \"" + key + "\" is not a space 0..15");
    return unsigned(n);
}

// A number in any form json_number() takes, limited to 32 bits so that the cast loses nothing.
uint32_t word(const Json::Value& v, const char* what)
{
    uint64_t n = json_number(v, what);
    if (n > 0xffffffffu)
        fail(std::string(what) + ": above 32 bits");
    return uint32_t(n);
}

// Takes three forms: absent, a boolean, or an object with details. The default space mask is set
// for all of them, and a.family must already be known.
void parse_gateway(const Json::Value& g, AdapterConfig& a)
{
    // Spaces the gateway of the family offers unless told otherwise.
    a.space_mask =
        (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 10) | (1u << 15);
    if (g.isNull()) {
        // Without the key, only functions of the family get a gateway.
        a.gateway = a.family;
        return;
    }
    if (g.isBool()) {
        a.gateway = g.asBool();
        return;
    }
    check_keys(g, {"spaces", "capability_loop", "status_bits"}, "\"gateway\"");
    // Giving an object implies that the gateway exists, even if the object is empty.
    a.gateway = true;
    if (g.isMember("spaces")) {
        if (!g["spaces"].isArray())
            fail("\"gateway\" \"spaces\": must be a list of numbers");
        // The list replaces the default set instead of adding to it: [2, 3] gives a mask of 0xc,
        // and an empty list offers no space at all.
        a.space_mask = 0;
        for (const auto& s : g["spaces"]) {
            uint64_t n = json_number(s, "\"gateway\" \"spaces\"");
            if (n >= kSpaces)
                fail("\"gateway\" \"spaces\": space above 15");
            a.space_mask |= 1u << n;
        }
    }
    if (g.isMember("capability_loop"))
        a.capability_loop = json_bool(g["capability_loop"], "capability_loop");
    // Only the low 13 bits are kept, so 0xffff becomes 0x1fff.
    if (g.isMember("status_bits"))
        a.cr_space_status_bits = uint16_t(json_number(g["status_bits"], "status_bits") & 0x1fff);
}

// Builds one rule from an entry of "read_fail" or "write_fail"; the list it came from decides the
// direction.
FaultRule parse_rule(const Json::Value& r, bool write)
{
    check_keys(r, {"space", "address", "times", "mode"}, write ? "\"write_fail\"" : "\"read_fail\"");
    FaultRule rule;
    rule.write = write;
    // The number goes through text so that space_number() applies the same range check as for "cr"
    // keys. Without the key the rule keeps its default space; gateway_start() takes a negative one
    // as matching every space.
    if (r.isMember("space"))
        rule.space = int(space_number(std::to_string(json_number(r["space"], "space")), "space"));
    // Required: a missing address arrives as null and is refused as not being a number.
    rule.address = word(r["address"], "fault \"address\"");
    if (r.isMember("times"))
        rule.times = r["times"].asInt64();
    // On the gateway, "error" makes the write that starts the operation fail, while "timeout" lets
    // that write succeed but leaves the flag as written. The legacy window returns an error for
    // both.
    if (r.isMember("mode")) {
        std::string m = json_text(r["mode"], "fault \"mode\"");
        if (m == "error")
            rule.mode = FailMode::Error;
        else if (m == "timeout")
            rule.mode = FailMode::Timeout;
        else
            fail("fault \"mode\": \"" + m + "\" is neither \"error\" nor \"timeout\"");
    }
    return rule;
}

// Every fault is optional, and an absent key leaves the default in the AdapterConfig.
void parse_faults(const Json::Value& f, AdapterConfig& a)
{
    check_keys(f,
               {"flag_stuck", "flag_delay_reads", "semaphore_held", "counter_start", "flush_stuck", "read_fail",
                "write_fail", "stuck_bits"},
               "\"faults\"");
    if (f.isMember("flag_stuck"))
        a.flag_stuck = json_bool(f["flag_stuck"], "flag_stuck");
    if (f.isMember("flag_delay_reads"))
        a.flag_delay_reads = word(f["flag_delay_reads"], "flag_delay_reads");
    if (f.isMember("semaphore_held")) {
        const auto& s = f["semaphore_held"];
        // The short form only switches the fault on or off and keeps the default ticket.
        if (s.isBool()) {
            a.semaphore_held = s.asBool();
        } else {
            check_keys(s, {"ticket", "free_after_reads"}, "\"semaphore_held\"");
            // An object means held, even without any keys in it.
            a.semaphore_held = true;
            if (s.isMember("ticket"))
                a.semaphore_ticket = word(s["ticket"], "semaphore ticket");
            if (s.isMember("free_after_reads"))
                a.semaphore_free_after_reads = word(s["free_after_reads"], "free_after_reads");
            // Checked after the override, so it covers the default too. A held semaphore must be
            // nonzero because the gateway code reads 0 as free.
            if (a.semaphore_ticket == 0)
                fail("\"semaphore_held\" \"ticket\": 0 is the free semaphore");
        }
    }
    if (f.isMember("counter_start"))
        a.counter_start = word(f["counter_start"], "counter_start");
    if (f.isMember("flush_stuck"))
        a.flush_stuck = json_bool(f["flush_stuck"], "flush_stuck");
    // Both lists end up in a.faults, read rules first and each list in its own order.
    // gateway_start() acts on the first rule that matches, so order matters where rules overlap.
    for (const char* key : {"read_fail", "write_fail"}) {
        if (!f.isMember(key))
            continue;
        if (!f[key].isArray())
            fail(std::string("\"") + key + "\": must be a list");
        for (const auto& r : f[key])
            a.faults.push_back(parse_rule(r, key[0] == 'w'));
    }
    if (f.isMember("stuck_bits")) {
        if (!f["stuck_bits"].isArray())
            fail("\"stuck_bits\": must be a list");
        for (const auto& r : f["stuck_bits"]) {
            check_keys(r, {"space", "address", "mask", "value"}, "\"stuck_bits\"");
            StuckBits s;
            if (r.isMember("space"))
                s.space = space_number(std::to_string(json_number(r["space"], "space")), "space");
            s.address = word(r["address"], "stuck address");
            s.mask = word(r["mask"], "stuck mask");
            // Without a value, all masked bits are stuck at 1: a mask of 0x0f gives the value
            // 0x0f. Bits stuck at 0 need an explicit value.
            s.value = r.isMember("value") ? word(r["value"], "stuck value") : s.mask;
            a.stuck.push_back(s);
        }
    }
}

// A boolean only says whether a driver is there; an object implies that it is and adjusts single
// properties.
void parse_driver(const Json::Value& d, AdapterConfig& a)
{
    if (d.isBool()) {
        a.driver = d.asBool();
        return;
    }
    check_keys(d, {"cr_node", "slot", "slot_fails", "params_fail"}, "\"driver\"");
    a.driver = true;
    if (d.isMember("cr_node"))
        a.driver_cr_node = json_bool(d["cr_node"], "cr_node");
    if (d.isMember("slot"))
        a.driver_slot = word(d["slot"], "slot");
    if (d.isMember("slot_fails"))
        a.driver_slot_fails = json_bool(d["slot_fails"], "slot_fails");
    if (d.isMember("params_fail"))
        a.driver_params_fail = json_bool(d["params_fail"], "params_fail");
}

// Expects the default start address in a.bar_start already, since the alignment check also applies
// when only the size is given.
void parse_bar(const Json::Value& b, AdapterConfig& a)
{
    check_keys(b, {"start", "size", "window"}, "\"bar0\"");
    if (b.isMember("start"))
        a.bar_start = json_number(b["start"], "bar0 start");
    if (b.isMember("size"))
        a.bar_size = json_number(b["size"], "bar0 size");
    // A power of two shares no bit with itself minus one. 0x180000 & 0x17ffff leaves 0x100000, so
    // 1.5 MiB is refused; zero already fails the minimum.
    if (a.bar_size < kWindowBytes || (a.bar_size & (a.bar_size - 1)))
        fail("\"bar0\" \"size\": must be a power of two of at least 1 MiB");
    if (a.bar_size > 64 * kWindowBytes)
        fail("\"bar0\" \"size\": at most 64 MiB");
    // A start of 0xe0800000 with a size of 16 MiB leaves 0x800000 and is refused. Passing this
    // also means that the low bits build_config_image() replaces with type bits were zero.
    if (a.bar_start & (a.bar_size - 1))
        fail("\"bar0\" \"start\": must be aligned to the size");
    if (b.isMember("window")) {
        std::string w = json_text(b["window"], "bar0 window");
        if (w == "ok")
            a.window = WindowState::Ok;
        else if (w == "all_ones")
            a.window = WindowState::AllOnes;
        else if (w == "not_reached")
            a.window = WindowState::NotReached;
        else
            fail("\"bar0\" \"window\": \"" + w + "\" is not ok, all_ones or not_reached");
    }
}

// Reads one entry of the list. The index is needed only for the default BAR address.
AdapterConfig parse_adapter(const Json::Value& j, size_t index)
{
    check_keys(j,
               {"name",
                "comment",
                "bdf",
                "vendor_id",
                "device_id",
                "subsystem_vendor_id",
                "subsystem_id",
                "class",
                "revision_id",
                "hw_id",
                "hw_rev",
                "gateway",
                "legacy_address_readback",
                "bar0",
                "numa_node",
                "vpd",
                "infiniband",
                "net",
                "interface_dirs",
                "physfn",
                "files",
                "unreadable",
                "driver",
                "cr",
                "faults"},
               "adapter", true);
    AdapterConfig a;
    a.json = j;
    if (!j.isMember("bdf"))
        fail("adapter without \"bdf\"");
    parse_bdf(json_text(j["bdf"], "bdf"), a);
    a.vendor_id = j.isMember("vendor_id") ? uint16_t(json_number(j["vendor_id"], "vendor_id")) : FAMILY_PCI_VENDOR_ID;
    // Decided before the gateway is parsed, since its default depends on it, and consulted by the
    // configuration space code before it answers on the gateway or the legacy window.
    a.family = a.vendor_id == FAMILY_PCI_VENDOR_ID;
    if (!j.isMember("device_id"))
        fail("adapter " + a.bdf + " without \"device_id\"");
    a.device_id = uint16_t(json_number(j["device_id"], "device_id"));
    a.subsys_vendor_id =
        j.isMember("subsystem_vendor_id") ? uint16_t(json_number(j["subsystem_vendor_id"], "x")) : a.vendor_id;
    a.subsys_id = j.isMember("subsystem_id") ? uint16_t(json_number(j["subsystem_id"], "subsystem_id")) : 0x0001;
    // A class code has 24 bits; anything above them is cut off.
    if (j.isMember("class"))
        a.class_code = word(j["class"], "class") & 0xffffff;
    if (j.isMember("revision_id"))
        a.revision_id = uint8_t(json_number(j["revision_id"], "revision_id"));
    if (j.isMember("hw_id"))
        a.hw_id = uint16_t(json_number(j["hw_id"], "hw_id"));
    if (j.isMember("hw_rev"))
        a.hw_rev = uint8_t(json_number(j["hw_rev"], "hw_rev"));
    // A missing key is passed on as null, which parse_gateway() takes as "follow the family".
    parse_gateway(j.get("gateway", Json::Value()), a);
    if (j.isMember("legacy_address_readback"))
        a.legacy_address_readback = json_bool(j["legacy_address_readback"], "legacy_address_readback");
    // Adapters are spaced 16 MiB apart, so index 2 starts at 0xe2000000. Set before parse_bar() so
    // that "start" can override it. A 32 MiB BAR at index 1 needs an explicit start, because
    // 0xe1000000 is not aligned to that size.
    a.bar_start = 0xe0000000ull + uint64_t(index) * 0x1000000ull;
    if (j.isMember("bar0"))
        parse_bar(j["bar0"], a);
    if (j.isMember("numa_node"))
        a.numa_node = json_text(j["numa_node"], "numa_node");
    // An empty text gives an empty image, which the padding leaves empty. The default image has 7
    // bytes and grows to 8.
    if (j.isMember("vpd")) {
        a.vpd = hex_bytes(json_text(j["vpd"], "vpd"), "vpd");
    } else {
        // A minimal VPD image: identifier string tag "EMU", then the end tag.
        a.vpd = {0x82, 0x03, 0x00, 'E', 'M', 'U', 0x78};
    }
    // The device reads VPD in whole words: the image is padded with zeros to one.
    while (a.vpd.size() % 4)
        a.vpd.push_back(0);
    if (j.isMember("infiniband"))
        a.ib_devs = json_texts(j["infiniband"], "infiniband");
    if (j.isMember("net"))
        a.net_devs = json_texts(j["net"], "net");
    if (j.isMember("interface_dirs"))
        a.interface_dirs = json_bool(j["interface_dirs"], "interface_dirs");
    if (j.isMember("physfn")) {
        // A scratch config used only to bring the address into the normalized form. Whether that
        // function is listed is checked in parse_description(), since it may come later in the
        // list.
        AdapterConfig pf;
        parse_bdf(json_text(j["physfn"], "physfn"), pf);
        a.physfn = pf.bdf;
    }
    if (j.isMember("files")) {
        const auto& f = j["files"];
        check_keys(f,
                   {"config", "vendor", "device", "subsystem_vendor", "subsystem_device", "class", "revision",
                    "resource", "resource0", "numa_node", "vpd", "physfn"},
                   "\"files\"");
        // A null is kept as an entry without text, which stays distinguishable from a file that is
        // not mentioned.
        for (const auto& key : f.getMemberNames()) {
            if (f[key].isNull())
                a.files[key] = std::nullopt;
            else
                a.files[key] = json_text(f[key], "files");
        }
    }
    if (j.isMember("unreadable")) {
        // Files that exist and refuse reading, as sysfs answers for an attribute
        // it can only write: the identity and text files only.
        static const std::set<std::string> text_files = {"vendor",           "device",    "subsystem_vendor",
                                                         "subsystem_device", "class",     "revision",
                                                         "resource",         "numa_node", "vpd"};
        // The names "config", "resource0" and "physfn" are valid under "files" but refused here.
        for (const auto& name : json_texts(j["unreadable"], "unreadable")) {
            if (!text_files.count(name))
                fail("\"unreadable\": no such text file \"" + name + "\"");
            a.unreadable.insert(name);
        }
    }
    if (j.isMember("driver"))
        parse_driver(j["driver"], a);
    if (j.isMember("cr")) {
        const auto& cr = j["cr"];
        if (!cr.isObject())
            fail("\"cr\": must map spaces to words");
        // Two levels of keys: the space, then the address within it. Both are JSON member names
        // and therefore texts.
        for (const auto& sk : cr.getMemberNames()) {
            unsigned space = space_number(sk, "\"cr\"");
            const auto& words = cr[sk];
            if (!words.isObject())
                fail("\"cr\" \"" + sk + "\": must map addresses to words");
            for (const auto& ak : words.getMemberNames()) {
                // Wrapping the member name in a Json::Value sends it through the same number
                // parser as the values, so "0xf0014" works as an address.
                uint32_t addr = word(Json::Value(ak), "CR address");
                // CR words are addressed in steps of four; the legacy window also clears the low
                // two address bits before its access.
                if (addr & 3)
                    fail("\"cr\": address " + ak + " is not a multiple of 4");
                a.cr[space][addr] = word(words[ak], "CR word");
            }
        }
    }
    // Comes after "cr" so that a word given there wins over the derived one. The revision goes
    // above the 16-bit id: revision 1 with id 0x1234 gives 0x00011234. A "hw_rev" without "hw_id"
    // adds no word.
    if (j.isMember("hw_id") && !a.cr[2].count(0xf0014))
        a.cr[2][0xf0014] = uint32_t(a.hw_rev) << 16 | a.hw_id;
    if (j.isMember("faults"))
        parse_faults(j["faults"], a);
    // Covers the agent sections that check_keys() let through above by name only.
    check_agent_keys(j);
    return a;
}

}  // namespace

// Takes a non-negative JSON integer or a text in C notation, since JSON itself has no hexadecimal:
// "0x10" is 16 and "010" is 8. Values such as -1 or 2.5 are refused.
uint64_t json_number(const Json::Value& v, const char* what)
{
    if (v.isUInt64())
        return v.asUInt64();
    if (v.isString()) {
        const std::string s = v.asString();
        char* end = nullptr;
        // strtoull reports overflow only through errno and does not clear it on success, so an old
        // value would otherwise reject a good number.
        errno = 0;
        unsigned long long n = std::strtoull(s.c_str(), &end, 0);
        // The sign test is needed because strtoull accepts a minus and returns the wrapped value;
        // *end rejects trailing characters.
        if (!s.empty() && s[0] != '-' && *end == '\0' && errno == 0)
            return n;
    }
    fail(std::string(what) + ": not a number");
}

// Spaces and colons are skipped wherever they stand, so "82:03", "82 03" and "8203" all give the
// bytes 0x82 and 0x03.
std::vector<uint8_t> hex_bytes(const std::string& text, const char* what)
{
    std::vector<uint8_t> out;
    // The high digit waiting for its partner, or -1 when the next digit starts a new byte.
    int hi = -1;
    for (char c : text) {
        if (c == ' ' || c == ':')
            continue;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            fail(std::string(what) + ": not a hex byte string");
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(uint8_t(hi << 4 | d));
            hi = -1;
        }
    }
    // A digit left over means an incomplete last byte: "123" yields 0x12 and then fails on the 3.
    if (hi >= 0)
        fail(std::string(what) + ": odd number of hex digits");
    return out;
}

// Parses text already in memory; path is only stored in the result and not opened here.
Description parse_description(const std::string& text, const std::string& path)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    std::string errs;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errs))
        fail("not valid JSON: " + errs);
    check_keys(root, {"comment", "adapters", "virtual_sleep", "trace", "proc_devices"}, "description");
    Description d;
    d.path = path;
    d.text = text;
    if (root.isMember("virtual_sleep"))
        d.virtual_sleep = json_bool(root["virtual_sleep"], "virtual_sleep");
    if (root.isMember("trace"))
        d.trace_file = json_text(root["trace"], "trace");
    if (root.isMember("proc_devices")) {
        if (root["proc_devices"].isNull())
            d.proc_devices = std::optional<std::string>();
        else
            d.proc_devices = json_text(root["proc_devices"], "proc_devices");
    }
    // A missing list reads as null with size 0, so a description without adapters is valid.
    const auto& list = root["adapters"];
    if (!list.isNull() && !list.isArray())
        fail("\"adapters\": must be a list");
    std::set<std::string> seen;
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        AdapterConfig a = parse_adapter(list[i], i);
        // Compares normalized addresses, so "03:00.0" and "0000:03:00.0" count as the same
        // adapter.
        if (!seen.insert(a.bdf).second)
            fail("adapter " + a.bdf + " listed twice");
        d.adapters.push_back(std::move(a));
    }
    // Done in a second pass so that a function may name a physical function listed after it.
    for (const auto& a : d.adapters)
        if (!a.physfn.empty() && !seen.count(a.physfn))
            fail("adapter " + a.bdf + ": physfn " + a.physfn + " is not listed");
    return d;
}

}  // namespace vemu
