// Base of the counter-gateway dumpers: one gateway's geometry, the lock, index,
// read, release protocol per input set, and the built-in counter description.
#ifndef UDUMP_ARV3_COUNTERS_COUNTER_GW_H
#define UDUMP_ARV3_COUNTERS_COUNTER_GW_H

#include <string>
#include <vector>

#include "udump/udump.h"

namespace udump {

class CounterGw : public UDump {
public:
    // dataSize is the length of the gateway's data block and of _data.
    CounterGw(const char* name, u_int32_t indexStartBit, u_int32_t indexSize, u_int32_t dataOffs, u_int32_t dataSize,
              ParamList params);
    ~CounterGw() override;

    bool isDevAccessSupported(MType accessType) override;
    std::vector<uint8_t>& readFromDevice() override;
    void writeToDevice(const std::vector<uint8_t>& data) override;
    InputValuesList getDeviceValidInputs() override = 0;
    std::string getAccessMethod() const override;
    bool isDataValid() const override;
    bool isDevSupported(dm_dev_id_t devId) const override;

    virtual u_int32_t calcGwIdx() = 0;
    virtual u_int32_t calcGwAddr() = 0;

    // Control words of an operation on index idx.
    u_int32_t readCtrlWord(u_int32_t idx) const;
    u_int32_t writeCtrlWord(u_int32_t idx) const;

    static const char* const _CounterGwTzoContents;

    // One loop of the valid input sets: parameter name and inclusive range.
    struct InputLoop {
        const char* name;
        int64_t first;
        int64_t last;
    };

protected:
    // The cross product of the loops, outermost first, the last varying fastest.
    // A value goes to intVal for an unsigned parameter, else to enumVal.
    InputValuesList loopInputs(const std::vector<InputLoop>& loops) const;

    void initInternals() override;
    void initTzoNode() override;

    // The low 32 bits of an input's value (intVal for "Counter Index", else
    // enumVal); the parameter's default when the set lacks it.
    u_int32_t inputValue(const std::string& name);
    // The record at path under the laid-out "CounterGws" node, or null.
    TzoInstance* counterNode(const std::string& path);

    u_int32_t _indexStartBit;
    u_int32_t _indexSize;
    u_int32_t _dataOffs;

private:
    u_int32_t indexMask() const;
    u_int32_t dataAddr(u_int32_t gwAddr) const { return gwAddr + 4 + _dataOffs; }

    // The description this dumper made, which it owns even when a later init
    // handed the base a description of the caller's.
    Tzo* _builtinTzo = nullptr;
};

}  // namespace udump

#endif
