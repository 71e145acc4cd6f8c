/*
 * Converts dumper parameters between typed values and text, the form in which inputs are stored in
 * dump documents. Param holds the name, description and type tag, and its subclasses add a default
 * and conversions in both directions. Static conversions work without a parameter object, while
 * the virtual ones can also apply what the object knows, such as a range or a table of names. Text
 * that a boolean, integer or enumeration cannot accept raises UDumpException.
 */
#include "udump/udump_param.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "udump/udump_exception.h"
#include "pelk/pelk_ul/pelk_diag.h"

namespace udump {

namespace {

std::string hex64(uint64_t v)
{
    // The longest result, "0x" with 16 digits and the terminator, takes 19 bytes.
    char buf[24];
    snprintf(buf, sizeof(buf), "0x%" PRIx64, v);
    return buf;
}

std::string asciiLower(const std::string& s)
{
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

Param::Param(ParamType type, const std::string& name, const std::string& desc) : _type(type), _name(name), _desc(desc)
{
}

Param::~Param() {}

void Param::print() const
{
    // Indexed by _type, so the order has to match the ParamType enumerators.
    static const char* const names[] = {"BOOL", "UINT", "TEXT", "ENUM"};
    pelk_diag(stderr, "Parameter type = %s\n", names[_type]);
    pelk_diag(stderr, "Parameter name: %s\n", _name.c_str());
}

// The tag set by the subclass constructor is what makes the downcast valid; any other type gives
// null. The three casts below work the same way.
const ParamBool* Param::asConstBool() const
{
    return (_type == BOOL) ? static_cast<const ParamBool*>(this) : nullptr;
}
const ParamUInt* Param::asConstUInt() const
{
    return (_type == UINT) ? static_cast<const ParamUInt*>(this) : nullptr;
}
const ParamText* Param::asConstText() const
{
    return (_type == TEXT) ? static_cast<const ParamText*>(this) : nullptr;
}
const ParamEnum* Param::asConstEnum() const
{
    return (_type == ENUM) ? static_cast<const ParamEnum*>(this) : nullptr;
}

// ---- bool ----

ParamBool::ParamBool(const std::string& name, const std::string& desc, bool defaultVal)
    : Param(BOOL, name, desc), _default(defaultVal)
{
}

std::string ParamBool::toString(bool val)
{
    return val ? "1" : "0";
}
std::string ParamBool::toString(const ParamVal& val)
{
    return toString(val.boolVal);
}

ParamVal ParamBool::fromString(const std::string& text)
{
    const std::string lower = asciiLower(text);
    // Words match in any letter case, so "TRUE" passes while "yes" throws. Empty text is accepted
    // and, being neither "0" nor "false", reads as true.
    if (!(text.empty() || text == "0" || text == "1" || lower == "true" || lower == "false")) {
        throw UDumpException("Value: %s is not allowed for a boolean parameter", text.c_str());
    }
    ParamVal v;
    v.boolVal = !(text == "0" || lower == "false");
    return v;
}

std::string ParamBool::paramToString(const ParamVal& val) const
{
    return toString(val);
}
ParamVal ParamBool::paramFromString(const std::string& text) const
{
    return fromString(text);
}
ParamVal ParamBool::defaultParam() const
{
    ParamVal v;
    v.boolVal = _default;
    return v;
}

// ---- unsigned ----

ParamUInt::ParamUInt(const std::string& name, const std::string& desc, uint64_t min, uint64_t max, uint64_t defaultVal)
    : Param(UINT, name, desc), _min(min), _max(max), _default(defaultVal)
{
}

std::string ParamUInt::toString(uint64_t val)
{
    return hex64(val);
}
std::string ParamUInt::toString(const ParamVal& val)
{
    return toString(val.intVal);
}

ParamVal ParamUInt::fromString(const std::string& text)
{
    ParamVal v;
    // Empty text is no error: it yields a default-constructed value.
    if (text.empty()) {
        return v;
    }
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the radix from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. The size
    // comparison below also refuses text with an embedded NUL.
    unsigned long long n = strtoull(begin, &end, 0);
    // "0x" alone parses as "0" followed by "x": the leftover refuses it, as wanted.
    if (end == begin || *end != '\0' || end != begin + text.size()) {
        throw UDumpException("Can't convert: " + text + " to intger");
    }
    v.intVal = n;  // strtoull already saturates on overflow and negates modulo 2^64
    return v;
}

// Adds the declared range, inclusive at both ends, to what the static fromString accepts. With a
// range of 0 to 0xffffffff, "-1" parses as 2^64-1 and is refused here.
ParamVal ParamUInt::paramFromString(const std::string& text) const
{
    ParamVal v = fromString(text);
    if (v.intVal < _min || (_max != UINT64_MAX && v.intVal > _max)) {
        throw UDumpException("Value: 0x%" PRIx64 " is out of range [0x%" PRIx64 "-0x%" PRIx64 "]", v.intVal, _min,
                             _max);
    }
    return v;
}

std::string ParamUInt::paramToString(const ParamVal& val) const
{
    return toString(val);
}
ParamVal ParamUInt::defaultParam() const
{
    ParamVal v;
    v.intVal = _default;
    return v;
}

// ---- text ----

ParamText::ParamText(const std::string& name, const std::string& desc, const std::string& defaultVal,
                     const std::string& pattern)
    : Param(TEXT, name, desc), _default(defaultVal), _pattern(pattern)
{
}

std::string ParamText::toString(const std::string& val)
{
    return val;
}
std::string ParamText::toString(const ParamVal& val)
{
    return val.textVal;
}
// Any string is accepted and comes back unchanged from toString.
ParamVal ParamText::fromString(const std::string& text)
{
    ParamVal v;
    v.textVal = text;
    return v;
}
std::string ParamText::paramToString(const ParamVal& val) const
{
    return toString(val);
}
ParamVal ParamText::paramFromString(const std::string& text) const
{
    return fromString(text);
}
ParamVal ParamText::defaultParam() const
{
    ParamVal v;
    v.textVal = _default;
    return v;
}

// ---- enumeration ----

ParamEnum::ParamEnum(const std::string& name, const std::string& desc, const EnumMap& enums, int64_t defaultVal)
    : Param(ENUM, name, desc), _enums(enums), _default(defaultVal)
{
    // The allowed names join the description, each followed by a comma: a single name crspace
    // gives " (Allowed values: crspace, )".
    _desc += " (Allowed values: ";
    for (const auto& e : _enums) {
        _desc += e.first + ", ";
    }
    _desc += ")";
}

// Without the name table the number itself is written, as unsigned hex: -1 becomes
// 0xffffffffffffffff. paramToString gives the name instead.
std::string ParamEnum::toString(int64_t val)
{
    return hex64(static_cast<uint64_t>(val));
}
std::string ParamEnum::toString(const ParamVal& val)
{
    return toString(val.enumVal);
}

ParamVal ParamEnum::fromString(const EnumMap& enums, const std::string& text)
{
    // Looks up names, not numbers, so hex text from the static toString is not converted back
    // here.
    auto it = enums.find(text);
    if (it == enums.end()) {
        throw UDumpException("Can't find enum definition for: " + text);
    }
    ParamVal v;
    v.enumVal = it->second;
    return v;
}

std::string ParamEnum::paramToString(const ParamVal& val) const
{
    // Searches by value: if two names share one, the first in map order wins, and a value without
    // a name gives empty text.
    for (const auto& e : _enums) {
        if (e.second == val.enumVal) {
            return e.first;
        }
    }
    return "";
}

ParamVal ParamEnum::paramFromString(const std::string& text) const
{
    return fromString(_enums, text);
}

ParamVal ParamEnum::defaultParam() const
{
    ParamVal v;
    v.enumVal = _default;
    return v;
}

}  // namespace udump
