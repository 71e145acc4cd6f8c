/*
 * Binds a dumper to a device or to a dump document and routes its reads accordingly. Each init
 * overload records its source, then finishInit settles the device id, runs the subclass hooks and
 * marks the object ready; reading and writing throw before that point. A read in document mode
 * looks the data up by the text form of _inputVals, while one in device mode goes to the subclass.
 * dumpAll repeats the read for the valid input sets and stores each result, and printData shows
 * what _data currently holds.
 */
#include "udump/udump.h"

#include <utility>

#include "tzo_parser/tzo.h"

namespace udump {

UDump::UDump(const std::string& udumpName, int verMajor, int verMinor, bool isWritable, bool isGetAllSupported,
             bool tzoRequired, ParamList params)
    : _name(udumpName),
      _verMajor(verMajor),
      _verMinor(verMinor),
      _isWritable(isWritable),
      _isGetAllSupported(isGetAllSupported),
      _isTzoRequired(tzoRequired),
      _inputParams(params)
{
}

// The parameter objects given to the constructor are owned here. A Tzo is deleted if loadTzoFile
// created it, while one passed to init stays with the caller.
UDump::~UDump()
{
    for (Param* p : _inputParams) {
        delete p;
    }
    delete _tzoNode;
    if (!_externalTzoProvided) {
        delete _tzo;
    }
}

void UDump::requireInitialized() const
{
    if (!_initialized) {
        throw UDumpException("UDump object: \"" + _name + "\" isn't initialized - call init(...)");
    }
}

const ParamList& UDump::getInputParams() const
{
    return _inputParams;
}

bool UDump::isDevAccessSupported(MType)
{
    return true;
}

bool UDump::isFwSupported(mfile*)
{
    return true;
}

TzoInstance* UDump::getTzoNode()
{
    requireInitialized();
    return _tzoNode;
}

// Reached by a dumper that does not override it, whose dumpAll therefore throws in device mode.
InputValuesList UDump::getDeviceValidInputs()
{
    throw UDumpException("getAllValidInputs isn't supported");
}

void UDump::dumpAll(UDumpXml* dumpXml)
{
    requireInitialized();
    const InputValuesList sets = getValidInputs();
    // No sets at all means a dumper without inputs: it is read once and stored under an empty
    // input list.
    if (sets.empty()) {
        read();
        InputStrings none;
        storeLastRead(dumpXml, none);
        return;
    }
    for (const InputValues& set : sets) {
        // The last set stays in _inputVals once the loop ends.
        setInputValues(set);
        read();
        InputStrings inputs = inputsToStrings();
        storeLastRead(dumpXml, inputs);
    }
}

void UDump::storeLastRead(UDumpXml* dumpXml, InputStrings& inputs)
{
    // After the move _data must be refilled before its next use; the other branch leaves the last
    // read in place for printData.
    if (_handsDataToDocument) {
        dumpXml->addData(_name, _verMajor, _verMinor, inputs, std::move(_data), true);
    } else {
        dumpXml->addData(_name, _verMajor, _verMinor, inputs, _data, true);
    }
}

std::vector<uint8_t>& UDump::read()
{
    requireInitialized();
    if (!_dumpXml) {
        return readFromDevice();
    }
    InputStrings inputs = inputsToStrings();
    // The returned reference is to _data itself, so the next read replaces what the caller sees
    // through it.
    _data = _dumpXml->getData(_name, inputs);
    return _data;
}

void UDump::write(const std::vector<uint8_t>& data)
{
    requireInitialized();
    if (_dumpXml) {
        throw UDumpException("Write isn't supported in dump mode");
    }
    writeToDevice(data);
}

// Stores the result of the last read and does not read by itself, so read() has to come first with
// the same inputs still set.
void UDump::dump(UDumpXml* dumpXml)
{
    requireInitialized();
    InputStrings inputs = inputsToStrings();
    dumpXml->addData(_name, _verMajor, _verMinor, inputs, _data, true);
}

// Fetches from the given document without touching _data or the document this object is bound to.
std::vector<uint8_t> UDump::readFromXml(UDumpXml* dumpXml)
{
    InputStrings inputs = inputsToStrings();
    return dumpXml->getData(_name, inputs);
}

InputValuesList UDump::getValidInputs()
{
    if (!_dumpXml) {
        return getDeviceValidInputs();
    }
    InputValuesList result;
    for (const auto& stored : _dumpXml->getValidInputs(_name)) {
        InputValues set;
        // Stored inputs that match no declared parameter are ignored, but a declared one that is
        // absent is an error. Values pass through paramFromString, so its checks apply to
        // documents too.
        for (const Param* p : _inputParams) {
            auto it = stored.find(UDumpXml::xmlParamName(p->getName()));
            if (it == stored.end()) {
                throw UDumpException("Can't find input parameter: " + p->getName());
            }
            set[p->getName()] = p->paramFromString(it->second);
        }
        result.push_back(set);
    }
    return result;
}

// The strings follow the order of _inputParams, and values set under an undeclared name are left
// out. Defaults filled in here remain in _inputVals for later calls.
InputStrings UDump::inputsToStrings()
{
    requireInitialized();
    InputStrings out;
    for (const Param* p : _inputParams) {
        auto it = _inputVals.find(p->getName());
        if (it == _inputVals.end()) {
            // An input without a value is written with its default.
            it = _inputVals.emplace(p->getName(), p->defaultParam()).first;
        }
        out.emplace_back(p->getName(), p->paramToString(it->second));
    }
    return out;
}

// Unlike inputsToStrings, this skips parameters without a value and changes nothing. A section
// input set to crspace gives "section=crspace" and a tab.
std::string UDump::formattedInputs() const
{
    std::string out;
    for (const Param* p : _inputParams) {
        auto it = _inputVals.find(p->getName());
        if (it != _inputVals.end()) {
            out += p->getName() + "=" + p->paramToString(it->second) + "\t";
        }
    }
    return out;
}

InputValues UDump::getDefaultInputVlaues() const
{
    InputValues set;
    for (const Param* p : _inputParams) {
        set[p->getName()] = p->defaultParam();
    }
    return set;
}

Param* UDump::findParam(const std::string& name) const
{
    for (Param* p : _inputParams) {
        if (p->getName() == name) {
            return p;
        }
    }
    return nullptr;
}

ParamVal UDump::inputOrDefault(const std::string& name) const
{
    const auto it = _inputVals.find(name);
    if (it != _inputVals.end()) {
        return it->second;
    }
    const Param* p = findParam(name);
    if (!p) {
        throw UDumpException("Dumper \"%s\" has no input parameter \"%s\"", _name.c_str(), name.c_str());
    }
    return p->defaultParam();
}

void UDump::checkUdumpVersion()
{
    if (!_dumpXml) {
        return;
    }
    const std::pair<int, int> ver = _dumpXml->getUDumpVersion(_name);
    // Only the major number has to match: a 1.0 dumper accepts a 1.3 document and refuses a 2.0
    // one.
    if (ver.first != _verMajor) {
        throw UDumpException("Unsupported UDump \"" + _name + "\" version \"" + std::to_string(ver.first) + "." +
                             std::to_string(ver.second) + "\"");
    }
}

void UDump::initDevId()
{
    // A device takes precedence over a document. With neither, _devID keeps its value.
    if (_mf) {
        u_int32_t hwId = 0, hwRev = 0;
        if (dm_get_device_id(_mf, &_devID, &hwId, &hwRev) != 0) {
            throw UDumpException("Failed to detect device type");
        }
    } else if (_dumpXml) {
        _devID = _dumpXml->getDevID();
    }
}

// The device id comes first so that both hooks can use it, and the node precedes the internals.
// _initialized is set last: a throwing hook leaves the object unusable, and a hook cannot itself
// call methods that require initialization.
void UDump::finishInit()
{
    initDevId();
    initTzoNode();
    initInternals();
    _initialized = true;
}

void UDump::loadTzoFile(const std::string& tzoFileName)
{
    _tzo = new Tzo();
    // Ownership is recorded before load, so a failed parse still leaves the Tzo to the destructor.
    _externalTzoProvided = false;
    if (!_tzo->load(tzoFileName, false, nullptr, true, "", "", false, false, "")) {
        throw UDumpException("Failed to parse tzo: " + _tzo->getLastError());
    }
}

void UDump::init(mfile* mf)
{
    _mf = mf;
    finishInit();
}

void UDump::init(Tzo* tzo, mfile* mf)
{
    _mf = mf;
    _tzo = tzo;
    if (tzo) {
        _externalTzoProvided = true;
    }
    finishInit();
}

void UDump::init(const std::string& tzoFileName, mfile* mf)
{
    _mf = mf;
    loadTzoFile(tzoFileName);
    finishInit();
}

void UDump::init(UDumpXml* dumpXml)
{
    _dumpXml = dumpXml;
    // Checked before finishInit, so a subclass's initInternals never works on a document of
    // another major version.
    checkUdumpVersion();
    finishInit();
}

void UDump::init(Tzo* tzo, UDumpXml* dumpXml)
{
    _dumpXml = dumpXml;
    checkUdumpVersion();
    _tzo = tzo;
    if (tzo) {
        _externalTzoProvided = true;
    }
    finishInit();
}

void UDump::init(const std::string& tzoFileName, UDumpXml* dumpXml)
{
    _dumpXml = dumpXml;
    checkUdumpVersion();
    loadTzoFile(tzoFileName);
    finishInit();
}

void UDump::printData(FILE* file)
{
    requireInitialized();
    if (_data.empty()) {
        return;
    }
    TzoInstance* node = getTzoNode();
    if (node) {
        for (TzoInstance* leaf : node->getLeafFields()) {
            u_int64_t value = 0;
            // A field that reaches past the data read has no value in it.
            if (!leaf->popBuf(_data.data(), _data.size(), value)) {
                fprintf(file, "%-50s - N/A\n", leaf->fullName(1).c_str());
                continue;
            }
            fprintf(file, "%-50s - 0x%lx\n", leaf->fullName(1).c_str(), static_cast<unsigned long>(value));
        }
        return;
    }
    // Without a node the bytes are shown in buffer order, four to a row: six bytes give a full row
    // at 0 and a two-byte row at 4.
    for (size_t off = 0; off < _data.size(); off += 4) {
        fprintf(file, "%8zx) 0x", off);
        // A last group shorter than four bytes shows only the bytes it has.
        for (size_t i = off; i < off + 4 && i < _data.size(); ++i) {
            fprintf(file, "%02x", _data[i]);
        }
        fprintf(file, "\n");
    }
}

}  // namespace udump
