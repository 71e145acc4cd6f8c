/*
 * Turns a field path into a record of address, start bit and width, and moves such fields to and
 * from the device through 32-bit word accesses. A lookup asks the handle for its model and, for
 * some emulated models, its revision; together they choose the map, which is built on first use
 * and kept in one process-wide registry. Records handed out point into a kept map, so closing the
 * library ends their life. The field functions need no map, and the register and relative forms
 * all end in them.
 */
#include "dev_mgt/cr_access.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "dev_mgt/cr_address_map.h"
#include "dev_mgt/cr_map_dirs.h"  // generated: the map directories of the emulation models
#include "pelk/pelk_ul/pelk_diag.h"

namespace {

// Maps are kept per device model and map file, never per handle, and never change
// once built; the registry itself is guarded.
class MapRegistry {
public:
    using Key = std::pair<int, std::string>;  // identity, map file ("" for the built-in map)

    CrAddressMap* find(const Key& key)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _maps.find(key);
        return it == _maps.end() ? nullptr : it->second.get();
    }
    // Keeps the first map stored under a key, so records already handed out stay valid.
    CrAddressMap* add(const Key& key, std::unique_ptr<CrAddressMap> map)
    {
        // Maps are built outside the lock, so two threads may both arrive with a map for one key.
        // The emplace leaves the first in place, the later one is destroyed, and both callers get
        // the first.
        std::lock_guard<std::mutex> lock(_mutex);
        auto it = _maps.emplace(key, std::move(map)).first;
        return it->second.get();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _maps.clear();
    }

private:
    std::mutex _mutex;
    std::map<Key, std::unique_ptr<CrAddressMap>> _maps;
};

MapRegistry& registry()
{
    // A function-local static is constructed on first use, even when several threads arrive
    // together.
    static MapRegistry r;
    return r;
}

// Texts made by cr_eval_path, newest first. Per thread: a trim on one job thread
// must not free a text that another is still using.
thread_local std::list<std::string> t_strings_pool;

// Lets unique_ptr release with free, not delete, the text that cr_builtin_map_text hands over to
// its caller.
struct FreeText {
    void operator()(char* p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// The map file of an emulation revision, or "" for the built-in map.
std::string detect_dev_map_file(mfile* mf, dm_dev_id_t dev_id)
{
    u_int32_t rev = 0;
    // The identity word holds the emulation (RTL) revision in bits 31..24; 0 on silicon.
    if (cr_read_field(mf, CR_HW_ID_ADDR, 24, 8, &rev)) {
        // A failed read is not fatal: the lookup goes on with the built-in map, as for silicon.
        pelk_diag(stderr, "Failed to read RTL revision\n");
        return "";
    }
    const char* dir = nullptr;
    if (rev == 0) {
        return "";
    } else if (dev_id == DeviceLumora) {
        dir = cr_lumora_emu_map_dir;
    } else if (dev_id == DeviceArvexa4 || dev_id == DeviceArvexa4LX) {
        dir = cr_arvexa4_emu_map_dir;
    } else {
        return "";
    }
    char rev_dir[16];
    // The revision is written as two lower-case hex digits, so revision 0x0a selects the directory
    // "v0a".
    snprintf(rev_dir, sizeof rev_dir, "v%02x", rev);
    return std::string(dir) + "/" + rev_dir + "/address_map.db";
}

// Reads the whole file into text and returns false after a message. An empty file succeeds with an
// empty text, which later parses to a map without fields. After a short read text may hold partial
// data, so it must not be used on false.
bool read_map_file(const std::string& file, std::string& text)
{
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) {
        pelk_diag(stderr, "Failed to open address map file (%s): %s\n", file.c_str(), strerror(errno));
        return false;
    }
    // Stays false on each failing branch, so that all of them reach the one fclose below.
    bool ok = false;
    long size = -1;
    if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0) {
        pelk_diag(stderr, "Failed to get file size, map file (%s)\n", file.c_str());
    } else if (fseek(f, 0, SEEK_SET) != 0) {
        pelk_diag(stderr, "Failed to run fseek\n");
    } else {
        try {
            text.resize((size_t)size);
            ok = fread(&text[0], 1, (size_t)size, f) == (size_t)size;
            if (!ok) {
                pelk_diag(stderr, "Failed to open address map file (%s): %s\n", file.c_str(), "short read");
            }
        } catch (const std::bad_alloc&) {
            pelk_diag(stderr, "Failed to allocate memory for reading address map file (%s)\n", file.c_str());
        }
    }
    fclose(f);
    return ok;
}

// Builds the map of a model from its file or its built-in text; null after a message.
std::unique_ptr<CrAddressMap> build_map(dm_dev_id_t dev_id, const std::string& file)
{
    std::string text;
    if (!file.empty()) {
        if (!read_map_file(file, text))
            return nullptr;
    } else {
        // Tested before unpacking, so that a model without a map is reported as unsupported and
        // not as a mapping that can't be found.
        if (!cr_map_prefix(dev_id)) {
            pelk_diag(stderr, "Unsupported device: %s\n", dm_dev_type2str(dev_id));
            return nullptr;
        }
        Text builtin(cr_builtin_map_text(dev_id));
        if (!builtin) {
            pelk_diag(stderr, "Can't find address mapping for the given device\n");
            return nullptr;
        }
        text.assign(builtin.get());
    }
    const char* prefix = cr_map_prefix(dev_id);
    if (!prefix) {
        pelk_diag(stderr, "Unsupported device: %s\n", dm_dev_type2str(dev_id));
        return nullptr;
    }
    // The map stays private to this call until it has parsed completely, so a bad line never
    // leaves a partial map in the registry.
    std::unique_ptr<CrAddressMap> map(new CrAddressMap);
    std::string bad_line;
    if (!map->parse(text.data(), text.size(), prefix, bad_line)) {
        pelk_diag(stderr, "Failed to parse device mapping file line (%s)\n", bad_line.c_str());
        return nullptr;
    }
    return map;
}

// A shift by 32 is undefined for a 32-bit value, hence the separate case for full width. Size 3
// gives 0x7. The size must not be negative; the callers handle zero and below themselves.
u_int32_t field_mask(int size)
{
    return size >= 32 ? 0xffffffffu : (1u << size) - 1u;
}

}  // namespace

// Only creates the registry early; lookups also create it on demand.
int cr_access_lib_init()
{
    registry();
    return 0;
}

// The text pool is thread-local, so only the calling thread's texts go; other threads keep theirs.
// No record may be in use on any thread at this point.
int cr_access_lib_close()
{
    registry().clear();
    t_strings_pool.clear();
    return 0;
}

cr_reg_t* cr_get_path_data(mfile* mf, const char* path)
{
    if (!mf || !path) {
        pelk_diag(stderr, "FATAL - NULL argument\n");
        return nullptr;
    }
    dm_dev_id_t dev_id = DeviceUnknown;
    u_int32_t hw_id = 0, rev = 0;
    if (dm_get_device_id(mf, &dev_id, &hw_id, &rev) != 0) {
        pelk_diag(stderr, "Failed to detect device ID\n");
        return nullptr;
    }
    try {
        // The file name is part of the key because two emulation revisions of one model have
        // different maps, while devices that share model and file share one map.
        const MapRegistry::Key key(dev_id, detect_dev_map_file(mf, dev_id));
        CrAddressMap* map = registry().find(key);
        if (!map) {
            std::unique_ptr<CrAddressMap> built = build_map(dev_id, key.second);
            if (!built)
                return nullptr;
            map = registry().add(key, std::move(built));
        }
        // The path must match in full, prefix included. The record belongs to the map, not to the
        // caller.
        if (cr_reg_t* reg = map->find(path))
            return reg;
    } catch (const std::bad_alloc&) {
        pelk_diag(stderr, "Failed to allocate memory\n");
        return nullptr;
    }
    pelk_diag(stderr, "FATAL - Can't find the path %s\n", path);
    return nullptr;
}

// With the arguments 5 and 7 and arg_len 2, "a[x].b[3].c[port]" becomes "a[5].b[3].c[7]": the
// group "[3]" is copied and uses up no argument. The arguments must be of type int, and at least
// as many as there are groups to replace, up to arg_len.
const char* cr_eval_path(const char* path, int arg_len, ...)
{
    if (!path || arg_len <= 0) {
        return path;
    }
    try {
        // Keep the pool small: past 128 texts, drop the 120 that follow the 8 newest.
        if (t_strings_pool.size() > 128) {
            // The list is newest first, so the 8 texts at its front survive. At 129 texts this
            // leaves 9, and the new one makes 10.
            auto first = std::next(t_strings_pool.begin(), 8);
            t_strings_pool.erase(first, std::next(first, 120));
        }
        std::string out;
        va_list ap;
        va_start(ap, arg_len);
        int used = 0;
        for (const char* p = path; *p;) {
            const char* close = nullptr;
            // A bracket without a closing partner, or one met after arg_len replacements, falls to
            // the other branch and is copied character by character.
            if (*p == '[' && used < arg_len && p[1] && !(p[1] >= '0' && p[1] <= '9') &&
                (close = strchr(p + 1, ']')) != nullptr) {
                out += '[';
                out += std::to_string(va_arg(ap, int));
                out += ']';
                ++used;
                p = close + 1;
            } else {
                out += *p++;
            }
        }
        va_end(ap);
        t_strings_pool.push_front(std::move(out));
        // Moving the string into a list node fixes its address; later additions at the front do
        // not move it.
        return t_strings_pool.front().c_str();
    } catch (const std::bad_alloc&) {
        pelk_diag(stderr, "Failed to allocate memory\n");
        return nullptr;
    }
}

// Shifts the field down and masks it: in the word 0xa5000000, start bit 24 and size 8 give 0xa5.
// The start bit counts modulo 32. A size of zero or less yields 0, but the word is still read, so
// a failing access is reported even then.
int cr_read_field(mfile* mf, int dword_addr, int start_bit, int size, u_int32_t* value)
{
    u_int32_t word = 0;
    if (!value || mread4(mf, (unsigned)dword_addr, &word) != 4) {
        return 1;
    }
    if (size <= 0) {
        *value = 0;
    } else {
        *value = (word >> ((unsigned)start_bit % 32)) & field_mask(size);
    }
    return 0;
}

int cr_read_reg(mfile* mf, cr_reg_t* reg, u_int32_t* value)
{
    if (!reg)
        return 1;
    return cr_read_field(mf, (int)reg->addr, (int)reg->start_bit, (int)reg->size, value);
}

int cr_read_relative_node_reg(mfile* mf, cr_reg_t* reg, cr_reg_t* node, u_int32_t node_addr, u_int32_t* value)
{
    if (!reg || !node)
        return 1;
    // Keeps the register's distance from its node: a register at 0x1048 in a node at 0x1000 is
    // read at 0x3048 when node_addr is 0x3000. Unsigned wrap-around makes this hold for a lower
    // node_addr too.
    const u_int32_t addr = reg->addr + node_addr - node->addr;
    return cr_read_field(mf, (int)addr, (int)reg->start_bit, (int)reg->size, value);
}

// Reads the word first so that the bits around the field survive the write. A size of zero or less
// writes the word back as it was read.
int cr_write_field(mfile* mf, int dword_addr, int start_bit, int size, u_int32_t value)
{
    u_int32_t word = 0;
    if (mread4(mf, (unsigned)dword_addr, &word) != 4) {
        return 1;
    }
    // A full-width field replaces the whole word, and the start bit is not looked at.
    if (size >= 32) {
        word = value;
    } else if (size > 0) {
        const unsigned shift = (unsigned)start_bit % 32;
        const u_int32_t mask = field_mask(size) << shift;
        // Value bits beyond the width are cut off: writing 0x1ab to start bit 8, size 8 of
        // 0x12345678 gives 0x1234ab78.
        word = (word & ~mask) | ((value << shift) & mask);
    }
    return mwrite4(mf, (unsigned)dword_addr, word) == 4 ? 0 : 1;
}

int cr_write_reg(mfile* mf, cr_reg_t* reg, u_int32_t value)
{
    if (!reg)
        return 1;
    return cr_write_field(mf, (int)reg->addr, (int)reg->start_bit, (int)reg->size, value);
}

int cr_write_relative_node_reg(mfile* mf, cr_reg_t* reg, cr_reg_t* node, u_int32_t node_addr, u_int32_t value)
{
    if (!reg || !node)
        return 1;
    const u_int32_t addr = reg->addr + node_addr - node->addr;
    return cr_write_field(mf, (int)addr, (int)reg->start_bit, (int)reg->size, value);
}
