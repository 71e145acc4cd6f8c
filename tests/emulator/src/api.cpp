// The test API of emulator_api.h and the agent registry of agent.h.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/emulator/emulator_api.h"
#include "tests/emulator/src/agents.h"
#include "tests/emulator/src/emulator.h"
#include "tests/emulator/src/interpose.h"

namespace vemu {

// Keeps two process-wide tables that agents fill through register_agent and register_keys, and
// implements the exported calls through which a test inspects and steers an emulated adapter. Once
// registered, a section is used twice: check_agent_keys validates the description against the key
// table, and start_agents hands each present section to its factory. The exported calls that take
// a bdf share one shape: resolve the adapter, return -1 or 0 if there is none, then hold its Guard
// while touching the shared state. The sleep switch and the clock offset belong to no adapter and
// take no such lock.
void set_virtual_sleep(bool on);

namespace {

struct Registered {
    std::string section;
    vantrel_emulator::AgentFactory factory;
};

// The table is built on first use, so registrations made from static initialisers work in whatever
// order the translation units run. It is never freed, so it also outlasts static destructors.
std::vector<Registered>& registry()
{
    static auto* r = new std::vector<Registered>();
    return *r;
}

// Known keys per dotted path of the adapter's description.
std::map<std::string, std::set<std::string>>& known_keys()
{
    static auto* k = new std::map<std::string, std::set<std::string>>();
    return *k;
}

Adapter* adapter(const char* bdf)
{
    return bdf ? Emulator::get().find(bdf) : nullptr;
}

}  // namespace

bool agent_section_known(const std::string& key)
{
    for (const auto& r : registry())
        if (r.section == key)
            return true;
    return false;
}

void check_agent_keys(const Json::Value& adapter)
{
    const auto& known = known_keys();
    for (const auto& [path, keys] : known) {
        const Json::Value* node = &adapter;
        // Walks one path component per turn. For "a.b" the first turn takes "a" and sets from to
        // 2, the second finds no further dot, takes "b" and stops. A missing member makes node
        // null, which ends the walk early.
        for (size_t from = 0; node;) {
            const size_t dot = path.find('.', from);
            const std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
            node = node->isObject() && node->isMember(part) ? &(*node)[part] : nullptr;
            if (dot == std::string::npos)
                break;
            from = dot + 1;
        }
        // An absent section is no error; its keys simply go unchecked.
        if (!node)
            continue;
        if (!node->isObject())
            throw std::runtime_error("\"" + path + "\": must be an object");
        // A key also passes when it is itself a registered path: with "a.b" registered, "b" is
        // accepted inside "a" without being listed there.
        for (const auto& key : node->getMemberNames())
            if (!keys.count(key) && !known.count(path + "." + key))
                throw std::runtime_error("\"" + path + "\": unknown key \"" + key + "\"");
    }
}

void start_agents(vantrel_emulator::Device& device, const Json::Value& adapter)
{
    for (const auto& r : registry())
        if (adapter.isMember(r.section))
            r.factory(device, adapter[r.section]);
}

}  // namespace vemu

bool vantrel_emulator::register_agent(const char* section, AgentFactory factory)
{
    vemu::registry().push_back(vemu::Registered{section, factory});
    return true;
}

bool vantrel_emulator::register_keys(const char* path, std::initializer_list<const char*> keys)
{
    // Repeated calls for one path merge their keys. An empty list still creates the entry, so the
    // object is then checked and accepts nothing but registered sub-paths.
    auto& known = vemu::known_keys()[path];
    for (const char* k : keys)
        known.insert(k);
    return true;
}

using namespace vemu;

VEMU_EXPORT int vantrel_emulator_trace_stats(const char* bdf, vantrel_emulator_stats* out)
{
    Adapter* a = adapter(bdf);
    if (!a || !out)
        return -1;
    Adapter::Guard g(*a);
    const SharedAdapter* s = a->region().state;
    // The initialiser below is positional: its order must match the field order of
    // vantrel_emulator_stats.
    const TraceCounters& c = s->counters;
    *out = vantrel_emulator_stats{c.gateway_accesses,     c.unlocked_accesses,    c.semaphore_takes,
                                  c.semaphore_releases,   c.foreign_releases,     c.foreign_function_writes,
                                  c.bad_space_accesses,   c.partial_accesses,     s->semaphore,
                                  s->semaphore_owner.pid, s->semaphore_owner.tid, c.config_accesses,
                                  c.unlocked_commands,    c.stray_stores,         c.unlocked_flash_commands};
    return 0;
}

VEMU_EXPORT int vantrel_emulator_trace_reset(const char* bdf)
{
    Adapter* a = adapter(bdf);
    if (!a)
        return -1;
    Adapter::Guard g(*a);
    SharedAdapter* s = a->region().state;
    s->counters = TraceCounters{};
    // Old events stay in the ring, but trace_text reads only below event_seq, so none of them
    // show.
    s->event_seq = 0;
    return 0;
}

VEMU_EXPORT size_t vantrel_emulator_trace_text(const char* bdf, char* buf, size_t len)
{
    Adapter* a = adapter(bdf);
    if (!a)
        return 0;
    std::string out;
    {
        Adapter::Guard g(*a);
        const SharedAdapter* s = a->region().state;
        // Only the newest kTraceEvents survive. With a ring of 4 and event_seq 10, q runs from 6
        // to 9 and reads slots 2, 3, 0, 1.
        const uint64_t first = s->event_seq > kTraceEvents ? s->event_seq - kTraceEvents : 0;
        for (uint64_t q = first; q < s->event_seq; ++q) {
            const TraceEvent& e = s->events[q % kTraceEvents];
            char line[160];
            std::snprintf(line, sizeof line, "%llu pid=%d tid=%d %s space=%u addr=0x%08x value=0x%08x\n",
                          (unsigned long long)e.seq, e.pid, e.tid, event_name(EventKind(e.kind)), e.space, e.address,
                          e.value);
            out += line;
        }
    }
    if (buf && len) {
        const size_t n = out.size() < len - 1 ? out.size() : len - 1;
        std::memcpy(buf, out.data(), n);
        buf[n] = '\0';
    }
    // This is the full length even when the copy was cut, so a null buf can ask for the size. With
    // 25 characters and len 10, 9 are copied plus the terminator, and 25 is returned.
    return out.size();
}

VEMU_EXPORT int vantrel_emulator_record_start(const char* bdf, vantrel_emulator_access* buf, size_t cap)
{
    Adapter* a = adapter(bdf);
    // A null buf is accepted only with a zero cap, and record() then takes it as a stop.
    if (!a || (!buf && cap))
        return -1;
    Adapter::Guard g(*a);
    a->record(buf, cap);
    return 0;
}

VEMU_EXPORT size_t vantrel_emulator_record_stop(const char* bdf)
{
    Adapter* a = adapter(bdf);
    if (!a)
        return 0;
    Adapter::Guard g(*a);
    return a->record(nullptr, 0);
}

VEMU_EXPORT int vantrel_emulator_peek(const char* bdf, unsigned space, uint32_t address, uint32_t* value)
{
    Adapter* a = adapter(bdf);
    if (!a || !value || space >= kSpaces)
        return -1;
    Adapter::Guard g(*a);
    *value = a->load(space, address);
    return 0;
}

VEMU_EXPORT int vantrel_emulator_poke(const char* bdf, unsigned space, uint32_t address, uint32_t value)
{
    Adapter* a = adapter(bdf);
    if (!a || space >= kSpaces)
        return -1;
    Adapter::Guard g(*a);
    // Uses store() directly instead of cr_write(), which is the path through hooks and fault
    // knobs.
    a->store(space, address, value);
    return 0;
}

VEMU_EXPORT int vantrel_emulator_hold_arm(const char* bdf, uint32_t nth)
{
    Adapter* a = adapter(bdf);
    if (!a)
        return -1;
    Adapter::Guard g(*a);
    a->hold_arm(nth);
    return 0;
}

VEMU_EXPORT int vantrel_emulator_hold_waiting(const char* bdf)
{
    Adapter* a = adapter(bdf);
    if (!a)
        return -1;
    Adapter::Guard g(*a);
    return a->hold_waiting() ? 1 : 0;
}

VEMU_EXPORT int vantrel_emulator_hold_release(const char* bdf)
{
    Adapter* a = adapter(bdf);
    if (!a)
        return -1;
    // The lock can be taken here because a held caller waits in hold_point() without it.
    Adapter::Guard g(*a);
    a->hold_release();
    return 0;
}

VEMU_EXPORT void vantrel_emulator_set_virtual_sleep(int on)
{
    Emulator::get();
    set_virtual_sleep(on != 0);
}

VEMU_EXPORT uint64_t vantrel_emulator_clock_offset(void)
{
    return vantrel_emulator::virtual_offset_ns();
}
