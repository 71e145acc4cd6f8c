// PHY FSM debug buffer of a Kelvane switch, one buffer per local port, requested
// through the firmware's debug mailbox in CR space.
#ifndef UDUMP_KELVANE_KELVANE_FSM_DEBUG_H
#define UDUMP_KELVANE_KELVANE_FSM_DEBUG_H

#include <string>
#include <vector>

#include "udump/udump.h"

namespace udump {

class KelvaneFsmDebug : public UDump {
public:
    KelvaneFsmDebug();

    std::vector<uint8_t>& readFromDevice() override;
    // data: a whole buffer image, at least as long as the buffer.
    void writeToDevice(const std::vector<uint8_t>& data) override;
    InputValuesList getDeviceValidInputs() override;
    std::string getAccessMethod() const override;
    bool isDataValid() const override;
    bool isDevSupported(dm_dev_id_t devId) const override;

    // Firmware without snapshot support is read with this fixed length.
    static constexpr u_int32_t LEGACY_READ_SIZE = 1100;
    // Largest buffer length accepted from the firmware.
    static constexpr u_int32_t MAX_BUFFER_SIZE = 0x100000;

protected:
    void initInternals() override;
    void initTzoNode() override;

private:
    u_int32_t localPort() const;
    u_int32_t requestWord(u_int32_t port) const;
    void writeMailbox(u_int32_t value);
    // Polls until the firmware clears the go bit of the mailbox word; word is
    // the last value known, lastKnownSet makes the first check count it as set.
    void pollGoBit(u_int32_t word, bool lastKnownSet);
    u_int32_t readFwValue(const char* path, const char* failure);

    TzoInstance* _snapshotModeF = nullptr;
    TzoInstance* _localPortF = nullptr;
    TzoInstance* _enBitF = nullptr;
    bool _snapshotModeSupported = false;
    u_int32_t _fsmDebugAddr = 0;
    u_int32_t _fsmDebugSize = 0;
};

}  // namespace udump

#endif
