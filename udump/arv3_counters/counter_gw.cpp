#include "udump/arv3_counters/counter_gw.h"

#include <cxxabi.h>

#include "tzo_parser/tzo.h"
#include "udump/arv3_counters/counter_gw_protocol.h"

namespace udump {

CounterGw::CounterGw(const char* name, u_int32_t indexStartBit, u_int32_t indexSize, u_int32_t dataOffs,
                     u_int32_t dataSize, ParamList params)
    : UDump(name, 1, 0, false, true, false, params),
      _indexStartBit(indexStartBit),
      _indexSize(indexSize),
      _dataOffs(dataOffs)
{
    _data.assign(dataSize, 0);
}

CounterGw::~CounterGw()
{
    // The base deletes _tzo when it owns it; a built-in description that a later
    // init replaced by the caller's is ours to delete.
    if (_builtinTzo != _tzo) {
        delete _tzoNode;
        _tzoNode = nullptr;
        delete _builtinTzo;
    }
}

bool CounterGw::isDevAccessSupported(MType accessType)
{
    return accessType != QORV_IB;
}

std::string CounterGw::getAccessMethod() const
{
    return "crspace";
}

bool CounterGw::isDataValid() const
{
    return true;
}

bool CounterGw::isDevSupported(dm_dev_id_t devId) const
{
    return devId == DeviceArvexa3;
}

void CounterGw::initInternals() {}

void CounterGw::initTzoNode()
{
    delete _tzoNode;
    _tzoNode = nullptr;
    // A description the base loaded from a file for us, or our own from an
    // earlier init, is replaced; the caller's stays the caller's.
    Tzo* old = _builtinTzo;
    _builtinTzo = nullptr;
    if (_tzo && !_externalTzoProvided && _tzo != old) {
        delete _tzo;
    }
    delete old;
    _tzo = _builtinTzo = new Tzo();
    _externalTzoProvided = false;
    if (!_tzo->loadFromString(_CounterGwTzoContents, false, nullptr, true, false)) {
        throw UDumpException("Failed to load internal counter gw tzoral: " + _tzo->getLastError());
    }
    _tzoNode = _tzo->createLayout("CounterGws", false, nullptr, -1, false, false);
    if (!_tzoNode) {
        throw UDumpException("Can't find CounterGws node");
    }
}

TzoInstance* CounterGw::counterNode(const std::string& path)
{
    requireInitialized();
    return _tzoNode ? _tzoNode->getChildByPath(path, true) : nullptr;
}

u_int32_t CounterGw::inputValue(const std::string& name)
{
    const ParamVal val = inputOrDefault(name);
    return static_cast<u_int32_t>(findParam(name)->getType() == Param::UINT ? val.intVal
                                                                            : static_cast<uint64_t>(val.enumVal));
}

InputValuesList CounterGw::loopInputs(const std::vector<InputLoop>& loops) const
{
    InputValuesList sets;
    if (loops.empty()) {
        return sets;
    }
    std::vector<int64_t> cur;
    for (const InputLoop& l : loops) {
        cur.push_back(l.first);
    }
    for (;;) {
        InputValues set;
        for (size_t i = 0; i < loops.size(); ++i) {
            const Param* p = findParam(loops[i].name);
            ParamVal v;
            if (p && p->getType() == Param::UINT) {
                v.intVal = static_cast<uint64_t>(cur[i]);
            } else {
                v.enumVal = cur[i];
            }
            set[loops[i].name] = v;
        }
        sets.push_back(set);
        size_t i = loops.size();
        while (i > 0 && cur[i - 1] == loops[i - 1].last) {
            cur[i - 1] = loops[i - 1].first;
            --i;
        }
        if (i == 0) {
            return sets;
        }
        ++cur[i - 1];
    }
}

u_int32_t CounterGw::indexMask() const
{
    return _indexSize >= 32 ? 0xffffffffu : ((1u << _indexSize) - 1u);
}

u_int32_t CounterGw::readCtrlWord(u_int32_t idx) const
{
    if (_indexSize == 32) {
        return idx;
    }
    if (_indexSize == 0) {
        return UdumpUtils::GW_READ_FLAG;
    }
    const u_int32_t field = indexMask() << _indexStartBit;
    return ((idx & indexMask()) << _indexStartBit) | (UdumpUtils::GW_READ_FLAG & ~field);
}

u_int32_t CounterGw::writeCtrlWord(u_int32_t idx) const
{
    if (_indexSize == 32) {
        return idx;
    }
    if (_indexSize == 0) {
        return 0;
    }
    return (idx & indexMask()) << _indexStartBit;
}

namespace {

// Runs op while the gateway is held; releases it on every way out of op. A
// failed release after a failure is what the caller sees.
template <class Op>
void withGatewayHeld(mfile* mf, u_int32_t gwAddr, Op op)
{
    try {
        op();
    } catch (abi::__forced_unwind&) {
        // Thread cancellation: free the gateway, then let the unwinding go on.
        mwrite4(mf, gwAddr, 0);
        throw;
    } catch (...) {
        UdumpUtils::releaseGw(mf, gwAddr);
        throw;
    }
    UdumpUtils::releaseGw(mf, gwAddr);
}

}  // namespace

std::vector<uint8_t>& CounterGw::readFromDevice()
{
    if (!_mf) {
        std::fill(_data.begin(), _data.end(), 0);
        return _data;
    }
    // Everything that can fail without the device is settled before the lock.
    const u_int32_t gwAddr = calcGwAddr();
    const u_int32_t ctrl = readCtrlWord(calcGwIdx());
    const int len = static_cast<int>(_data.size());
    UdumpUtils::lockGw(_mf, gwAddr);
    withGatewayHeld(_mf, gwAddr, [&] {
        UdumpUtils::waitForBusy(_mf, gwAddr, ctrl);
        if (mread_buffer(_mf, dataAddr(gwAddr), _data.data(), len) != len) {
            throw UDumpException("Failed to read GW data");
        }
    });
    return _data;
}

void CounterGw::writeToDevice(const std::vector<uint8_t>& data)
{
    if (!_mf) {
        return;
    }
    // A record is the whole data block: a longer image would spill into the
    // registers behind the gateway.
    if (data.size() != _data.size()) {
        throw UDumpException("Failed to write GW data, the data is 0x%zx bytes long, the gateway holds 0x%zx",
                             data.size(), _data.size());
    }
    const u_int32_t gwAddr = calcGwAddr();
    const u_int32_t ctrl = writeCtrlWord(calcGwIdx());
    std::vector<uint8_t> image(data);
    const int len = static_cast<int>(image.size());
    UdumpUtils::lockGw(_mf, gwAddr);
    withGatewayHeld(_mf, gwAddr, [&] {
        if (mwrite_buffer(_mf, dataAddr(gwAddr), image.data(), len) != len) {
            throw UDumpException("Failed to write GW data, cr write error");
        }
        UdumpUtils::waitForBusy(_mf, gwAddr, ctrl);
    });
}

}  // namespace udump
