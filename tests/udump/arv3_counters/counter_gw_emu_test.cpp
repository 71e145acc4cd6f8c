// Counter-gateway dumpers against emulated Arvexa3 gateways: the records they
// store, the lock, index, read, release protocol, and its failure paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/emulator/counters/counter_records.h"
#include "tests/emulator/counters/emulated_cr.h"
#include "tests/emulator/emulator_api.h"
#include "tests/udump/arv3_counters/counter_dumpers.h"
#include "udump/udump_xml.h"

namespace {

using counters_emu::CrAccess;
using counters_emu::emu;
using counters_emu::Handle;

const char* const kSound = "0000:10:00.0";

class CounterGwEmuTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(nullptr, emu()) << "run with the emulated adapter preloaded"; }

    static Handle open(const char* bdf) { return counters_emu::openGateway(bdf); }
    static u_int32_t word(const char* bdf, u_int32_t addr) { return counters_emu::storedWord(bdf, addr); }
    static std::vector<CrAccess> accesses(const char* bdf, u_int32_t first, u_int32_t last)
    {
        return counters_emu::crAccesses(bdf, first, last);
    }

    static std::vector<uint8_t> expectedRecord(u_int32_t gw, u_int32_t index, size_t bytes)
    {
        std::vector<uint8_t> out;
        for (u_int32_t w = 0; w < bytes / 4; ++w) {
            const u_int32_t v = counters_emu::counter_record_word(gw, index, w);
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<uint8_t>(v >> shift));
            }
        }
        return out;
    }
};

// Every dumper stores one block per valid set, in set order, each the record the
// gateway holds for that set's index; every gateway is free again afterwards.
TEST_F(CounterGwEmuTest, DumpStoresTheGatewayRecordOfEverySet)
{
    Handle h = open(kSound);
    ASSERT_TRUE(h);
    for (const CounterDumperKind& kind : counterDumperKinds()) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<udump::CounterGw> d = kind.make();
        d->init(h.get());
        udump::UDumpXml doc;
        d->dumpAll(&doc);

        const udump::InputValuesList sets = d->getDeviceValidInputs();
        ASSERT_EQ(kind.sets, sets.size());
        EXPECT_EQ(kind.sets, doc.getValidInputs(kind.name).size());
        std::vector<u_int32_t> gateways;
        for (const udump::InputValues& set : sets) {
            d->setInputValues(set);
            const u_int32_t gw = d->calcGwAddr();
            udump::InputStrings texts = inputTexts(*d, set);
            EXPECT_EQ(expectedRecord(gw, d->calcGwIdx(), kind.dataSize), doc.getData(kind.name, texts));
            gateways.push_back(gw);
        }
        for (u_int32_t gw : gateways) {
            EXPECT_EQ(0u, word(kSound, gw)) << std::hex << gw;
        }
    }
    vantrel_emulator_stats s{};
    ASSERT_EQ(0, emu()->trace_stats(kSound, &s));
    EXPECT_EQ(0u, s.semaphore);
}

// One read: take the lock by reading the control word, start the operation with
// lock and busy bits on the read control word, poll busy, read the data block,
// write 0.
TEST_F(CounterGwEmuTest, OneReadFollowsTheGatewayProtocol)
{
    Handle h = open(kSound);
    ASSERT_TRUE(h);
    udump::DceCntGw3 d;
    d.init(h.get());
    d.setInputValues(inputsFromText(d, {{"Port", "Port2"}, {"Counter Type", "FECN"}, {"SL", "SL15"}}));
    emu()->trace_reset(kSound);
    d.read();
    const std::vector<CrAccess> got = accesses(kSound, 0x127d0, 0x127dc);
    const std::vector<CrAccess> want = {{false, 0x127d0, 0x0},        {true, 0x127d0, 0xdfc00000},
                                        {false, 0x127d0, 0x9fc00000}, {false, 0x127d8, 0},
                                        {false, 0x127dc, 0},          {true, 0x127d0, 0x0}};
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].write, got[i].write);
        EXPECT_EQ(want[i].addr, got[i].addr);
        if (want[i].addr == 0x127d0) {
            EXPECT_EQ(want[i].value, got[i].value) << std::hex << got[i].value;
        }
    }
}

struct FaultCase {
    const char* bdf;
    const char* message;  // null: the read succeeds
    int ctrlReads;        // reads of the control word, -1: not checked
    int ctrlWrites;
    u_int32_t ctrlAfter;  // the control word left behind
    uint64_t sleptMs;     // virtual time spent polling
};

class CounterGwFaultTest : public CounterGwEmuTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(CounterGwFaultTest, ReadReportsTheFaultAndFreesTheGateway)
{
    const FaultCase& c = GetParam();
    Handle h = open(c.bdf);
    ASSERT_TRUE(h);
    udump::DceCntGw3 d;
    d.init(h.get());
    d.setInputValues(inputsFromText(d, {{"Port", "Port1"}, {"Counter Type", "BECN"}, {"SL", "SL3"}}));
    emu()->trace_reset(c.bdf);
    const uint64_t before = emu()->clock_offset();
    std::string error;
    std::vector<uint8_t> data;
    try {
        data = d.read();
    } catch (const udump::UDumpException& e) {
        error = e.what();
    }
    const uint64_t sleptMs = (emu()->clock_offset() - before) / 1000000;
    if (c.message) {
        EXPECT_EQ(c.message, error);
    } else {
        EXPECT_EQ("", error);
        EXPECT_EQ(expectedRecord(0x127d0, 3, 8), data);
    }
    int reads = 0, writes = 0;
    for (const CrAccess& a : accesses(c.bdf, 0x127d0, 0x127d0)) {
        (a.write ? writes : reads)++;
    }
    if (c.ctrlReads >= 0) {
        EXPECT_EQ(c.ctrlReads, reads);
    }
    EXPECT_EQ(c.ctrlWrites, writes);
    EXPECT_EQ(c.ctrlAfter, word(c.bdf, 0x127d0)) << std::hex << word(c.bdf, 0x127d0);
    EXPECT_EQ(c.sleptMs, sleptMs);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CounterGwFaultTest,
    testing::Values(
        // A lock that never frees: 100 reads, 100 pauses of 10 ms, never written.
        FaultCase{"0000:11:00.0", "GW lock timeout\n", 100, 0, 0x80000000u, 1000},
        FaultCase{"0000:12:00.0", nullptr, 62, 2, 0, 600},
        // Busy never clears: 100 polls; the failure path releases twice.
        FaultCase{"0000:13:00.0", "GW busy timeout", 101, 3, 0, 1000}, FaultCase{"0000:14:00.0", nullptr, 8, 2, 0, 60},
        // A data word that cannot be read: released once.
        FaultCase{"0000:15:00.0", "Failed to read GW data", -1, 2, 0, 0},
        // The start write and both releases fail: the release failure is reported.
        FaultCase{"0000:16:00.0", "Failed to release GW, failed to write to crspace", 1, 0, 0x80000000u, 0}));

// A record written through the gateway reads back; an image of another length is
// refused before the gateway is touched.
TEST_F(CounterGwEmuTest, WriteStoresTheRecordAndRefusesOtherLengths)
{
    Handle h = open(kSound);
    ASSERT_TRUE(h);
    udump::SxpQpIdxCntGw d;
    d.init(h.get());
    d.setInputValues(inputsFromText(d, {{"Counter Index", "5"}, {"Counter Type", "BC"}}));
    std::vector<uint8_t> image(16);
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>(0xa0 + i);
    }
    d.write(image);
    EXPECT_EQ(0xa0a1a2a3u, word(kSound, 0x83910));  // big-endian image, first data word
    EXPECT_EQ(image, d.read());

    emu()->trace_reset(kSound);
    try {
        d.write(std::vector<uint8_t>(20, 0));
        FAIL() << "a 20-byte image was written";
    } catch (const udump::UDumpException& e) {
        EXPECT_EQ("Failed to write GW data, the data is 0x14 bytes long, the gateway holds 0x10", e.what());
    }
    EXPECT_TRUE(accesses(kSound, 0x83900, 0x83920).empty());
}

// Two dumps of one gateway on two threads: the lock bit keeps their operations
// apart, and each stores the right records. Real sleeps, so that a waiting
// thread's lock budget is real time in which the holder finishes.
TEST_F(CounterGwEmuTest, TwoThreadsShareOneGateway)
{
    struct RealSleeps {
        RealSleeps() { vantrel_emulator_api()->set_virtual_sleep(0); }
        ~RealSleeps() { vantrel_emulator_api()->set_virtual_sleep(1); }
    } realSleeps;
    std::vector<std::string> errors(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t, &errors] {
            Handle h(mopen((std::string("pciconf-") + kSound).c_str()));
            if (!h) {
                errors[t] = "open failed";
                return;
            }
            udump::B0CntGw2VL d;
            udump::UDumpXml doc;
            try {
                d.init(h.get());
                d.dumpAll(&doc);
                for (const udump::InputValues& set : d.getDeviceValidInputs()) {
                    d.setInputValues(set);
                    udump::InputStrings texts = inputTexts(d, set);
                    if (doc.getData(d.getName(), texts) != expectedRecord(0x12720, d.calcGwIdx(), 12)) {
                        errors[t] = "wrong record";
                    }
                }
            } catch (const udump::UDumpException& e) {
                errors[t] = e.what();
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ("", errors[0]);
    EXPECT_EQ("", errors[1]);
    EXPECT_EQ(0u, word(kSound, 0x12720));
}

}  // namespace
