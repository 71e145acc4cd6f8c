#include "udump/qorvdump/qorvdump.h"

#include <cstdlib>

#include "udump/udump_bytes.h"

namespace udump {

namespace {

const char* const QORVDUMP_NAME = "Qorvdump";
const char* const CRSPACE_NAME = "CrSpace";

// Every register-list failure is reported with the library's text.
void check(int rc)
{
    if (rc != CRD_OK) {
        throw UDumpException(std::string(crd_err_str(rc)));
    }
}

} // namespace

QorvDumpAdv::QorvDumpAdv(const std::string& db_path)
    : UDump(QORVDUMP_NAME, 1, 0, false, true, false, getParams()), _db_path(db_path)
{
    _isExposedInExternal = true;
}

QorvDumpAdv::QorvDumpAdv(const std::string& db_path, std::string name, ParamList params)
    : UDump(name, 1, 0, false, true, false, params), _db_path(db_path)
{
}

QorvDumpAdv::~QorvDumpAdv() { releaseLastRead(); }

void QorvDumpAdv::releaseLastRead()
{
    free(_addrList);
    _addrList = nullptr;
    _addrListSize = 0;
    if (_crd) {
        crd_free(_crd);
        _crd = nullptr;
    }
}

ParamList QorvDumpAdv::getParams()
{
    return {new ParamEnum("section", "Section to dump", {{"qorvdump", 0}}, 0),
            new ParamBool("full", "Dump more expanded list of addresses", true),
            new ParamUInt("i2c_slave", "I2C slave: [0-127]", 0, 128, 128),
            new ParamUInt("cause_addr", "Cause bit address", 0, 0xffffffffULL, 0xffffffffULL),
            new ParamUInt("cause_offset", "Cause bit offset: [0-31]", 0, 32, 32)};
}

ParamList QorvDump::getParams()
{
    return {new ParamEnum("section", "Section to dump", {{"crspace", 0}}, 0)};
}

QorvDump::QorvDump(const std::string& db_path)
    : QorvDumpAdv(db_path, CRSPACE_NAME, getParams())
{
}

InputValuesList QorvDumpAdv::getDeviceValidInputs()
{
    InputValues set;
    set["section"].enumVal = 0;
    set["full"].boolVal = true;
    set["i2c_slave"].intVal = 128;
    set["cause_addr"].intVal = 0xffffffffULL;
    set["cause_offset"].intVal = 32;
    return {set};
}

InputValuesList QorvDump::getDeviceValidInputs()
{
    InputValues set;
    set["section"].enumVal = 0;
    return {set};
}

void QorvDumpAdv::printData(FILE* file)
{
    for (size_t i = 0; i + 8 <= _data.size(); i += 8) {
        fprintf(file, "0x%08x 0x%08x\n", getBe32(&_data[i]), getBe32(&_data[i + 4]));
    }
}

void QorvDumpAdv::writeToDevice(const std::vector<uint8_t>&)
{
    throw UDumpException("Write operation is not supported");
}

std::vector<uint8_t>& QorvDumpAdv::readFromDevice()
{
    if (_inputVals["section"].enumVal != 0) {
        throw UDumpException("Unknown section type");
    }
    const bool advanced = _name == QORVDUMP_NAME;
    int is_full = 0;
    int cause_addr = -1;
    int cause_off = -1;
    if (advanced) {
        is_full = _inputVals["full"].boolVal ? 1 : 0;
        cause_addr = static_cast<int>(static_cast<u_int32_t>(_inputVals["cause_addr"].intVal));
        cause_off = static_cast<int>(static_cast<u_int32_t>(_inputVals["cause_offset"].intVal));
    }
    if (_mf) {
        releaseLastRead();
        check(crd_init(&_crd, _mf, is_full, cause_addr, cause_off, _db_path.c_str()));
        check(crd_get_dword_num(_crd, &_addrListSize));
        // calloc(0) may give null: an empty register list is not an allocation failure.
        _addrList = static_cast<crd_dword_t*>(calloc(_addrListSize ? _addrListSize : 1,
                                                     sizeof(crd_dword_t)));
        if (!_addrList) {
            throw UDumpException("Memory allocation error");
        }
        check(crd_get_addr_list(_crd, _addrList));
    }
    if (advanced) {
        const int slave = static_cast<int>(static_cast<u_int32_t>(_inputVals["i2c_slave"].intVal));
        if (slave <= 127 && _mf) {
            mset_i2c_slave(_mf, static_cast<u_int8_t>(slave));
        }
    }
    if (!_crd) {
        throw UDumpException("Invalid parameter");
    }
    check(crd_dump_data(_crd, _addrList, nullptr));
    std::vector<uint8_t> data(8 * static_cast<size_t>(_addrListSize));
    for (u_int32_t i = 0; i < _addrListSize; ++i) {
        putBe32(data, 8 * i, _addrList[i].addr);
        putBe32(data, 8 * i + 4, _addrList[i].data);
    }
    _data.swap(data);
    return _data;
}

void QorvDumpAdv::initInternals()
{
    if (_mf || !_dumpXml) {
        return;
    }
    const std::vector<std::map<std::string, std::string>> entries = _dumpXml->getValidInputs(_name);
    if (entries.size() <= 1) {
        return;
    }
    // Older files hold one data element per word, keyed by its address.
    std::vector<uint8_t> converted;
    for (const auto& entry : entries) {
        const std::string& addrText = entry.at("addr");
        InputStrings inputs = {{"addr", addrText}};
        const std::vector<uint8_t> value = _dumpXml->getData(_name, inputs);
        const u_int32_t addr = static_cast<u_int32_t>(ParamUInt::fromString(addrText).intVal);
        const size_t at = converted.size();
        converted.resize(at + 8);
        putBe32(converted, at, addr);
        for (size_t i = 0; i < 4; ++i) {
            converted[at + 4 + i] = i < value.size() ? value[i] : 0;
        }
    }
    _dumpXml->removeUDump(_name);
    InputStrings section = {{"section", "crspace"}};
    _dumpXml->addData(_name, _verMajor, _verMinor, section, converted, true);
}

} // namespace udump
