/*
 * Models the typed inputs that a dumper accepts: each kind turns a ParamVal into text and back and
 * supplies a default. The abstract base carries kind, name and description, so callers can hold
 * mixed parameters and work through the virtual calls, or reach the concrete class through the
 * asConst functions. The concrete classes also have static conversions that need no instance and
 * so know nothing of its default or bounds. A ParamVal does not record its kind, so it has to stay
 * paired with its Param.
 */
#ifndef UDUMP_UDUMP_PARAM_H
#define UDUMP_UDUMP_PARAM_H

#include <cstdint>
#include <map>
#include <string>

namespace udump {

// One value of a dumper input; only the field of the parameter's kind is meaningful.
struct ParamVal {
    // The fields do not overlap, so setting one leaves the others at false, 0 or empty text.
    bool boolVal = false;
    uint64_t intVal = 0;
    std::string textVal;
    int64_t enumVal = 0;
};

// Declared ahead because Param returns pointers to these classes before they are defined.
class ParamBool;
class ParamUInt;
class ParamText;
class ParamEnum;

class Param {
public:
    enum ParamType { BOOL = 0, UINT = 1, TEXT = 2, ENUM = 3 };

    // Virtual, so deleting a concrete parameter through a Param pointer runs the right destructor.
    virtual ~Param();
    virtual std::string paramToString(const ParamVal& val) const = 0;
    virtual ParamVal paramFromString(const std::string& text) const = 0;
    virtual ParamVal defaultParam() const = 0;
    virtual void print() const;

    ParamType getType() const { return _type; }
    const std::string& getName() const { return _name; }
    const std::string& getDesc() const { return _desc; }

    // Null for a parameter of another kind.
    const ParamBool* asConstBool() const;
    const ParamUInt* asConstUInt() const;
    const ParamText* asConstText() const;
    const ParamEnum* asConstEnum() const;

protected:
    // Protected, so only derived classes hand in the type, which has to match their own kind.
    Param(ParamType type, const std::string& name, const std::string& desc);

    ParamType _type;
    std::string _name;
    std::string _desc;
};

class ParamBool : public Param {
public:
    ParamBool(const std::string& name, const std::string& desc, bool defaultVal);
    std::string paramToString(const ParamVal& val) const override;
    ParamVal paramFromString(const std::string& text) const override;
    ParamVal defaultParam() const override;
    bool getDefault() const { return _default; }

    static std::string toString(bool val);
    static std::string toString(const ParamVal& val);
    static ParamVal fromString(const std::string& text);

protected:
    bool _default;
};

class ParamUInt : public Param {
public:
    ParamUInt(const std::string& name, const std::string& desc, uint64_t min, uint64_t max, uint64_t defaultVal);
    std::string paramToString(const ParamVal& val) const override;
    ParamVal paramFromString(const std::string& text) const override;
    ParamVal defaultParam() const override;
    uint64_t getDefault() const { return _default; }
    uint64_t getMin() const { return _min; }
    uint64_t getMax() const { return _max; }

    static std::string toString(uint64_t val);
    static std::string toString(const ParamVal& val);
    // No range check here; paramFromString adds it.
    static ParamVal fromString(const std::string& text);

protected:
    // Bounds for paramFromString; a value from the static fromString, or set directly in a
    // ParamVal, has not been held against them.
    uint64_t _min;
    uint64_t _max;
    uint64_t _default;
};

class ParamText : public Param {
public:
    ParamText(const std::string& name, const std::string& desc, const std::string& defaultVal,
              const std::string& pattern);
    std::string paramToString(const ParamVal& val) const override;
    ParamVal paramFromString(const std::string& text) const override;
    ParamVal defaultParam() const override;
    const std::string& getDefault() const { return _default; }
    // Stored for callers; no operation applies it.
    const std::string& getPattern() const { return _pattern; }

    static std::string toString(const std::string& val);
    static std::string toString(const ParamVal& val);
    static ParamVal fromString(const std::string& text);

protected:
    std::string _default;
    std::string _pattern;
};

class ParamEnum : public Param {
public:
    // Keyed by name, so a name occurs once, while two names may map to the same number.
    typedef std::map<std::string, int64_t> EnumMap;

    ParamEnum(const std::string& name, const std::string& desc, const EnumMap& enums, int64_t defaultVal);
    std::string paramToString(const ParamVal& val) const override;
    ParamVal paramFromString(const std::string& text) const override;
    ParamVal defaultParam() const override;
    const EnumMap& getEnums() const { return _enums; }
    int64_t getDefault() const { return _default; }

    static std::string toString(int64_t val);
    static std::string toString(const ParamVal& val);
    // Static, hence without access to _enums: the caller passes the name table in.
    static ParamVal fromString(const EnumMap& enums, const std::string& text);

protected:
    EnumMap _enums;
    int64_t _default;
};

}  // namespace udump

#endif
