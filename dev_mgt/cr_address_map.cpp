/*
 * Parses the text form of an address map into records keyed by full path, and supplies the
 * prefixes and packed texts of the built-in maps. The parser cuts the text into lines and hands
 * each line that is not blank to a small cursor class, which reads it strictly from left to right.
 * One table ties a model to its prefix and packed text, so both lookups agree on which models have
 * a map.
 */
#include "dev_mgt/cr_address_map.h"

#include <stdint.h>

#include "kivo_utils/hex_digit.h"
#include "tools_layouts/tzo_databases.h"

// The packed built-in maps, generated at build time from dev_mgt/address_maps/*.map.
#define CR_BUILTIN_MAP(name)               \
    extern const u_int8_t cr_map_##name[]; \
    extern const uint32_t cr_map_##name##_size;

CR_BUILTIN_MAP(kelvane)
CR_BUILTIN_MAP(arvexa3)
CR_BUILTIN_MAP(tolmera)
CR_BUILTIN_MAP(arvexa4)
CR_BUILTIN_MAP(arvexa4lx)
CR_BUILTIN_MAP(arvexa5)
CR_BUILTIN_MAP(arvexa6)
CR_BUILTIN_MAP(orrinth)
CR_BUILTIN_MAP(orrinth2)
CR_BUILTIN_MAP(arvexa6dx)
CR_BUILTIN_MAP(arvexa6lx)

namespace {

// The size is held by address because its value is defined elsewhere and is not a constant here,
// whereas its address is.
struct MapEntry {
    dm_dev_id_t dev_id;
    const char* prefix;
    const u_int8_t* blob;
    const uint32_t* blob_size;
};

#define CR_MAP_ROW(id, prefix, name)                     \
    {                                                    \
        id, prefix, cr_map_##name, &cr_map_##name##_size \
    }
const MapEntry kMaps[] = {
    CR_MAP_ROW(DeviceKelvane, "CR_KELVANE", kelvane),       CR_MAP_ROW(DeviceArvexa3, "CR_ARVEXA3", arvexa3),
    CR_MAP_ROW(DeviceTolmera, "CR_TOLMERA", tolmera),       CR_MAP_ROW(DeviceArvexa4, "CR_ARVEXA4", arvexa4),
    CR_MAP_ROW(DeviceArvexa4LX, "CR_ARVEXA4LX", arvexa4lx), CR_MAP_ROW(DeviceArvexa5, "CR_ARVEXA5", arvexa5),
    CR_MAP_ROW(DeviceArvexa6, "CR_ARVEXA6", arvexa6),       CR_MAP_ROW(DeviceOrrinth, "CR_ORRINTH", orrinth),
    CR_MAP_ROW(DeviceOrrinth2, "CR_ORRINTH2", orrinth2),    CR_MAP_ROW(DeviceArvexa6DX, "CR_ARVEXA6DX", arvexa6dx),
    CR_MAP_ROW(DeviceArvexa6LX, "CR_ARVEXA6LX", arvexa6lx),
};

// Null means that the model has no row, which the two public lookups pass on as null.
const MapEntry* map_entry(dm_dev_id_t dev_id)
{
    for (const MapEntry& e : kMaps) {
        if (e.dev_id == dev_id)
            return &e;
    }
    return nullptr;
}

// The newline is left out because it ends a line, while a carriage return counts as blank, so
// lines ending in CR LF parse as well.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A cursor over the characters from _p up to _end, which need not end in a zero byte. Each reading
// step checks the bound itself, except advance, which needs a successful peek before it.
class LineReader {
public:
    LineReader(const char* p, const char* end) : _p(p), _end(end) {}

    void skip_blanks()
    {
        while (_p < _end && is_blank(*_p))
            ++_p;
    }
    bool at_end() const { return _p == _end; }
    bool blank() const { return _p < _end && is_blank(*_p); }

    bool token(std::string& out)
    {
        const char* start = _p;
        while (_p < _end && !is_blank(*_p))
            ++_p;
        out.assign(start, _p);
        return _p > start;
    }
    // The cursor moves only when the whole literal matches.
    bool literal(const char* s)
    {
        const char* q = _p;
        for (; *s; ++s, ++q) {
            if (q == _end || *q != *s)
                return false;
        }
        _p = q;
        return true;
    }
    // Digits in base 10 or 16, at least one, the value within 32 bits.
    bool number(int base, u_int32_t& value)
    {
        uint64_t v = 0;
        const char* start = _p;
        for (; _p < _end; ++_p) {
            const int d = digit(*_p, base);
            if (d < 0)
                break;
            // The value is checked after each digit and so is below 2^32 before the next one,
            // which keeps the product within 64 bits. Hexadecimal ffffffff passes and 100000000
            // fails at its ninth digit.
            v = v * (uint64_t)base + (uint64_t)d;
            if (v > UINT32_MAX)
                return false;
        }
        value = (u_int32_t)v;
        return _p > start;
    }
    bool peek(char c) const { return _p < _end && *_p == c; }
    void advance() { ++_p; }

private:
    static int digit(char c, int base)
    {
        // One conversion serves both bases: 'a' counts as 10, which is a digit in base 16 and ends
        // the number in base 10.
        const int d = hex_digit_value(c);
        return d < base ? d : -1;
    }
    const char* _p;
    const char* _end;
};

// One map line: name, "0x" and the hexadecimal word address, an optional dot and
// start bit, then the width. Anything after the width and a blank is ignored.
bool parse_line(const char* begin, const char* end, std::string& name, cr_reg_t& reg)
{
    LineReader r(begin, end);
    r.skip_blanks();
    if (!r.token(name))
        return false;
    r.skip_blanks();
    // "ctl 0x1c.4 3" gives address 0x1c, start bit 4 and width 3; without the ".4" the start bit
    // stays 0.
    u_int32_t addr = 0, start_bit = 0, size = 0;
    if (!r.literal("0x") || !r.number(16, addr))
        return false;
    if (r.peek('.')) {
        r.advance();
        if (!r.number(10, start_bit))
            return false;
    }
    // The address must end at a blank, so "0x1g 8" is refused instead of being read as address 1.
    if (!r.blank())
        return false;
    r.skip_blanks();
    if (!r.number(10, size) || size > 32)
        return false;
    if (!r.at_end() && !r.blank())
        return false;
    // The record is filled only once the whole line has been accepted, though name may already
    // have changed by then.
    reg.addr = addr;
    reg.start_bit = start_bit;
    reg.size = size;
    return true;
}

}  // namespace

// Adds to the fields already present. On a bad line the earlier lines stay in the map, so a caller
// should discard it after false.
bool CrAddressMap::parse(const char* text, size_t len, const std::string& prefix, std::string& bad_line)
{
    const char* p = text;
    const char* const end = text + len;
    std::string name;
    while (p < end) {
        const char* eol = p;
        while (eol < end && *eol != '\n')
            ++eol;
        const char* q = p;
        while (q < eol && is_blank(*q))
            ++q;
        if (q < eol) {
            cr_reg_t reg = {};
            if (!parse_line(p, eol, name, reg)) {
                bad_line.assign(p, eol);
                return false;
            }
            auto it = _fields.insert_or_assign(prefix + "->" + name, reg).first;
            // The path points at the key inside the node, so it can be set only after insertion.
            // It must be set again for a repeated name, because the assignment has just
            // overwritten the record with a null path.
            it->second.path = const_cast<char*>(it->first.c_str());
        }
        // The last line may lack its newline; p then stops exactly at end.
        p = eol < end ? eol + 1 : end;
    }
    return true;
}

// The pointer leads into the map and lasts as long as the map does.
cr_reg_t* CrAddressMap::find(const std::string& path)
{
    auto it = _fields.find(path);
    return it == _fields.end() ? nullptr : &it->second;
}

const char* cr_map_prefix(dm_dev_id_t dev_id)
{
    const MapEntry* e = map_entry(dev_id);
    return e ? e->prefix : nullptr;
}

char* cr_builtin_map_text(dm_dev_id_t dev_id)
{
    const MapEntry* e = map_entry(dev_id);
    return e ? get_tzo_str(e->blob, *e->blob_size) : nullptr;
}
