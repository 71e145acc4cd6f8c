#ifndef UDUMP_UDUMP_H
#define UDUMP_UDUMP_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dev_mgt/tools_dev_types.h"
#include "pelk/pelk_ul/pelk.h"
#include "udump/udump_exception.h"
#include "udump/udump_param.h"
#include "udump/udump_xml.h"

class Tzo;
class TzoInstance;

namespace udump {

// Parameter name -> value; one set of inputs for one read.
typedef std::map<std::string, ParamVal> InputValues;
typedef std::vector<InputValues> InputValuesList;
typedef std::vector<Param*> ParamList;

// Base of every dumper: reads one kind of device state, for each of its valid input
// sets, into a dump document. Bound either to an open device (device mode) or to a
// document read back from a dump file (document mode).
class UDump {
public:
    UDump(const std::string& udumpName, int verMajor, int verMinor, bool isWritable, bool isGetAllSupported,
          bool tzoRequired, ParamList params);
    virtual ~UDump();
    UDump(const UDump&) = delete;
    UDump& operator=(const UDump&) = delete;

    virtual const ParamList& getInputParams() const;
    virtual void dumpAll(UDumpXml* dumpXml);
    virtual bool isDevAccessSupported(MType accessType);
    virtual TzoInstance* getTzoNode();
    virtual void printData(FILE* file);
    virtual std::vector<uint8_t>& readFromDevice() = 0;
    virtual void writeToDevice(const std::vector<uint8_t>& data) = 0;
    virtual InputValuesList getDeviceValidInputs();
    virtual std::string getAccessMethod() const = 0;
    virtual bool isDataValid() const = 0;
    virtual bool isDevSupported(dm_dev_id_t devId) const = 0;
    virtual bool isFwSupported(mfile* mf);

    void init(mfile* mf);
    void init(Tzo* tzo, mfile* mf);
    void init(const std::string& tzoFileName, mfile* mf);
    void init(UDumpXml* dumpXml);
    void init(Tzo* tzo, UDumpXml* dumpXml);
    void init(const std::string& tzoFileName, UDumpXml* dumpXml);

    bool isInitialized() const { return _initialized; }
    const std::string& getName() const { return _name; }
    bool isWritable() const { return _isWritable; }
    bool isGetAllSupported() const { return _isGetAllSupported; }
    bool isTzoRequired() const { return _isTzoRequired; }
    bool isExposedInExternal() const { return _isExposedInExternal; }
    dm_dev_id_t get_device_id() const { return _devID; }
    void set_device_id(dm_dev_id_t id) { _devID = id; }

    void setInputValues(const InputValues& inputVals) { _inputVals = inputVals; }
    std::vector<uint8_t>& read();
    void write(const std::vector<uint8_t>& data);
    void dump(UDumpXml* dumpXml);
    std::vector<uint8_t> readFromXml(UDumpXml* dumpXml);
    InputValuesList getValidInputs();
    std::string formattedInputs() const;
    InputValues getDefaultInputVlaues() const;
    void checkUdumpVersion();

protected:
    virtual void initInternals() = 0;
    virtual void initTzoNode() = 0;

    InputStrings inputsToStrings();
    Param* findParam(const std::string& name) const;
    // The current set's value of an input parameter, or the parameter's declared
    // default when the set has none (a dumper read without inputs). A name that is
    // none of the dumper's parameters is a UDumpException.
    ParamVal inputOrDefault(const std::string& name) const;
    void initDevId();
    void requireInitialized() const;

    std::string _name;
    int32_t _verMajor;
    int32_t _verMinor;
    bool _isWritable;
    bool _isGetAllSupported;
    bool _isTzoRequired;
    bool _externalTzoProvided = false;
    bool _isExposedInExternal = false;
    // Set by a dumper whose every read fills its data buffer anew: dumpAll then
    // hands the buffer to the document instead of copying it, and leaves it empty.
    bool _handsDataToDocument = false;
    ParamList _inputParams;
    Tzo* _tzo = nullptr;
    std::string _fname;
    mfile* _mf = nullptr;
    UDumpXml* _dumpXml = nullptr;
    InputValues _inputVals;
    std::vector<uint8_t> _data;
    TzoInstance* _tzoNode = nullptr;
    bool _initialized = false;
    dm_dev_id_t _devID = DeviceUnknown;

private:
    void storeLastRead(UDumpXml* dumpXml, InputStrings& inputs);
    void finishInit();
    void loadTzoFile(const std::string& tzoFileName);
};

}  // namespace udump

#endif
