// The FSM debug dumper: the mailbox request per local port against the emulated
// Kelvane firmware, the buffers stored in the dump, its failure paths, and the
// request word and buffer handling without a device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/emulator/counters/counter_records.h"
#include "tests/emulator/counters/emulated_cr.h"
#include "tests/emulator/emulator_api.h"
#include "tools_layouts/tzo_databases.h"
#include "tzo_parser/tzo.h"
#include "udump/kelvane/kelvane_fsm_debug.h"
#include "udump/udump_xml.h"

namespace {

using counters_emu::emu;
using counters_emu::Handle;

const u_int32_t kMailbox = 0x90000;

// A description holding only the buffer node, with the request fields given. A
// field is placed in the request word by its position inside its own word.
std::string fixture(const char* portSize, const char* snapshotOffset, const char* snapshotSize,
                    const char* enableOffset = "0x0.31")
{
    std::string text =
        "<NodesDefinition>\n"
        "<node name=\"root\" size=\"0x400.0\">\n"
        "  <field name=\"buf\" offset=\"0x0.0\" size=\"0x400.0\" subnode=\"phy_fsm_debug\"/>\n"
        "</node>\n"
        "<node name=\"phy_fsm_debug\" size=\"0x400.0\">\n"
        "  <field name=\"local_port\" offset=\"0x0.0\" size=\"" +
        std::string(portSize) +
        "\"/>\n"
        "  <field name=\"snapshot_mode\" offset=\"" +
        snapshotOffset + "\" size=\"" + snapshotSize + "\"/>\n";
    if (enableOffset) {
        text += "  <field name=\"enable\" offset=\"" + std::string(enableOffset) + "\" size=\"0x0.1\"/>\n";
    }
    text += "  <field name=\"data\" offset=\"0x8.0\" size=\"0x3f8.0\"/>\n</node>\n</NodesDefinition>\n";
    return text;
}

std::unique_ptr<Tzo> loadTzo(const std::string& text)
{
    std::unique_ptr<Tzo> tzo(new Tzo());
    EXPECT_TRUE(tzo->loadFromString(text.c_str(), false, nullptr, false, false)) << tzo->getLastError();
    return tzo;
}

// The switch's embedded register description.
std::unique_ptr<Tzo> kelvaneTzo()
{
    char* text = get_tzo_str_by_dev_id(DeviceKelvane);
    EXPECT_NE(nullptr, text);
    std::unique_ptr<Tzo> tzo = loadTzo(text ? text : "");
    free(text);
    return tzo;
}

udump::InputValues port(u_int64_t p)
{
    udump::ParamVal v;
    v.intVal = p;
    return {{"Local Port", v}};
}

std::string errorOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const udump::UDumpException& e) {
        return e.what();
    }
    return "";
}

// The buffer the firmware fills for a port: its mailbox word as the firmware
// leaves it, then its data words, as a big-endian image of `bytes` bytes.
std::vector<uint8_t> firmwareBuffer(u_int32_t p, size_t bytes, u_int32_t mailboxWord)
{
    std::vector<uint8_t> out;
    for (u_int32_t w = 0; w < bytes / 4; ++w) {
        const u_int32_t v = w == 0 ? mailboxWord : counters_emu::fsm_buffer_word(p, w);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    return out;
}

class FsmDebugEmuTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, emu()) << "run with the emulated adapter preloaded"; }

    static Handle open(const char* bdf) { return counters_emu::openGateway(bdf); }
    static u_int32_t word(const char* bdf, u_int32_t addr) { return counters_emu::storedWord(bdf, addr); }

    // Reads and writes of the mailbox word since the last reset.
    static std::vector<std::pair<bool, u_int32_t>> mailboxAccesses(const char* bdf)
    {
        std::vector<std::pair<bool, u_int32_t>> out;
        for (const counters_emu::CrAccess& a : counters_emu::crAccesses(bdf, kMailbox, kMailbox)) {
            out.emplace_back(a.write, a.value);
        }
        return out;
    }

    static size_t readBacks(const char* bdf)
    {
        size_t n = 0;
        for (const auto& a : mailboxAccesses(bdf)) {
            n += a.first ? 0 : 1;
        }
        return n;
    }
};

// A dump holds one buffer per local port 1 to 64, each as the firmware filled it,
// its first word the request with the go bit clear; each request polls the go
// bit 1 ms apart and leaves the mailbox at 0.
TEST_F(FsmDebugEmuTest, DumpHoldsTheFirmwareBufferOfEveryLocalPort)
{
    const char* bdf = "0000:20:00.0";
    Handle h = open(bdf);
    ASSERT_TRUE(h);
    std::unique_ptr<Tzo> tzo = kelvaneTzo();
    udump::KelvaneFsmDebug d;
    EXPECT_TRUE(d.isDevSupported(DeviceKelvane));
    EXPECT_FALSE(d.isDevSupported(DeviceArvexa4));
    EXPECT_TRUE(d.isTzoRequired());
    d.init(tzo.get(), h.get());
    udump::UDumpXml doc;
    d.dumpAll(&doc);
    ASSERT_EQ(64u, doc.getValidInputs("FsmDebug").size());
    for (u_int32_t p = 1; p <= 64; ++p) {
        udump::InputStrings inputs = {{"Local Port", udump::ParamUInt::toString(p)}};
        EXPECT_EQ(firmwareBuffer(p, 1024, 0x40000000u | p), doc.getData("FsmDebug", inputs)) << p;
    }
    EXPECT_EQ(0u, word(bdf, kMailbox));

    // One request: the word with port, snapshot and go bits, three read-backs
    // 1 ms apart, the buffer, then 0.
    d.setInputValues(port(7));
    emu()->trace_reset(bdf);
    const uint64_t before = emu()->clock_offset();
    d.read();
    EXPECT_EQ(3u, (emu()->clock_offset() - before) / 1000000);
    const std::vector<std::pair<bool, u_int32_t>> acc = mailboxAccesses(bdf);
    ASSERT_EQ(6u, acc.size());
    EXPECT_EQ(std::make_pair(true, 0xc0000007u), acc[0]);
    EXPECT_EQ(std::make_pair(false, 0x40000007u), acc[3]);  // third read-back: go clear
    EXPECT_EQ(std::make_pair(true, 0u), acc[5]);
}

// Firmware without snapshots: a fixed 100 ms wait and 1100 bytes read, whatever
// length it published; a longer buffer keeps its length and its tail.
TEST_F(FsmDebugEmuTest, FirmwareWithoutSnapshotsIsRead1100Bytes)
{
    struct Case {
        const char* bdf;
        size_t blockSize;
    };
    for (const Case& c : {Case{"0000:21:00.0", 1100}, Case{"0000:22:00.0", 2000}}) {
        SCOPED_TRACE(c.bdf);
        Handle h = open(c.bdf);
        ASSERT_TRUE(h);
        std::unique_ptr<Tzo> tzo = kelvaneTzo();
        udump::KelvaneFsmDebug d;
        d.init(tzo.get(), h.get());
        d.setInputValues(port(9));
        emu()->trace_reset(c.bdf);
        const uint64_t before = emu()->clock_offset();
        const std::vector<uint8_t> data = d.read();
        EXPECT_EQ(100u, (emu()->clock_offset() - before) / 1000000);
        EXPECT_EQ(0u, readBacks(c.bdf) - 1);  // only the buffer read touches the mailbox word
        ASSERT_EQ(c.blockSize, data.size());
        std::vector<uint8_t> want = firmwareBuffer(9, 1100, 0x40000009u);
        want.resize(c.blockSize, 0);
        EXPECT_EQ(want, data);
    }
}

struct FailureCase {
    const char* bdf;
    const char* message;
    bool atInit;    // the failure comes from init
    int readBacks;  // mailbox read-backs of the request, -1: not checked
};

class FsmDebugFailureTest : public FsmDebugEmuTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FsmDebugFailureTest, FailureIsReported)
{
    const FailureCase& c = GetParam();
    Handle h = open(c.bdf);
    ASSERT_TRUE(h);
    std::unique_ptr<Tzo> tzo = kelvaneTzo();
    udump::KelvaneFsmDebug d;
    const std::string initError = errorOf([&] { d.init(tzo.get(), h.get()); });
    if (c.atInit) {
        EXPECT_EQ(c.message, initError);
        EXPECT_FALSE(d.isInitialized());
        return;
    }
    ASSERT_EQ("", initError);
    d.setInputValues(port(3));
    emu()->trace_reset(c.bdf);
    EXPECT_EQ(c.message, errorOf([&] { d.read(); }));
    if (c.readBacks >= 0) {
        EXPECT_EQ(static_cast<size_t>(c.readBacks), readBacks(c.bdf));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FsmDebugFailureTest,
                         testing::Values(
                             // The go bit reads clear only on the 100th read-back: too late.
                             FailureCase{"0000:23:00.0", "Polling go bit timeout", false, 100},
                             FailureCase{"0000:24:00.0", "", false, 100},  // 99 read-backs, then the buffer read
                             FailureCase{"0000:25:00.0", "Bad fsm debug buffer: 0x2 bytes at 0x90000", true, -1},
                             FailureCase{"0000:26:00.0", "Bad fsm debug buffer: 0x3fe bytes at 0x90000", true, -1},
                             FailureCase{"0000:27:00.0", "Failed to write to addr: 0x90000", false, 0},
                             FailureCase{"0000:28:00.0", "Failed to read fsm debug address", true, -1},
                             FailureCase{"0000:29:00.0", "Failed to read fsm debug size", true, -1},
                             FailureCase{"0000:2a:00.0", "Failed to read device FW version", true, -1},
                             FailureCase{"0000:2b:00.0", "Failed to read from addr: 0x90000", false, 0},
                             FailureCase{"0000:2c:00.0", "Failed to read fsm debug buffer", false, -1}));

// A buffer image goes back behind the mailbox word, the request word travels in
// the image, the go bit is polled at least once and the mailbox ends at 0.
TEST_F(FsmDebugEmuTest, WriteSendsTheImageThroughTheMailbox)
{
    const char* bdf = "0000:20:00.0";
    Handle h = open(bdf);
    ASSERT_TRUE(h);
    std::unique_ptr<Tzo> tzo = kelvaneTzo();
    udump::KelvaneFsmDebug d;
    d.init(tzo.get(), h.get());
    std::vector<uint8_t> image(1024);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(i * 7);
    }
    image[0] = image[1] = image[2] = 0;
    image[3] = 12;  // mailbox word: local port 12, go bit clear
    const std::vector<uint8_t> copy = image;
    emu()->trace_reset(bdf);
    d.write(image);
    EXPECT_EQ(copy, image);
    EXPECT_EQ(0x1c232a31u, word(bdf, kMailbox + 4));  // image bytes 4 to 7
    const std::vector<std::pair<bool, u_int32_t>> acc = mailboxAccesses(bdf);
    ASSERT_EQ(4u, acc.size());
    EXPECT_EQ(std::make_pair(true, 0u), acc[0]);
    EXPECT_EQ(std::make_pair(true, 12u), acc[1]);
    EXPECT_FALSE(acc[2].first);
    EXPECT_EQ(std::make_pair(true, 0u), acc[3]);

    EXPECT_EQ("Failed to write fsm debug buffer: the image holds 0x3ff bytes, the buffer 0x400",
              errorOf([&] { d.write(std::vector<uint8_t>(1023, 0)); }));
}

// Request words from fields of other widths: a 32-bit local port is the whole
// word before the snapshot and go bits; a 32-bit snapshot field makes the word 1.
TEST_F(FsmDebugEmuTest, RequestWordPlacesEachFieldByItsWidth)
{
    const char* bdf = "0000:20:00.0";
    Handle h = open(bdf);
    ASSERT_TRUE(h);
    struct Case {
        std::string tzo;
        u_int64_t port;
        u_int32_t request;
    };
    for (const Case& c : {Case{fixture("0x4.0", "0x4.30", "0x0.1", "0x4.31"), 0x123, 0xc0000123u},
                          Case{fixture("0x0.8", "0x4.0", "0x4.0"), 5, 0x80000001u},
                          Case{fixture("0x0.8", "0x0.30", "0x0.1"), 0x1ff, 0xc00000ffu}}) {
        std::unique_ptr<Tzo> tzo = loadTzo(c.tzo);
        udump::KelvaneFsmDebug d;
        d.init(tzo.get(), h.get());
        d.setInputValues(port(c.port));
        emu()->trace_reset(bdf);
        d.read();
        const std::vector<std::pair<bool, u_int32_t>> acc = mailboxAccesses(bdf);
        ASSERT_FALSE(acc.empty());
        EXPECT_EQ(std::make_pair(true, c.request), acc[0]) << std::hex << acc[0].second;
    }
}

// Without a device: a zero block whose byte 3 is the local port; an image shorter
// than the buffer is refused.
TEST(FsmDebugTest, WithoutADeviceReadsAZeroBlockNamingThePort)
{
    std::unique_ptr<Tzo> tzo = kelvaneTzo();
    udump::UDumpXml doc;
    udump::KelvaneFsmDebug d;
    d.init(tzo.get(), &doc);
    d.setInputValues(port(42));
    std::vector<uint8_t> want(1024, 0);
    want[3] = 42;
    EXPECT_EQ(want, d.readFromDevice());

    EXPECT_EQ("Failed to write fsm debug buffer: the image holds 0x3 bytes, the buffer 0x400",
              errorOf([&] { d.writeToDevice(std::vector<uint8_t>(3, 0)); }));

    udump::InputValuesList sets = d.getDeviceValidInputs();
    ASSERT_EQ(64u, sets.size());
    EXPECT_EQ(1u, sets.front().at("Local Port").intVal);
    EXPECT_EQ(64u, sets.back().at("Local Port").intVal);
    EXPECT_EQ("CrSpace", d.getAccessMethod());
}

TEST(FsmDebugTest, WriteWithoutADeviceKeepsTheImageWithItsPortInByteZero)
{
    std::unique_ptr<Tzo> tzo = kelvaneTzo();
    udump::UDumpXml doc;
    udump::KelvaneFsmDebug d;
    d.init(tzo.get(), &doc);
    std::vector<uint8_t> image(1024, 0x11);
    image[3] = 9;  // local_port, bits 0 to 7 of the mailbox word
    d.writeToDevice(image);
    d.dump(&doc);
    udump::InputStrings inputs = {{"Local Port", "0x1"}};
    std::vector<uint8_t> want = image;
    want[0] = 9;
    EXPECT_EQ(want, doc.getData("FsmDebug", inputs));
}

TEST(FsmDebugTest, DescriptionWithoutTheNodeOrItsFieldsIsRefused)
{
    udump::UDumpXml doc;
    {
        udump::KelvaneFsmDebug d;
        EXPECT_EQ("Can't find fsm debug node", errorOf([&] { d.init(&doc); }));
        EXPECT_FALSE(d.isInitialized());
    }
    {
        std::unique_ptr<Tzo> tzo = loadTzo(
            "<NodesDefinition><node name=\"root\" size=\"0x4.0\"><field name=\"x\" offset=\"0x0.0\" "
            "size=\"0x4.0\"/></node></NodesDefinition>");
        udump::KelvaneFsmDebug d;
        EXPECT_EQ("Can't find fsm debug node", errorOf([&] { d.init(tzo.get(), &doc); }));
    }
    {
        std::unique_ptr<Tzo> tzo = loadTzo(fixture("0x0.8", "0x0.30", "0x0.1", nullptr));
        udump::KelvaneFsmDebug d;
        EXPECT_EQ("Can't find one of [\"local_port\", \"snapshot_mode\", \"enable\"] fields in fsm_debug node",
                  errorOf([&] { d.init(tzo.get(), &doc); }));
    }
    {
        // A second init lays the node out again (the sanitizer build checks the first is freed).
        std::unique_ptr<Tzo> tzo = kelvaneTzo();
        udump::KelvaneFsmDebug d;
        d.init(tzo.get(), &doc);
        d.init(tzo.get(), &doc);
        EXPECT_EQ(1024u * 8, d.getTzoNode()->size);
    }
}

}  // namespace
