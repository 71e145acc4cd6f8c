// Flow-steering dumper: steering roots, the steering entries of the open resources,
// and the flow tables with their attributes, groups and entries, as one record
// stream in the dumper's data. Each record: a type byte, a 32-bit little-endian
// element count (unaligned) and the elements, the in-memory generated records.
#ifndef UDUMP_FSDUMP_FSDUMP_H
#define UDUMP_FSDUMP_FSDUMP_H

#include <cstdio>
#include <string>
#include <vector>

#include "udump/fsdump/fs_lib.h"
#include "udump/udump.h"

namespace udump {

class Fsdump : public UDump {
public:
    // Record types of the stream.
    enum RecordType : uint8_t {
        REC_STEERING_ROOTS = 1,
        REC_STEERING_ENTRIES = 2,
        REC_FLOW_TABLES = 3,
        REC_FLOW_GROUPS = 4,
        REC_FLOW_ENTRIES = 5,
        REC_FAILED_ENTRIES = 6,
    };
    // Bits of the "Type" input.
    enum { TYPE_STE = 1, TYPE_FT = 2, TYPE_ALL = 3 };
    static constexpr const char* kTypeParamName = "Type";
    static constexpr const char* kNoZeroParamName = "No Zero";
    static constexpr const char* kGvmiParamName = "Gvmi";

    Fsdump();

    void printData(FILE* file) override;
    std::vector<uint8_t>& readFromDevice() override;
    void writeToDevice(const std::vector<uint8_t>& data) override;
    InputValuesList getDeviceValidInputs() override;
    std::string getAccessMethod() const override;
    bool isDataValid() const override;
    bool isDevSupported(dm_dev_id_t devId) const override;

    std::vector<uint8_t>& readFromDeviceArvexa4();
    std::vector<uint8_t>& readFromDeviceArvexa6dx();
    void printDataArvexa4(FILE* file);
    void printDataArvexa6dx(FILE* file);

    static ParamList getParams();
    // Devices read and printed with the arvexa6dx steering layouts.
    static bool usesArvexa6dxLayouts(dm_dev_id_t devId);

protected:
    void initInternals() override;
    void initTzoNode() override;

private:
    template <typename Root, typename Ste, typename Family>
    std::vector<uint8_t>& readStream(const Family& family);
    template <typename Root, typename Ste>
    void printStream(FILE* file);
    void readFlowTables();
    // One group or entry record per table, each its list records then its full records.
    template <typename Meta, typename Item>
    void appendTableItems(int (*get)(fs_t, int, Meta**, Item**, int*), uint8_t type, const char* failure,
                          const arvexa4_icmd_get_ft_list* tables, int count);
    void appendRecord(uint8_t type, uint32_t count, const void* elements, size_t elementSize);
    void appendElements(const void* elements, size_t bytes);
    [[noreturn]] void fail(const std::string& message, int status);

    fs_t fs = nullptr;
};

}  // namespace udump

#endif
