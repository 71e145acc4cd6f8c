// The flow-steering dumper against the emulated adapters: record order, lengths and
// element sizes of the stream, repeated reads, failure texts, and the document mode.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/udump/fsdump/gateway_handle.h"
#include "tests/udump/udump_error_of.h"
#include "udump/fsdump/fsdump.h"

namespace {

using Handle = GatewayHandle;
Handle open(const char* bdf)
{
    return openGateway(bdf);
}

// (type, count) of each record, checking that the lengths add up to the buffer.
std::vector<std::pair<int, uint32_t>> records(const std::vector<uint8_t>& d, size_t steSize)
{
    std::vector<std::pair<int, uint32_t>> out;
    size_t at = 0;
    while (at < d.size()) {
        // A record is a type byte, a four-byte count, then its elements. The count sits one byte
        // into the record, so memcpy is used to read it without needing alignment.
        uint32_t n = 0;
        memcpy(&n, &d[at + 1], 4);
        const int t = d[at];
        out.emplace_back(t, n);
        // Indexed by record type; slot 0 only shifts the table so that type 1 lands on steSize. A
        // {6, 1} record advances 5 + 1 * 4 = 9 bytes, and a record with count 0 advances just its
        // 5-byte header.
        const size_t sizes[] = {0, steSize, steSize, 32, 356, 788, 4};
        at += 5 + size_t(n) * sizes[t];
    }
    // The loop also stops when the last record claims more than the buffer holds; at is then past
    // the end and this check fails.
    EXPECT_EQ(at, d.size());
    return out;
}

std::string listing(udump::UDump& dumper)
{
    char* text = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&text, &len);
    dumper.printData(f);
    // Closing brings text and len up to date, so the string is built only afterwards. The buffer
    // belongs to the caller and is freed once copied.
    fclose(f);
    std::string s(text, len);
    free(text);
    return s;
}

udump::InputValues inputs(int64_t type)
{
    udump::InputValues v;
    v["Type"].enumVal = type;
    v["Gvmi"].intVal = 0;
    v["No Zero"].boolVal = false;
    return v;
}

using Records = std::vector<std::pair<int, uint32_t>>;

}  // namespace

TEST(Fsdump, FixedProperties)
{
    // There is no init call here, so these answers must not depend on a device or document.
    udump::Fsdump d;
    EXPECT_EQ("Fsdump", d.getName());
    EXPECT_EQ("Fsdump", d.getAccessMethod());
    EXPECT_FALSE(d.isWritable());
    EXPECT_TRUE(d.isGetAllSupported());
    EXPECT_FALSE(d.isTzoRequired());
    EXPECT_TRUE(d.isExposedInExternal());
    ASSERT_EQ(3u, d.getInputParams().size());
    EXPECT_EQ("Type", d.getInputParams()[0]->getName());
    EXPECT_EQ("No Zero", d.getInputParams()[1]->getName());
    EXPECT_EQ("Gvmi", d.getInputParams()[2]->getName());
    for (dm_dev_id_t id : {DeviceArvexa4, DeviceArvexa4LX, DeviceArvexa5, DeviceArvexa6, DeviceOrrinth, DeviceOrrinth2,
                           DeviceArvexa6DX, DeviceArvexa6LX}) {
        EXPECT_TRUE(d.isDevSupported(id)) << id;
    }
    EXPECT_FALSE(d.isDevSupported(DeviceUnknown));
    EXPECT_FALSE(d.isDevSupported(dm_dev_id_t(23)));
    const udump::InputValuesList valid = d.getDeviceValidInputs();
    ASSERT_EQ(1u, valid.size());
    EXPECT_EQ(3, valid[0].at("Type").enumVal);
    EXPECT_EQ("Write operation is not supported", errorOf([&] { d.writeToDevice({1, 2}); }));
}

TEST(Fsdump, FullStreamInRecordOrderAndReadTwiceTheSame)
{
    Handle h = open("0000:03:00.0");
    ASSERT_TRUE(h);
    udump::Fsdump d;
    d.init(h.get());
    d.setInputValues(inputs(udump::Fsdump::TYPE_ALL));
    // Kept by value, so that the later comparison sets the second read against saved bytes.
    const std::vector<uint8_t> first = d.read();
    EXPECT_EQ((Records{{1, 8}, {2, 5}, {6, 1}, {3, 2}, {4, 2}, {4, 0}, {5, 1}, {5, 0}}), records(first, 116));
    uint32_t failed = 0;
    // Skips the type 1 record (5 + 8 * 116 = 933 bytes), the type 2 record (5 + 5 * 116 = 585) and
    // the next header, which puts the only element of the type 6 record at offset 1523.
    memcpy(&failed, &first[5 + 8 * 116 + 5 + 5 * 116 + 5], 4);
    EXPECT_EQ(0x302u, failed);
    // A second read replaces the first one's records instead of adding to them.
    EXPECT_EQ(first, d.read());

    // The same dumper is reused with narrower types. TYPE_FT gives records 3 to 5 and TYPE_STE
    // gives 1, 2 and 6, which together make up the TYPE_ALL stream.
    d.setInputValues(inputs(udump::Fsdump::TYPE_FT));
    EXPECT_EQ((Records{{3, 2}, {4, 2}, {4, 0}, {5, 1}, {5, 0}}), records(d.read(), 116));
    d.setInputValues(inputs(udump::Fsdump::TYPE_STE));
    EXPECT_EQ((Records{{1, 8}, {2, 5}, {6, 1}}), records(d.read(), 116));
}

TEST(Fsdump, EmptyDeviceAndArvexa6dxElementSizes)
{
    Handle empty = open("0000:30:00.0");
    ASSERT_TRUE(empty);
    udump::Fsdump e;
    e.init(empty.get());
    e.setInputValues(inputs(udump::Fsdump::TYPE_ALL));
    // 5 + 928 + 5 + 5 = 943 bytes: eight type 1 elements, then types 2 and 3 as bare headers. With
    // no type 3 element, no type 4 or 5 record follows.
    EXPECT_EQ(5u + 8 * 116 + 5 + 5, e.read().size());
    EXPECT_EQ((Records{{1, 8}, {2, 0}, {3, 0}}), records(e.read(), 116));

    Handle h6 = open("0000:08:00.0");
    ASSERT_TRUE(h6);
    udump::Fsdump d;
    d.init(h6.get());
    EXPECT_EQ(DeviceArvexa6DX, d.get_device_id());
    d.setInputValues(inputs(udump::Fsdump::TYPE_ALL));
    const std::vector<uint8_t>& stream = d.read();
    EXPECT_EQ((Records{{1, 8}, {2, 2}, {3, 1}, {4, 0}, {5, 1}}), records(stream, 128));
    uint32_t index = 0;
    // The type 1 record takes 5 + 8 * 128 = 1029 bytes and the type 2 header 5 more, so the first
    // entry starts at 1034 and the index is read at 1154.
    memcpy(&index, &stream[5 + 8 * 128 + 5 + 120], 4);  // first entry's index at offset 120
    EXPECT_EQ(0x10u, index);
}

TEST(Fsdump, EachDumperKeepsItsOwnResult)
{
    Handle full = open("0000:03:00.0");
    Handle empty = open("0000:30:00.0");
    ASSERT_TRUE(full && empty);
    udump::Fsdump a, b;
    a.init(full.get());
    b.init(empty.get());
    a.setInputValues(inputs(udump::Fsdump::TYPE_ALL));
    b.setInputValues(inputs(udump::Fsdump::TYPE_ALL));
    // ra stays a reference while copy saves its bytes. If the dumpers shared one result buffer,
    // b's read would change what ra shows and the last check would fail.
    const std::vector<uint8_t>& ra = a.read();
    const std::vector<uint8_t> copy = ra;
    const std::vector<uint8_t>& rb = b.read();
    EXPECT_NE(&ra, &rb);
    EXPECT_EQ(copy, ra);
}

TEST(Fsdump, FailuresNameTheirStepAndWalk)
{
    struct Case {
        const char* bdf;
        std::string want;
    };
    const Case cases[] = {
        {"0000:31:00.0", "Failed to get FT List: the flow table list did not end or its cursor did not advance"},
        {"0000:32:00.0", "Failed to get FG: the flow group list did not end or its cursor did not advance"},
        {"0000:33:00.0", "Failed to get fte: the flow table entry list did not end or its cursor did not advance"},
        {"0000:37:00.0",
         "Failed to get Regular STE, make sure driver is loaded: the steering resource list holds "
         "more entries than it can"},
        {"0000:3a:00.0", "Failed to get FG"},
    };
    for (const Case& c : cases) {
        Handle h = open(c.bdf);
        ASSERT_TRUE(h);
        // A new handle and dumper for each case keep one failed read from affecting the next.
        udump::Fsdump d;
        d.init(h.get());
        d.setInputValues(inputs(udump::Fsdump::TYPE_ALL));
        EXPECT_EQ(c.want, errorOf([&] { d.read(); })) << c.bdf;
    }
}

TEST(Fsdump, DocumentModeReadsTheStreamBackAndPrintsTheSame)
{
    Handle h = open("0000:03:00.0");
    ASSERT_TRUE(h);
    udump::Fsdump device;
    device.init(h.get());
    udump::UDumpXml doc;
    device.dumpAll(&doc);
    const std::string deviceListing = listing(device);

    udump::UDumpXml back;
    back.loadFromString(doc.toString(DeviceArvexa4));
    udump::Fsdump fromFile;
    fromFile.init(&back);
    const udump::InputValuesList sets = fromFile.getValidInputs();
    ASSERT_EQ(1u, sets.size());
    fromFile.setInputValues(sets[0]);
    EXPECT_EQ(device.read(), fromFile.read());
    EXPECT_EQ(deviceListing, listing(fromFile));
    // Two empty listings would also compare equal, so a known heading is looked for as well.
    EXPECT_NE(std::string::npos, deviceListing.find("- FTE :gvmi=0x0,table_id=0x1,flow_index=0x0 -"));
    EXPECT_EQ("Write isn't supported in dump mode", errorOf([&] { fromFile.write({}); }));
}
