/*
 * Answers path lookups with nodes built on demand from the configurations of the adapters in the
 * Emulator singleton; no tree is stored here. A path first goes through emulated_path, which
 * decides whether it belongs to the emulated roots and normalises it. resolve then splits the
 * result and passes it on to the procfs, infiniband or function-directory walkers. It indexes
 * components without checking their number, so it needs a norm from an emulated_path call that
 * returned true and left refused unset.
 */
#include "tests/emulator/src/vfs.h"

#include <dirent.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tests/emulator/src/emulator.h"

namespace vemu {
namespace {

using Parts = std::vector<std::string>;

bool starts_with(const std::string& s, const char* p)
{
    return s.compare(0, std::strlen(p), p) == 0;
}
bool ends_with(const std::string& s, const char* p)
{
    const size_t n = std::strlen(p);
    // The size check comes first because s.size() - n would wrap for a shorter s and compare would
    // throw out_of_range.
    return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

bool is_driver_node(const std::string& name)
{
    return ends_with(name, "_qorvcr") || ends_with(name, "_qorvconf");
}

// Takes normalised components. A root counts from its own depth down, so /sys/bus alone is not
// emulated, while /sys/bus/pci and everything below it is.
bool under_root(const Parts& c)
{
    if (c.size() >= 3 && c[0] == "sys" && c[1] == "bus" && c[2] == "pci")
        return true;
    if (c.size() >= 3 && c[0] == "proc" && c[1] == "bus" && c[2] == "pci")
        return true;
    if (c.size() >= 3 && c[0] == "sys" && c[1] == "class" && c[2] == "infiniband")
        return true;
    if (c.size() >= 3 && c[0] == "sys" && c[1] == "devices" && starts_with(c[2], "pci"))
        return true;
    if (c.size() >= 2 && c[0] == "dev" && (c[1] == "mem" || is_driver_node(c[1])))
        return true;
    return false;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

Node missing()
{
    return Node{};
}

Node dir(std::vector<DirEntry> entries)
{
    Node n;
    n.kind = NodeKind::Dir;
    n.entries.push_back({".", DT_DIR});
    n.entries.push_back({"..", DT_DIR});
    for (auto& e : entries)
        n.entries.push_back(std::move(e));
    return n;
}

Node link(std::string target)
{
    Node n;
    n.kind = NodeKind::Link;
    n.text = std::move(target);
    return n;
}

Node text(std::string contents, Adapter* a = nullptr)
{
    Node n;
    n.kind = NodeKind::Text;
    n.text = std::move(contents);
    n.adapter = a;
    return n;
}

std::string device_link_target(const AdapterConfig& c)
{
    return fmt("../../../devices/pci%04x:%02x/%s", c.domain, c.bus, c.bdf.c_str());
}

std::string resource_file(const AdapterConfig& c)
{
    // The end address is inclusive: a start of 0xe0000000 and a size of 0x100000 give an end of
    // 0xe00fffff.
    std::string s = fmt("0x%016llx 0x%016llx 0x%016llx\n", (unsigned long long)c.bar_start,
                        (unsigned long long)(c.bar_start + c.bar_size - 1), 0x14220cull);
    for (int i = 1; i < 13; ++i)
        s += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
    return s;
}

// The position in this list is the number N in virtfnN. function_entries lists by it and
// walk_function resolves by it, so both depend on the same adapter order.
std::vector<Adapter*> virtfns_of(const AdapterConfig& pf)
{
    std::vector<Adapter*> out;
    for (const auto& a : Emulator::get().adapters())
        if (a->cfg().physfn == pf.bdf)
            out.push_back(a.get());
    return out;
}

// The files of one function directory, in the order ls would not care about.
std::vector<DirEntry> function_entries(const AdapterConfig& c)
{
    std::vector<DirEntry> e;
    for (const char* f : {"config", "vendor", "device", "subsystem_vendor", "subsystem_device", "class", "revision",
                          "resource", "resource0", "numa_node", "vpd"}) {
        // An entry in files without a value hides the name; one with a value replaces the contents
        // and leaves the name listed.
        auto o = c.files.find(f);
        if (o != c.files.end() && !o->second)
            continue;
        e.push_back({f, DT_REG});
    }
    // Interfaces appear in one of two layouts: net/eth0 with interface_dirs, net:eth0 without.
    // walk_function has to accept the same one.
    if (c.interface_dirs) {
        if (!c.ib_devs.empty())
            e.push_back({"infiniband", DT_DIR});
        if (!c.net_devs.empty())
            e.push_back({"net", DT_DIR});
    } else {
        for (const auto& n : c.ib_devs)
            e.push_back({"infiniband:" + n, DT_DIR});
        for (const auto& n : c.net_devs)
            e.push_back({"net:" + n, DT_DIR});
    }
    if (!c.physfn.empty()) {
        auto o = c.files.find("physfn");
        if (o == c.files.end() || o->second)
            e.push_back({"physfn", DT_LNK});
    }
    const auto vfs = virtfns_of(c);
    for (size_t i = 0; i < vfs.size(); ++i)
        e.push_back({fmt("virtfn%zu", i), DT_LNK});
    return e;
}

Node function_file_node(Adapter* a, const std::string& name)
{
    const AdapterConfig& c = a->cfg();
    // Overrides are consulted before the generated contents, so one for config or resource0 yields
    // a plain Text node instead of the Config or Resource0 kind.
    auto o = c.files.find(name);
    if (o != c.files.end()) {
        if (!o->second)
            return missing();
        // physfn is a link, so a value set for it is not served as text. walk_function gets here
        // with that name when it has no adapter to follow, and the lookup then ends as missing.
        if (name != "physfn")
            return text(*o->second, a);
    }
    Node n;
    n.adapter = a;
    if (name == "config") {
        n.kind = NodeKind::Config;
        return n;
    }
    if (name == "resource0") {
        n.kind = NodeKind::Resource0;
        return n;
    }
    if (name == "vendor")
        return text(fmt("0x%04x\n", c.vendor_id), a);
    if (name == "device")
        return text(fmt("0x%04x\n", c.device_id), a);
    if (name == "subsystem_vendor")
        return text(fmt("0x%04x\n", c.subsys_vendor_id), a);
    if (name == "subsystem_device")
        return text(fmt("0x%04x\n", c.subsys_id), a);
    if (name == "class")
        return text(fmt("0x%06x\n", c.class_code), a);
    if (name == "revision")
        return text(fmt("0x%02x\n", c.revision_id), a);
    if (name == "numa_node")
        return text(c.numa_node + "\n", a);
    if (name == "resource")
        return text(resource_file(c), a);
    if (name == "vpd")
        return text(std::string(c.vpd.begin(), c.vpd.end()), a);
    return missing();
}

Node function_file(Adapter* a, const std::string& name)
{
    Node n = function_file_node(a, name);
    // Refusal applies to Text nodes alone; a name in unreadable has no effect on the Config and
    // Resource0 kinds or on a missing file.
    n.unreadable = n.kind == NodeKind::Text && a->cfg().unreadable.count(name) != 0;
    return n;
}

// Walks the components of a function directory starting at index i.
Node walk_function(Adapter* a, const Parts& c, size_t i, bool follow_last)
{
    // Each pass uses up one component or ends the walk, so links that point at each other cannot
    // loop forever. Following physfn or virtfnN switches a to the other function and moves on. For
    // virtfn0/physfn/vendor the walk goes from the physical function to the virtual one, back
    // again, and then reads vendor.
    for (;;) {
        if (i == c.size()) {
            Node n = dir(function_entries(a->cfg()));
            n.adapter = a;
            return n;
        }
        const std::string& name = c[i];
        const bool last = i + 1 == c.size();
        Adapter* next = nullptr;
        std::string target;
        if (name == "physfn" && !a->cfg().physfn.empty()) {
            auto o = a->cfg().files.find("physfn");
            if (o != a->cfg().files.end() && !o->second)
                return missing();
            next = Emulator::get().find(a->cfg().physfn);
        } else if (starts_with(name, "virtfn")) {
            const auto vfs = virtfns_of(a->cfg());
            for (size_t k = 0; k < vfs.size(); ++k)
                if (name == fmt("virtfn%zu", k))
                    next = vfs[k];
            if (!next)
                return missing();
        }
        if (next) {
            if (last && !follow_last)
                return link("../" + next->cfg().bdf);
            a = next;
            ++i;
            continue;
        }
        const AdapterConfig& cfg = a->cfg();
        for (const char* kind : {"infiniband", "net"}) {
            const auto& names = kind[0] == 'i' ? cfg.ib_devs : cfg.net_devs;
            if (cfg.interface_dirs && name == kind && !names.empty()) {
                if (last) {
                    std::vector<DirEntry> e;
                    for (const auto& n : names)
                        e.push_back({n, DT_DIR});
                    return dir(e);
                }
                // Interface directories are empty, so a path may go one component past net or
                // infiniband and no further.
                if (i + 2 != c.size())
                    return missing();
                for (const auto& n : names)
                    if (n == c[i + 1])
                        return dir({});
                return missing();
            }
            if (!cfg.interface_dirs && starts_with(name, kind) && name.size() > std::strlen(kind) &&
                name[std::strlen(kind)] == ':') {
                for (const auto& n : names)
                    if (name == std::string(kind) + ":" + n)
                        return last ? dir({}) : missing();
                return missing();
            }
        }
        return last ? function_file(a, name) : missing();
    }
}

// Domain 0 is left out of the name: bus 0x3b is 3b there and 0001:3b in domain 1.
std::string proc_bus_dir(const AdapterConfig& c)
{
    return c.domain == 0 ? fmt("%02x", c.bus) : fmt("%04x:%02x", c.domain, c.bus);
}

std::string proc_devices_file()
{
    const auto& d = Emulator::get().description();
    // proc_devices has two levels: unset means the file is generated, set without a string means
    // it does not exist, set with a string gives its text. The double dereference needs the last
    // case, which resolve_proc ensures by returning missing first.
    if (d.proc_devices)
        return **d.proc_devices;
    std::string s;
    for (const auto& a : Emulator::get().adapters()) {
        const AdapterConfig& c = a->cfg();
        // Device and function share one byte, with the function in the low three bits: device 2,
        // function 1 gives 0x11.
        s += fmt("%02x%02x\t%04x%04x\t%x", c.bus, (c.dev << 3) | c.fn, c.vendor_id, c.device_id, 0u);
        for (int r = 0; r < 7; ++r)
            s += fmt("\t%16llx", r == 0 ? (unsigned long long)(c.bar_start | 0xc) : 0ull);
        for (int r = 0; r < 7; ++r)
            s += fmt("\t%16llx", r == 0 ? (unsigned long long)c.bar_size : 0ull);
        s += "\n";
    }
    return s;
}

Node resolve_proc(const Parts& c)
{
    const auto& adapters = Emulator::get().adapters();
    if (c.size() == 3) {
        std::vector<DirEntry> e;
        const auto& d = Emulator::get().description();
        if (!d.proc_devices || *d.proc_devices)
            e.push_back({"devices", DT_REG});
        for (const auto& a : adapters) {
            std::string b = proc_bus_dir(a->cfg());
            bool seen = false;
            for (const auto& x : e)
                seen = seen || x.name == b;
            if (!seen)
                e.push_back({b, DT_DIR});
        }
        return dir(e);
    }
    if (c[3] == "devices") {
        const auto& d = Emulator::get().description();
        if (d.proc_devices && !*d.proc_devices)
            return missing();
        return c.size() == 4 ? text(proc_devices_file()) : missing();
    }
    // One pass serves both uses: a matching function file returns at once, while other functions
    // on the bus collect as the listing of its directory. If no adapter is on that bus, e stays
    // empty and the directory is missing.
    std::vector<DirEntry> e;
    for (const auto& a : adapters) {
        const AdapterConfig& cfg = a->cfg();
        if (proc_bus_dir(cfg) != c[3])
            continue;
        const std::string f = fmt("%02x.%x", cfg.dev, cfg.fn);
        if (c.size() == 5 && c[4] == f) {
            auto o = cfg.files.find("config");
            if (o != cfg.files.end() && !o->second)
                return missing();
            Node n;
            n.kind = NodeKind::Config;
            n.adapter = a.get();
            // Marks the node as the procfs view, the one thing that tells it from the Config node
            // of sysfs.
            n.proc = true;
            return n;
        }
        e.push_back({f, DT_REG});
    }
    if (c.size() == 4 && !e.empty())
        return dir(e);
    return missing();
}

Node resolve_infiniband(const Parts& c, bool follow_last)
{
    const auto& adapters = Emulator::get().adapters();
    if (c.size() == 3) {
        std::vector<DirEntry> e;
        for (const auto& a : adapters)
            for (const auto& n : a->cfg().ib_devs)
                e.push_back({n, DT_LNK});
        return dir(e);
    }
    for (const auto& a : adapters) {
        const AdapterConfig& cfg = a->cfg();
        for (const auto& n : cfg.ib_devs) {
            if (n != c[3])
                continue;
            if (c.size() == 4)
                return follow_last ? dir({{"device", DT_LNK}})
                                   : link(fmt("../../devices/pci%04x:%02x/%s/infiniband/%s", cfg.domain, cfg.bus,
                                              cfg.bdf.c_str(), n.c_str()));
            if (c[4] != "device")
                return missing();
            if (c.size() == 5 && !follow_last)
                return link("../../../" + cfg.bdf);
            // Index 5 is the first component after device; with none left the walk returns the
            // function directory.
            return walk_function(a.get(), c, 5, follow_last);
        }
    }
    return missing();
}

}  // namespace

bool emulated_path(const char* path, std::string& norm, bool& refused)
{
    refused = false;
    if (!path || path[0] != '/')
        return false;
    // Cheap rejection before anything is allocated: the roots begin with s, p or d, and a slash or
    // dot may still normalise to one of them, as in //sys or /./sys.
    const char c1 = path[1];
    if (c1 != 's' && c1 != 'p' && c1 != 'd' && c1 != '/' && c1 != '.')
        return false;
    // raw keeps the components as written, ".." included, while parts has them resolved by text
    // alone, without looking at links.
    Parts raw, parts;
    bool dotdot = false;
    const char* p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char* s = p;
        while (*p && *p != '/')
            ++p;
        if (p == s)
            break;
        std::string comp(s, size_t(p - s));
        if (comp == ".")
            continue;
        raw.push_back(comp);
        if (comp == "..") {
            dotdot = true;
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(std::move(comp));
    }
    bool emulated = under_root(parts);
    if (dotdot) {
        // Any prefix of the written path under a root counts: "/sys/bus/pci/../x" too.
        Parts prefix;
        for (const auto& r : raw) {
            if (r == "..")
                break;
            prefix.push_back(r);
        }
        // For that example parts is sys/bus/x, which is under no root, but the prefix before the
        // first ".." is sys/bus/pci, so the path is still claimed and refused.
        if (under_root(prefix))
            emulated = true;
        refused = emulated;
    }
    if (!emulated)
        return false;
    // Repeated and trailing slashes and "." are gone by now: /sys//bus/./pci/ becomes
    // /sys/bus/pci.
    norm.clear();
    for (const auto& c : parts)
        norm += "/" + c;
    return true;
}

Node resolve(const std::string& norm, bool follow_last)
{
    Parts c;
    // Starts past the leading slash. For /dev/mem the pairs of i and j are 1, 4 and 5, 8; then i =
    // 9 ends the loop.
    size_t i = 1;
    while (i <= norm.size()) {
        size_t j = norm.find('/', i);
        if (j == std::string::npos)
            j = norm.size();
        c.push_back(norm.substr(i, j - i));
        i = j + 1;
    }
    Emulator& emu = Emulator::get();
    if (c[0] == "dev") {
        if (c.size() != 2)
            return missing();
        Node n;
        if (c[1] == "mem") {
            n.kind = NodeKind::DevMem;
            return n;
        }
        for (const auto& a : emu.adapters()) {
            const AdapterConfig& cfg = a->cfg();
            if (!cfg.driver)
                continue;
            if (c[1] == cfg.bdf + "_qorvconf")
                n.kind = NodeKind::DriverConf;
            else if (cfg.driver_cr_node && c[1] == cfg.bdf + "_qorvcr")
                n.kind = NodeKind::DriverCr;
            else
                continue;
            n.adapter = a.get();
            return n;
        }
        return missing();
    }
    if (c[0] == "proc")
        return resolve_proc(c);
    if (c[1] == "class")
        return resolve_infiniband(c, follow_last);
    if (c[1] == "devices")
        return missing();
    // /sys/bus/pci
    if (c.size() == 3)
        return dir({{"devices", DT_DIR}});
    if (c[3] != "devices")
        return missing();
    if (c.size() == 4) {
        std::vector<DirEntry> e;
        for (const auto& a : emu.adapters())
            e.push_back({a->cfg().bdf, DT_LNK});
        return dir(e);
    }
    Adapter* a = emu.find(c[4]);
    if (!a)
        return missing();
    // The entry is itself a link; below it, or with follow_last, the walk enters the function
    // directory.
    if (c.size() == 5 && !follow_last)
        return link(device_link_target(a->cfg()));
    return walk_function(a, c, 5, follow_last);
}

}  // namespace vemu
