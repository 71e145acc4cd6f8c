// Extension points of the emulated adapter, for device agents built into the
// emulator library (the firmware agent under tests/emulator/firmware/, the flash
// model under tests/emulator/flash/, the counter gateways and the in-band fabric).
// An agent reacts to CR-word reads and writes in given address
// spaces and address ranges, reads its own section of the adapter's JSON
// object (for example "firmware": {...}), and may keep state that all processes
// preloaded with one description share.
//
// Registration: in one source file of the agent,
//
//   static void make_firmware(vantrel_emulator::Device& dev, const Json::Value& section) {
//     dev.on_write(3, 0x0, 0x0, [&dev](const vantrel_emulator::Access& a) { ...; return false; });
//   }
//   VANTREL_EMULATOR_AGENT("firmware", make_firmware);
//
// and add the file to the target in tests/emulator/CMakeLists.txt, next to the
// other agents (target_sources(vantrel_emulator PRIVATE firmware/...)). The factory runs once
// per adapter whose description has the section key, when the model is built
// in a process, before the first access. It registers hooks; it must not call
// functions the emulator interposes on emulated paths.
//
// Hooks run with the adapter's model lock held, on the thread of the access (or
// on the window watcher thread, see below). Inside a hook use peek/poke on the
// same Device; never call back into interposed file functions.
//
// Reads: a read hook for (space, address) is asked first; when it returns true
// the value it left in Access::value is what the accessor reads (fault knobs
// still apply). Writes: a write hook sees the value; when it returns true the
// write is consumed and nothing is stored, otherwise the word is stored.
//
// The memory-mapped window (space 2, addresses below 1 MiB) is plain shared
// memory: loads and stores of the product do not enter the emulator, except for
// words of CR semaphores and of trap_mapped_loads (their pages are trapped).
// Other write hooks on such addresses are called by a watcher thread that
// notices changed words (Access::path is Path::Mapped); read hooks of untrapped
// words never run for mapped loads. poke() on those addresses changes what the
// next load sees.
#ifndef VANTREL_TESTS_EMULATOR_AGENT_H
#define VANTREL_TESTS_EMULATOR_AGENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include <json/json.h>

namespace vantrel_emulator {

// How an access reached the model.
enum class Path {
    Gateway,       // vendor-specific capability in configuration space
    LegacyWindow,  // configuration offsets 0x58/0x5c
    Driver,        // ioctl on a kernel driver node
    Mapped,        // store into the BAR0 window, seen by the watcher
    Backdoor,      // peek/poke or the test API
    InBand,        // management datagram through the emulated libibmad
};

struct Access {
    unsigned space;    // gateway address space; 2 for CR space
    uint32_t address;  // byte address, a multiple of 4
    uint32_t value;    // word read (for read hooks: to fill) or written
    Path path;
};

class Device {
public:
    using ReadHook = std::function<bool(Access&)>;
    using WriteHook = std::function<bool(const Access&)>;

    virtual const std::string& bdf() const = 0;          // "0000:03:00.0"
    virtual const Json::Value& description() const = 0;  // the adapter's whole JSON object
    virtual uint16_t hw_id() const = 0;                  // hardware id of CR word 0xf0014
    virtual bool has_space(unsigned space) const = 0;    // the gateway offers this space

    // Stored words, without hooks or fault knobs. Space 6 aliases space 2 unless
    // the description gives space 6 words of its own.
    virtual uint32_t peek(unsigned space, uint32_t address) = 0;
    virtual void poke(unsigned space, uint32_t address, uint32_t value) = 0;

    // Hooks for the inclusive address range [first, last] of one space.
    virtual void on_read(unsigned space, uint32_t first, uint32_t last, ReadHook hook) = 0;
    virtual void on_write(unsigned space, uint32_t first, uint32_t last, WriteHook hook) = 0;

    // A zero-filled block shared by every process preloaded with the same
    // description (flash contents, mailbox state). Same key, same block; the size
    // of the first request wins. Null when the shared area is exhausted.
    virtual void* shared_block(const std::string& key, size_t bytes) = 0;

    // True in the process that created the shared state (the first one on a
    // state file, or the one that forked the others): set up shared device
    // state (poke, shared_block contents) only there, so a process that
    // attaches later does not reset what others changed.
    virtual bool first_process() const = 0;

    // Runs fn with the model lock held, for agent threads of their own.
    virtual void locked(const std::function<void()>& fn) = 0;

    // A hardware semaphore word of CR space (space 2): on every path, a mapped
    // window included, a read that finds it 0 takes it for the reader (it then
    // reads 1 to everyone), writing 0 frees it; a non-zero write changes nothing
    // and is counted as a stray store. Its read and write hooks never run. At
    // most 16 per adapter. Register from the factory.
    virtual void cr_semaphore(uint32_t address) = 0;

    // CR words of space 2 the product may store into through a mapped window
    // (mailboxes, command registers) without the store being counted as stray.
    // Words with write hooks, CR semaphores and the description's "cr" words
    // count as such already.
    virtual void cr_data(uint32_t first, uint32_t last) = 0;

    // Mapped loads and stores of this word of space 2 reach its hooks as other
    // paths do (Path::Mapped): each access to its page of the window is trapped
    // and carried out by the fault handler, which is slow, so use it for
    // control words only.
    virtual void trap_mapped_loads(uint32_t address) = 0;

    // True when the caller of the current access holds the semaphore word: in
    // space 10 when it holds the process id of the caller; a CR semaphore when
    // the caller's process took it (on Path::Mapped, whose author is unknown,
    // when anyone but another agent of the device took it).
    virtual bool held_by_caller(unsigned space, uint32_t address, Path path) = 0;

    // Counts a command the firmware refused because its caller did not hold the
    // mailbox's semaphore (stats: unlocked_commands).
    virtual void unlocked_command(uint32_t opcode) = 0;

    // Counts an SPI gateway command written without the gateway's flash lock (the
    // flash still runs it, as hardware would; stats: unlocked_flash_commands).
    virtual void unlocked_flash_command(uint32_t command) = 0;

protected:
    ~Device() = default;
};

// The emulated process's clocks: with virtual sleeps on, sleeps return at once
// and move this clock on; CLOCK_MONOTONIC, CLOCK_REALTIME, gettimeofday and
// time all report real time plus the accumulated offset.
uint64_t virtual_offset_ns();
void advance_virtual_clock(uint64_t ns);
bool virtual_sleep_enabled();

using AgentFactory = void (*)(Device& device, const Json::Value& section);

// Registers the agent for the adapter key `section`; true. Called from static
// initialisers, so the key is accepted by the description reader.
bool register_agent(const char* section, AgentFactory factory);

// Registers keys a model reads in one object of the adapter's description,
// named by its dotted path from the adapter ("firmware", "firmware.cmdif",
// "firmware.cmdif.phy_uc"); true. Every object with registered keys is checked
// like the rest of the description: a key that no model registered for its
// path stops the program. Several source files may register keys for one path
// (each model its own); a registered path makes its last component a known key
// of its parent.
bool register_keys(const char* path, std::initializer_list<const char*> keys);

}  // namespace vantrel_emulator

#define VANTREL_EMULATOR_AGENT_CAT2(a, b) a##b
#define VANTREL_EMULATOR_AGENT_CAT(a, b) VANTREL_EMULATOR_AGENT_CAT2(a, b)
#define VANTREL_EMULATOR_AGENT(section, factory)                                                       \
    static const bool VANTREL_EMULATOR_AGENT_CAT(vantrel_emulator_agent_, __LINE__) [[maybe_unused]] = \
        ::vantrel_emulator::register_agent(section, factory)

#define VANTREL_EMULATOR_KEYS(path, ...)                                                              \
    static const bool VANTREL_EMULATOR_AGENT_CAT(vantrel_emulator_keys_, __LINE__) [[maybe_unused]] = \
        ::vantrel_emulator::register_keys(path, {__VA_ARGS__})

#endif
