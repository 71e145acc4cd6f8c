/*
 * Exchanges a debug buffer with the device through a mailbox word at the start of that buffer. A
 * read posts a request word holding the port and an enable bit, waits for the bit to clear or for
 * a fixed delay, fetches the buffer and zeroes the mailbox. A write sends the body before the
 * first word. The layout node must be set up before the sizes are computed and before any
 * transfer, because the field positions come from it. Without a device handle both directions work
 * on the in-memory buffer alone.
 */
#include "udump/kelvane/kelvane_fsm_debug.h"

#include <unistd.h>

#include <algorithm>

#include "dev_mgt/cr_access.h"
#include "tzo_parser/tzo.h"

namespace udump {

namespace {

// Serves as the key in the constructor, in getDeviceValidInputs and in localPort, so all three
// must use this same string.
const char* const kLocalPort = "Local Port";
// With the 1000 us sleep after each read, 100 polls give up after roughly 100 ms plus the time of
// the reads.
const int kGoBitPolls = 100;
const unsigned kGoBitPollIntervalUs = 1000;
const unsigned kLegacyWaitUs = 100000;
const unsigned kLegacyWriteWaitUs = 10000;

// Places the low bits of v into the field's bits of word; a field of 32 bits or
// more is the whole word.
u_int32_t placeField(u_int32_t word, const TzoInstance* field, u_int32_t v)
{
    if (field->size >= 32) {
        return v;
    }
    // Widening to 64 bits keeps the shifts from overflowing. For a field of 8 bits at start bit 16
    // and v = 0x105, the mask is 0x00ff0000 and the bits placed are 0x00050000: whatever exceeds
    // the field width is dropped and the other bits of word stay.
    const uint64_t mask = ((uint64_t(1) << field->size) - 1) << field->startBit();
    return static_cast<u_int32_t>((word & ~mask) | ((uint64_t(v) << field->startBit()) & mask));
}

}  // namespace

KelvaneFsmDebug::KelvaneFsmDebug()
    : UDump("FsmDebug", 1, 0, false, true, true, {new ParamUInt(kLocalPort, "Local port number[1-64]", 1, 64, 1)})
{
}

std::string KelvaneFsmDebug::getAccessMethod() const
{
    return "CrSpace";
}

bool KelvaneFsmDebug::isDataValid() const
{
    return true;
}

bool KelvaneFsmDebug::isDevSupported(dm_dev_id_t devId) const
{
    return devId == DeviceKelvane;
}

InputValuesList KelvaneFsmDebug::getDeviceValidInputs()
{
    InputValuesList sets;
    // One input set per port; the bounds repeat the 1 to 64 range of the constructor's parameter
    // and must change with it.
    for (u_int64_t port = 1; port <= 64; ++port) {
        ParamVal v;
        v.intVal = port;
        sets.push_back({{kLocalPort, v}});
    }
    return sets;
}

void KelvaneFsmDebug::initTzoNode()
{
    delete _tzoNode;
    // Cleared before the new layout is created, so a throw further down leaves no pointer to the
    // freed node.
    _tzoNode = nullptr;
    _localPortF = _snapshotModeF = _enBitF = nullptr;
    if (_tzo) {
        _tzoNode = _tzo->createLayout("phy_fsm_debug", false, nullptr, -1, false, false);
    }
    if (!_tzoNode) {
        throw UDumpException("Can't find fsm debug node");
    }
    _localPortF = _tzoNode->getChildByPath("local_port", true);
    _snapshotModeF = _tzoNode->getChildByPath("snapshot_mode", true);
    _enBitF = _tzoNode->getChildByPath("enable", true);
    if (!_localPortF || !_snapshotModeF || !_enBitF) {
        throw UDumpException(
            "Can't find one of [\"local_port\", \"snapshot_mode\", \"enable\"] fields in fsm_debug node");
    }
}

u_int32_t KelvaneFsmDebug::readFwValue(const char* path, const char* failure)
{
    cr_reg_t* reg = cr_get_path_data(_mf, cr_eval_path(path, 0));
    u_int32_t value = 0;
    if (!reg || cr_read_reg(_mf, reg, &value) != 0) {
        throw UDumpException(std::string(failure));
    }
    return value;
}

void KelvaneFsmDebug::initInternals()
{
    // The layout size is in bits. This byte count stands only without a device; otherwise the
    // firmware's own size replaces it.
    _fsmDebugSize = _tzoNode->size / 8;
    u_int32_t snapshotRev = 0;
    if (_mf) {
        _fsmDebugAddr = readFwValue("CR_KELVANE->SMA.ScratchPad.constant_address.phy_debug_ptr",
                                    "Failed to read fsm debug address");
        _fsmDebugSize = readFwValue("CR_KELVANE->SMA.ScratchPad.constant_address.phy_debug_byte_size",
                                    "Failed to read fsm debug size");
        snapshotRev =
            readFwValue("CR_KELVANE->SMA.ScratchPad.constant_address.snapshot_rev", "Failed to read device FW version");
        // The buffer starts with the mailbox word and is read in whole words;
        // the firmware's numbers decide how much is allocated and read.
        if (_fsmDebugSize < 4 || _fsmDebugSize % 4 != 0 || _fsmDebugSize > MAX_BUFFER_SIZE || _fsmDebugAddr % 4 != 0 ||
            _fsmDebugAddr > 0xffffffffu - std::max(_fsmDebugSize, LEGACY_READ_SIZE)) {
            // The address limit uses the larger of the two sizes because readFromDevice may later
            // switch to LEGACY_READ_SIZE. Either way address plus length stays within 32 bits.
            throw UDumpException("Bad fsm debug buffer: 0x%x bytes at 0x%x", _fsmDebugSize, _fsmDebugAddr);
        }
    }
    _data.resize(_fsmDebugSize, 0);
    // Only bit 0 counts: a revision of 3 enables snapshot mode, 2 does not. Without a device the
    // revision stays 0, so the mode is off.
    _snapshotModeSupported = (snapshotRev & 1) != 0;
}

u_int32_t KelvaneFsmDebug::localPort() const
{
    return static_cast<u_int32_t>(inputOrDefault(kLocalPort).intVal);
}

u_int32_t KelvaneFsmDebug::requestWord(u_int32_t port) const
{
    // The port goes in first, since placeField returns v alone for a field of 32 bits or more and
    // would wipe bits set earlier.
    u_int32_t word = placeField(0, _localPortF, port);
    word = placeField(word, _snapshotModeF, 1);
    return word | (1u << _enBitF->startBit());
}

void KelvaneFsmDebug::writeMailbox(u_int32_t value)
{
    if (mwrite4(_mf, _fsmDebugAddr, value) != 4) {
        throw UDumpException("Failed to write to addr: 0x%x", _fsmDebugAddr);
    }
}

void KelvaneFsmDebug::pollGoBit(u_int32_t word, bool lastKnownSet)
{
    const u_int32_t goBit = 1u << _enBitF->startBit();
    // A caller that cannot vouch for the word it wrote passes lastKnownSet, which forces at least
    // one read from the device before the bit may count as clear.
    bool set = lastKnownSet || (word & goBit);
    for (int count = 0;; ++count) {
        if (count >= kGoBitPolls) {
            throw UDumpException("Polling go bit timeout");
        }
        if (!set) {
            return;
        }
        if (mread4(_mf, _fsmDebugAddr, &word) != 4) {
            throw UDumpException("Failed to read from addr: 0x%x", _fsmDebugAddr);
        }
        set = (word & goBit) != 0;
        usleep(kGoBitPollIntervalUs);
    }
}

std::vector<uint8_t>& KelvaneFsmDebug::readFromDevice()
{
    const u_int32_t port = localPort();
    if (!_mf) {
        std::fill(_data.begin(), _data.end(), 0);
        if (_data.size() >= 4) {
            _data[3] = static_cast<uint8_t>(port);
        }
        return _data;
    }
    const u_int32_t request = requestWord(port);
    writeMailbox(request);
    if (_snapshotModeSupported) {
        pollGoBit(request, false);
    } else {
        usleep(kLegacyWaitUs);
        // This change outlasts the call: later reads and the size check in writeToDevice use the
        // legacy size too. The buffer only grows to match and is never shrunk.
        _fsmDebugSize = LEGACY_READ_SIZE;
        if (_data.size() < LEGACY_READ_SIZE) {
            _data.resize(LEGACY_READ_SIZE, 0);
        }
    }
    const int len = static_cast<int>(_fsmDebugSize);
    if (mread_buffer(_mf, _fsmDebugAddr, _data.data(), len) != len) {
        throw UDumpException("Failed to read fsm debug buffer");
    }
    // The mailbox is zeroed only after the fetch. The returned buffer still holds the first word
    // as it was read.
    writeMailbox(0);
    return _data;
}

void KelvaneFsmDebug::writeToDevice(const std::vector<uint8_t>& data)
{
    // With a device the image must cover the current buffer size, without one the in-memory
    // buffer. A longer image is accepted and its tail ignored.
    const size_t need = _mf ? _fsmDebugSize : _data.size();
    if (data.size() < need || data.size() < 4) {
        throw UDumpException("Failed to write fsm debug buffer: the image holds 0x%zx bytes, the buffer 0x%zx",
                             data.size(), need);
    }
    u_int64_t port = 0;
    _localPortF->popBuf(data.data(), data.size(), port);
    if (!_mf) {
        std::copy(data.begin(), data.begin() + _data.size(), _data.begin());
        if (!_data.empty()) {
            _data[0] = static_cast<uint8_t>(port);
        }
        return;
    }
    std::vector<uint8_t> image(data.begin(), data.begin() + _fsmDebugSize);
    // Clears any earlier request, including its enable bit, before the body behind the mailbox
    // word is replaced.
    writeMailbox(0);
    // The first word is left out here: for a size of 0x40, 0x3c bytes go to the address plus 4.
    const int rest = static_cast<int>(_fsmDebugSize - 4);
    if (mwrite_buffer(_mf, _fsmDebugAddr + 4, image.data() + 4, rest) != rest) {
        throw UDumpException("Failed to write fsm debug buffer");
    }
    if (!_snapshotModeSupported) {
        // On this path the first word of the image is not sent at all; the mailbox stays 0 while
        // the device gets a fixed 10 ms.
        usleep(kLegacyWriteWaitUs);
    } else {
        // The first word goes last, so the body is already in place when the device sees the
        // enable bit.
        if (mwrite_buffer(_mf, _fsmDebugAddr, image.data(), 4) != 4) {
            throw UDumpException("Failed to write fsm debug buffer");
        }
        pollGoBit(0, true);
    }
    writeMailbox(0);
}

}  // namespace udump
