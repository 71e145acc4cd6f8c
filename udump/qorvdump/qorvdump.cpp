/*
 * Reads a list of device registers through the crd library and yields eight bytes per register,
 * address then value. A device read opens a fresh library context, sizes the data buffer to the
 * list, lets the library fill that buffer with its own words and then rewrites them big-endian in
 * place. The context outlives the read and is freed by the next one or by the destructor. In
 * document mode, initialization merges old per-word entries into one block, so later reads find a
 * single layout.
 */
#include "udump/qorvdump/qorvdump.h"

#include <algorithm>
#include <memory>
#include <new>

#include "udump/prefault.h"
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

}  // namespace

QorvDumpAdv::QorvDumpAdv(const std::string& db_path)
    : UDump(QORVDUMP_NAME, 1, 0, false, true, false, getParams()), _db_path(db_path)
{
    _isExposedInExternal = true;
    _handsDataToDocument = true;
}

QorvDumpAdv::QorvDumpAdv(const std::string& db_path, std::string name, ParamList params)
    : UDump(name, 1, 0, false, true, false, params), _db_path(db_path)
{
    _handsDataToDocument = true;
}

QorvDumpAdv::~QorvDumpAdv()
{
    releaseLastRead();
}

// _addrList is dropped, not freed, because it points into _data. Clearing _crd makes a second call
// harmless.
void QorvDumpAdv::releaseLastRead()
{
    _addrListSize = 0;
    _addrList = nullptr;
    if (_crd) {
        crd_free(_crd);
        _crd = nullptr;
    }
}

ParamList QorvDumpAdv::getParams()
{
    // The i2c_slave default of 128 is one past the usable range and means that no slave gets
    // selected, since readFromDevice applies values up to 127.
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

// The unqualified getParams() is this class's own static one, so the base receives the section
// parameter alone.
QorvDump::QorvDump(const std::string& db_path) : QorvDumpAdv(db_path, CRSPACE_NAME, getParams()) {}

InputValuesList QorvDumpAdv::getDeviceValidInputs()
{
    // One set, equal to the declared defaults, so dumpAll makes a single read.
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
    // A tail shorter than eight bytes is not printed: 20 bytes give rows from offsets 0 and 8.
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
    // The variant is told by name: under another name the extra inputs may not be declared, so the
    // basic values below stay in force.
    const bool advanced = _name == QORVDUMP_NAME;
    int is_full = 0;
    int cause_addr = -1;
    int cause_off = -1;
    if (advanced) {
        is_full = _inputVals["full"].boolVal ? 1 : 0;
        // Narrowing to 32 bits first turns the default 0xffffffff into -1, the same value the
        // basic variant passes.
        cause_addr = static_cast<int>(static_cast<u_int32_t>(_inputVals["cause_addr"].intVal));
        cause_off = static_cast<int>(static_cast<u_int32_t>(_inputVals["cause_offset"].intVal));
    }
    try {
        if (_mf) {
            // The earlier context must go before crd_init overwrites the pointer to it.
            releaseLastRead();
            check(crd_init(&_crd, _mf, is_full, cause_addr, cause_off, _db_path.c_str()));
            u_int32_t words = 0;
            check(crd_get_dword_num(_crd, &words));
            _addrListSize = words;
            placeAddrList();
            check(crd_get_addr_list(_crd, _addrList));
        }
        if (advanced) {
            const int slave = static_cast<int>(static_cast<u_int32_t>(_inputVals["i2c_slave"].intVal));
            // Set ahead of crd_dump_data, which does the register reads.
            if (slave <= 127 && _mf) {
                mset_i2c_slave(_mf, static_cast<u_int8_t>(slave));
            }
        }
        if (!_crd) {
            throw UDumpException("Invalid parameter");
        }
        check(crd_dump_data(_crd, _addrList, nullptr));
    } catch (...) {
        // A null _addrList means the failure came before the buffer was laid out, so it holds no
        // raw words to drop.
        if (_addrList) {  // no half-read words left in the data buffer
            _addrList = nullptr;
            _data.clear();
        }
        throw;
    }
    // Each word in place, read before its bytes are written: address, then value.
    uint8_t* out = _data.data();
    for (u_int32_t i = 0; i < _addrListSize; ++i, out += 8) {
        const crd_dword_t word = _addrList[i];
        // Address 0x000f0014 becomes the bytes 00 0f 00 14 whatever the host's byte order.
        putBe32(out, word.addr);
        putBe32(out + 4, word.data);
    }
    _addrList = nullptr;
    return _data;
}

// The list's words are read into the data buffer itself, 8 bytes each as in
// the buffer's own form, so a read needs no second buffer of the list's size.
// A buffer of an earlier read of the same list is reused as it is; an empty
// list still gets a valid address.
void QorvDumpAdv::placeAddrList()
{
    static_assert(sizeof(crd_dword_t) == 8, "a word is stored in the 8 bytes it takes in the buffer");
    const size_t bytes = 8 * static_cast<size_t>(_addrListSize);
    try {
        const size_t room = std::max(bytes, sizeof(crd_dword_t));
        if (_data.capacity() < room) {
            // Swapping with a temporary frees the old storage first, so reserve neither copies
            // stale bytes nor holds two buffers at once.
            std::vector<uint8_t>().swap(_data);
            _data.reserve(room);
            // This has to precede resize, whose zero fill is the first write to these pages.
            prefaultForWrite(_data.data(), room);
        }
        _data.resize(bytes);
    } catch (const std::bad_alloc&) {
        throw UDumpException("Memory allocation error");
    }
    // Storage from operator new is aligned for any object; the words begin there
    // (no code runs for them).
    crd_dword_t* words = reinterpret_cast<crd_dword_t*>(_data.data());
    std::uninitialized_default_construct_n(words, _addrListSize);
    _addrList = words;
}

void QorvDumpAdv::initInternals()
{
    if (_mf || !_dumpXml) {
        return;
    }
    const std::vector<std::map<std::string, std::string>> entries = _dumpXml->getValidInputs(_name);
    // More than one entry marks the older per-word form.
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
        // Entry number 2 (from zero) has its address at byte 16 and its value at 20 to 23. A value
        // shorter than four bytes is padded with zeros, a longer one cut.
        converted.resize(at + 8);
        putBe32(converted, at, addr);
        for (size_t i = 0; i < 4; ++i) {
            converted[at + 4 + i] = i < value.size() ? value[i] : 0;
        }
    }
    // The old entries go first, leaving the merged block as the one entry under this name.
    _dumpXml->removeUDump(_name);
    InputStrings section = {{"section", "crspace"}};
    _dumpXml->addData(_name, _verMajor, _verMinor, section, converted, true);
}

}  // namespace udump
