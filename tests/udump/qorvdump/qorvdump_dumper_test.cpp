// The CR-space dumpers against the emulated adapter: the data buffer's form,
// reads again over a changed list after the document took the last one's bytes,
// and a failing read.
#include <gtest/gtest.h>

#include "tests/backend/common/temp_dir.h"
#include "tests/udump/udump_error_of.h"

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "udump/qorvdump/qorvdump.h"

using namespace udump;

namespace {

const char* const kBdf = "0000:03:00.0";

struct Device {
    Device() : mf(mopen(kBdf)) {}
    ~Device()
    {
        if (mf)
            mclose(mf);
    }
    mfile* mf;
};

typedef std::vector<std::pair<uint32_t, uint32_t>> Words;

// The adapter's words: a few set, every other one its address XOR 0xa5a5a5a5.
uint32_t valueAt(uint32_t addr)
{
    switch (addr) {
        case 0x100: return 0x11110100;
        case 0x104: return 0x11110104;
        case 0x108: return 0x11110108;
        case 0x10c: return 0x1111010c;
        case 0x2000: return 0x22222000;
        default: return addr ^ 0xa5a5a5a5u;
    }
}

Words wordsOf(std::initializer_list<std::pair<uint32_t, uint32_t>> rows)
{
    Words out;
    for (const auto& row : rows)
        for (uint32_t k = 0; k < row.second; ++k)
            out.emplace_back(row.first + 4 * k, valueAt(row.first + 4 * k));
    return out;
}

std::vector<uint8_t> bigEndian(const Words& words)
{
    std::vector<uint8_t> out;
    for (const auto& w : words)
        for (uint32_t v : {w.first, w.second})
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
}

std::string printed(UDump& d)
{
    FILE* f = tmpfile();
    d.printData(f);
    std::string text(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    EXPECT_EQ(fread(&text[0], 1, text.size(), f), text.size());
    fclose(f);
    return text;
}

std::vector<uint8_t> documentData(const UDumpXml& doc, const std::string& name)
{
    auto inputs = doc.getValidInputs(name);
    EXPECT_EQ(inputs.size(), 1u);
    InputStrings q(inputs.at(0).begin(), inputs.at(0).end());
    return doc.getData(name, q);
}

}  // namespace

// The plain dumper reads basic rows only, the richer one with "full" the extended
// rows too; both lay out each word as address then value, big-endian.
TEST(QorvDumper, ReadsTheListsWordsAddressThenValueBigEndian)
{
    TempDir dir;
    writeFile(dir / "Arvexa4.csv", "0x100,3\n0x2000,1,EXTENDED\n0x300,2\n");
    Device dev;
    ASSERT_NE(dev.mf, nullptr);
    const std::string db = dir.path() + "/";
    struct Case {
        std::unique_ptr<UDump> dumper;
        Words words;
    };
    Case cases[] = {{std::unique_ptr<UDump>(new QorvDump(db)), wordsOf({{0x100, 3}, {0x300, 2}})},
                    {std::unique_ptr<UDump>(new QorvDumpAdv(db)), wordsOf({{0x100, 3}, {0x2000, 1}, {0x300, 2}})}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.dumper->getName());
        c.dumper->init(dev.mf);
        c.dumper->setInputValues(c.dumper->getValidInputs().at(0));
        EXPECT_EQ(c.dumper->read(), bigEndian(c.words));
        std::string lines;
        for (const auto& w : c.words) {
            char line[32];
            snprintf(line, sizeof(line), "0x%08x 0x%08x\n", w.first, w.second);
            lines += line;
        }
        EXPECT_EQ(printed(*c.dumper), lines);
        UDumpXml doc;
        c.dumper->dumpAll(&doc);
        EXPECT_EQ(documentData(doc, c.dumper->getName()), bigEndian(c.words));
    }
}

// Each read takes the list as the file holds it then, shorter, empty or longer,
// and a document keeps the bytes it was given while the dumper reads again.
TEST(QorvDumper, ReadsAgainOverAChangedListAndEveryDocumentKeepsItsOwnBytes)
{
    TempDir dir;
    Device dev;
    QorvDump dumper(dir.path() + "/");
    dumper.init(dev.mf);
    const std::pair<const char*, Words> lists[] = {
        {"0x100,4\n0x4000,300\n", wordsOf({{0x100, 4}, {0x4000, 300}})},
        {"0x108,1\n", wordsOf({{0x108, 1}})},
        {"", {}},
        {"0x100,0\n", {}},
        {"0x8000,256\n0x2000,1\n0x9000,257\n", wordsOf({{0x8000, 256}, {0x2000, 1}, {0x9000, 257}})},
    };
    std::vector<std::unique_ptr<UDumpXml>> docs;
    for (const auto& list : lists) {
        SCOPED_TRACE(list.first);
        writeFile(dir / "Arvexa4.csv", list.first);
        docs.emplace_back(new UDumpXml);
        dumper.dumpAll(docs.back().get());
        EXPECT_EQ(documentData(*docs.back(), "CrSpace"), bigEndian(list.second));
    }
    for (size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(documentData(*docs[i], "CrSpace"), bigEndian(lists[i].second)) << lists[i].first;
    }
}

// A read that fails names the word's row and leaves no half-read words behind;
// the next read of a good list works.
TEST(QorvDumper, AFailingReadIsReportedAndLeavesNoHalfReadWords)
{
    TempDir dir;
    Device dev;
    QorvDump dumper(dir.path() + "/");
    dumper.init(dev.mf);
    dumper.setInputValues(dumper.getValidInputs().at(0));
    writeFile(dir / "Arvexa4.csv", "0x100,2\n0x4ff8,4\n");  // the row covers the failing word at 0x5000
    const std::string error = errorOf([&] { dumper.read(); });
    EXPECT_EQ(error.rfind("Cr read (0x00004ff8) failed: ", 0), 0u) << error;
    EXPECT_EQ(printed(dumper), "");
    UDumpXml doc;
    EXPECT_EQ(errorOf([&] { dumper.dumpAll(&doc); }), error);
    EXPECT_TRUE(doc.getValidInputs("CrSpace").empty());
    writeFile(dir / "Arvexa4.csv", "0x100,2\n");
    EXPECT_EQ(dumper.read(), bigEndian(wordsOf({{0x100, 2}})));
}
