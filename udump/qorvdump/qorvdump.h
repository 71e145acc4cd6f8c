#ifndef UDUMP_QORVDUMP_QORVDUMP_H
#define UDUMP_QORVDUMP_QORVDUMP_H

#include <string>

#include "qorvdump/crd_lib/crdump.h"
#include "udump/udump.h"

namespace udump {

// Dumper of a device's configuration-register space over the device type's CSV
// register list: its data is the list of (address, value) words, both big-endian.
class QorvDumpAdv : public UDump {
public:
    explicit QorvDumpAdv(const std::string& db_path);
    QorvDumpAdv(const std::string& db_path, std::string name, ParamList params);
    ~QorvDumpAdv() override;

    void printData(FILE* file) override;
    std::vector<uint8_t>& readFromDevice() override;
    void writeToDevice(const std::vector<uint8_t>& data) override;
    InputValuesList getDeviceValidInputs() override;
    std::string getAccessMethod() const override { return "CrSpace"; }
    bool isDataValid() const override { return true; }
    bool isDevSupported(dm_dev_id_t) const override { return true; }

    static ParamList getParams();

protected:
    void initInternals() override;
    void initTzoNode() override {}

    void releaseLastRead();
    void placeAddrList();
    void readWords();

    u_int32_t _addrListSize = 0;
    // The words of the read in progress, laid in the data buffer's own storage;
    // null between reads.
    crd_dword_t* _addrList = nullptr;
    crd_ctxt_t* _crd = nullptr;
    std::string _db_path;
};

// The plain CR-space section of a device dump: basic rows only, no cause check.
class QorvDump : public QorvDumpAdv {
public:
    explicit QorvDump(const std::string& db_path);
    InputValuesList getDeviceValidInputs() override;
    static ParamList getParams();
};

}  // namespace udump

#endif
