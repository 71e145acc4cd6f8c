#ifndef UDUMP_UDUMP_XML_H
#define UDUMP_UDUMP_XML_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dev_mgt/tools_dev_types.h"

namespace udump {

// (parameter name, value text) pairs of one data block.
typedef std::vector<std::pair<std::string, std::string>> InputStrings;

struct UDumpData {
    InputStrings inputs;  // sorted by parameter name
    std::vector<uint8_t> rawData;
};

struct UdumpSection {
    int verMajor = 1;
    int verMinor = 0;
    std::map<std::string, UDumpData> dataMap;  // by data key
    std::vector<std::string> orderedData;      // data keys in the order written
};

struct UdumpContainer {
    std::map<std::string, UdumpSection> udumpMap;  // by dumper name
};

// The dump document: everything the dumpers of one run read, written as one XML dump file.
class UDumpXml {
public:
    UDumpXml();
    ~UDumpXml();

    // Sorts `inputs` in place by parameter name. With forceUniq a key added again
    // replaces its data and moves to the end of the section's order.
    void addData(const std::string& udumpName, int verMajor, int verMinor, InputStrings& inputs,
                 const std::vector<uint8_t>& data, bool forceUniq);
    // The same, taking the bytes over instead of copying them; `data` is left empty.
    void addData(const std::string& udumpName, int verMajor, int verMinor, InputStrings& inputs,
                 std::vector<uint8_t>&& data, bool forceUniq);

    std::string toString(dm_dev_id_t devID) const;
    // Writes the file (created, or truncated when it exists).
    void save(const std::string& fileName, dm_dev_id_t devID) const;
    // Writes the whole file text to an open descriptor that the caller owns.
    void writeTo(int fd, dm_dev_id_t devID) const;

    std::vector<std::map<std::string, std::string>> getValidInputs(const std::string& udumpName) const;
    std::vector<uint8_t> getData(const std::string& udumpName, InputStrings& inputs) const;
    void removeUDump(const std::string& udumpName);
    std::pair<int, int> getUDumpVersion(const std::string& udumpName) const;
    dm_dev_id_t getDevID() const { return _devID; }

    void load(const std::string& fileName);
    void loadFromString(const std::string& text);
    void print() const;

    static std::string xmlParamName(const std::string& paramName);
    // The key of a data block: "name=value," per input, inputs sorted by name.
    static std::string dataKey(const InputStrings& sortedInputs);
    static void sortInputs(InputStrings& inputs);

private:
    friend class UDumpXmlParser;

    // The entry that addData fills, listed and holding `inputs`, sorted.
    UDumpData& placeData(const std::string& udumpName, int verMajor, int verMinor, InputStrings& inputs,
                         bool forceUniq);

    UdumpContainer _udumps;
    dm_dev_id_t _devID;
};

}  // namespace udump

#endif
