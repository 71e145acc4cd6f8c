/*
 * Exercises the dump engine's base class through a fake dumper that records each device read, so
 * no hardware is involved. A dumper is first bound by init, either to a device handle or to a
 * loaded document, and dumpAll then reads one entry for each valid input set into a target
 * document. In device mode those sets come from the dumper; in document mode sets and bytes come
 * from the source document. The tests compare what lands in the target with what the fake
 * recorded, then check refusals, failures and the input lookup.
 */
#include <gtest/gtest.h>

#include "tests/udump/udump_error_of.h"

#include <functional>
#include <string>
#include <vector>

#include "udump/udump.h"

using namespace udump;

namespace {

// A dumper with one unsigned input "Port"; each read returns the port and a
// read counter, and may fail on a chosen port.
class FakeDumper : public UDump {
public:
    // The dumper offers ports 0 to sets - 1, while the parameter declares the range 0 to 7 with 0
    // as default. The version is major.0, which the document tests compare with the version in a
    // file.
    explicit FakeDumper(int sets, int major = 1)
        : UDump("Fake", major, 0, true, true, false, {new ParamUInt("Port", "port", 0, 7, 0)}), _sets(sets)
    {
    }
    std::vector<uint8_t>& readFromDevice() override
    {
        const uint64_t port = _inputVals["Port"].intVal;
        // Recorded before the failure check, so a read that throws still counts in ports.
        ports.push_back(port);
        if (static_cast<int>(port) == failOnPort) {
            throw UDumpException("read failed on port %d", failOnPort);
        }
        // The second byte is the number of reads so far, this one included: the third read, on
        // port 2, stores {2, 3}.
        _data = {static_cast<uint8_t>(port), static_cast<uint8_t>(ports.size())};
        return _elsewhere;  // the framework must store _data, not what is returned
    }
    void writeToDevice(const std::vector<uint8_t>&) override { ++writes; }
    InputValuesList getDeviceValidInputs() override
    {
        InputValuesList list;
        for (int i = 0; i < _sets; ++i) {
            InputValues set;
            set["Port"].intVal = static_cast<uint64_t>(i);
            list.push_back(set);
        }
        return list;
    }
    std::string getAccessMethod() const override { return "Fake"; }
    bool isDataValid() const override { return true; }
    bool isDevSupported(dm_dev_id_t) const override { return true; }

    std::vector<uint64_t> ports;
    // No port offered here is negative, so -1 means that no read fails.
    int failOnPort = -1;
    int writes = 0;

protected:
    void initInternals() override {}
    void initTzoNode() override {}

private:
    int _sets;
    std::vector<uint8_t> _elsewhere = {0xee};
};

// The port must be given as the parameter writes it, in hexadecimal with its prefix, because
// entries are looked up by text.
std::vector<uint8_t> dataOf(UDumpXml& doc, const char* port)
{
    InputStrings q = {{"Port", port}};
    return doc.getData("Fake", q);
}

}  // namespace

// Bound to no handle and no document, a dumper reads through readFromDevice:
// enough to drive the dump loop without a device.
TEST(UDumpFramework, DumpAllReadsEverySetInOrder)
{
    FakeDumper d(3);
    d.init(static_cast<mfile*>(nullptr));
    UDumpXml doc;
    d.dumpAll(&doc);
    EXPECT_EQ(d.ports, (std::vector<uint64_t>{0, 1, 2}));
    EXPECT_EQ(dataOf(doc, "0x2"), (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(doc.toString(DeviceArvexa4).find("<data  port=\"0x0\">") != std::string::npos, true);
    // The loop leaves the last set in place, so the inputs still show port 2 afterwards.
    EXPECT_EQ(d.formattedInputs(), "Port=0x2\t");
}

TEST(UDumpFramework, NoValidSetsMeansOneReadWithoutInputs)
{
    FakeDumper d(0);
    d.init(static_cast<mfile*>(nullptr));
    UDumpXml doc;
    d.dumpAll(&doc);
    // An empty list of sets doesn't skip the dump: the device is read once and the two bytes are
    // filed under an empty set of inputs.
    EXPECT_EQ(d.ports.size(), 1u);
    InputStrings none;
    EXPECT_EQ(doc.getData("Fake", none).size(), 2u);
}

TEST(UDumpFramework, AFailingReadKeepsEarlierEntriesAndReachesTheCaller)
{
    FakeDumper d(3);
    d.failOnPort = 1;
    d.init(static_cast<mfile*>(nullptr));
    UDumpXml doc;
    EXPECT_EQ(errorOf([&] { d.dumpAll(&doc); }), "read failed on port 1");
    // Port 0 was stored before port 1 threw, and the loop stops there, so port 2 adds nothing.
    EXPECT_EQ(doc.getValidInputs("Fake").size(), 1u);
}

TEST(UDumpFramework, UninitialisedDumperRefusesWork)
{
    FakeDumper d(1);
    UDumpXml doc;
    const std::string msg = "UDump object: \"Fake\" isn't initialized - call init(...)";
    EXPECT_EQ(errorOf([&] { d.dumpAll(&doc); }), msg);
    EXPECT_EQ(errorOf([&] { d.read(); }), msg);
    EXPECT_EQ(errorOf([&] { d.printData(stdout); }), msg);
    // The check comes before the document is touched, so a refused dump leaves no empty section
    // behind.
    EXPECT_TRUE(doc.getValidInputs("Fake").empty());
}

TEST(UDumpFramework, DocumentModeCopiesEntriesAndRefusesWrites)
{
    UDumpXml source;
    // The minor version 7 differs from the dumper's 0 and is accepted, since the major versions
    // agree.
    source.loadFromString(
        "<VrqaDump device=\"Arvexa5\"><udump name=\"Fake\" version=\"1.7\">"
        "<data port=\"0x1\">0102</data><data port=\"0x3\">0304</data></udump></VrqaDump>");
    // The dumper offers no sets of its own, so both copied entries must come from the source's
    // data sections.
    FakeDumper d(0);
    d.init(&source);
    EXPECT_EQ(d.get_device_id(), DeviceArvexa5);
    UDumpXml copy;
    d.dumpAll(&copy);
    EXPECT_TRUE(d.ports.empty());  // the device is never read in document mode
    EXPECT_EQ(dataOf(copy, "0x3"), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(errorOf([&] { d.write({1}); }), "Write isn't supported in dump mode");
    EXPECT_EQ(d.writes, 0);
}

TEST(UDumpFramework, DocumentModeChecksVersionAndInputs)
{
    UDumpXml v2;
    v2.loadFromString(
        "<VrqaDump device=\"Arvexa5\"><udump name=\"Fake\" version=\"2.0\">"
        "<data port=\"0x1\">01</data></udump></VrqaDump>");
    FakeDumper d(0);
    // Major version 2 against the dumper's 1 makes init throw, and the dumper stays uninitialised.
    EXPECT_EQ(errorOf([&] { d.init(&v2); }), "Unsupported UDump \"Fake\" version \"2.0\"");
    EXPECT_FALSE(d.isInitialized());

    UDumpXml noPort;
    noPort.loadFromString(
        "<VrqaDump device=\"Arvexa5\"><udump name=\"Fake\">"
        "<data other=\"1\">01</data></udump></VrqaDump>");
    FakeDumper e(0);
    e.init(&noPort);
    UDumpXml out;
    // Init accepts a section whose data lacks the Port attribute; the gap surfaces only when
    // dumpAll turns the entry's inputs into values.
    EXPECT_EQ(errorOf([&] { e.dumpAll(&out); }), "Can't find input parameter: Port");
}

// A dumper's input lookup: the current set's value, else the parameter's declared
// default; a name that is no parameter of the dumper is an error, not a zero.
TEST(UDumpFramework, InputLookupFallsBackToTheDeclaredDefault)
{
    // Adds a second parameter with a nonzero default, so that a fallback of 7 can't be mistaken
    // for a zeroed value. The lookup needs no init.
    struct Lookup : FakeDumper {
        Lookup() : FakeDumper(1) { _inputParams.push_back(new ParamUInt("Lines", "lines", 0, 9, 7)); }
        using UDump::inputOrDefault;
    } d;
    EXPECT_EQ(7u, d.inputOrDefault("Lines").intVal);
    EXPECT_EQ(0u, d.inputOrDefault("Port").intVal);
    InputValues set;
    set["Lines"].intVal = 3;
    d.setInputValues(set);
    EXPECT_EQ(3u, d.inputOrDefault("Lines").intVal);
    // Names match exactly by case: "Lines" is the parameter, "lines" is only its description.
    EXPECT_EQ("Dumper \"Fake\" has no input parameter \"lines\"", errorOf([&] { d.inputOrDefault("lines"); }));
}
