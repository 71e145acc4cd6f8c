// The tools command-interface wrappers against the emulated tools interface: the
// words each one leaves in the host command register (queue number and source
// packing, the 8-bit lock modifier), and the byte order of the capability query.
#include <gtest/gtest.h>

#include <memory>

#include "cmdif/tools_cmdif_wrappers.h"
#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/tools_cif.h"
#include "tests/emulator/emulator_api.h"

namespace {

struct Closer {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, Closer>;

const char* kTools = "0000:28:00.0";
const char* kCapsTools = "0000:26:00.0";  // device capabilities at mailbox offset 8
const char* kFailingTools = "0000:27:00.0";

u_int32_t hcrWord(unsigned index)
{
    u_int32_t v = 0;
    EXPECT_EQ(0, vantrel_emulator_api()->peek(kTools, 2, TOOLS_HCR_ADDR + 4 * index, &v));
    return v;
}

// The last command's opcode (bits 0-11) and opcode modifier (bits 12-15).
u_int32_t lastOpcode()
{
    return hcrWord(6) & 0xfff;
}
u_int32_t lastOpcodeModifier()
{
    return (hcrWord(6) >> 12) & 0xf;
}

TEST(ToolsCmdifWrappers, CommandWords)
{
    ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulated adapters preloaded";
    Handle h(mopen(kTools));
    ASSERT_TRUE(h);
    // The emulated firmware does not know these commands: it answers bad operation.
    EXPECT_EQ(ME_CMDIF_BAD_OP, tcif_hw_access(h.get(), 0x1122334455667788ull, 0x101));
    EXPECT_EQ(0x60u, lastOpcode());
    EXPECT_EQ(1u, lastOpcodeModifier()) << "0x101 goes as its low 8 bits";
    EXPECT_EQ(0x11223344u, hcrWord(0));
    EXPECT_EQ(0x55667788u, hcrWord(1));
    EXPECT_EQ(0u, hcrWord(2));

    struct Case {
        bool write;
        u_int32_t qpn, source, modifier;
    } cases[] = {
        {false, 5, 2, (2u << 24) + 5},
        {false, 0x12345678, 0, 0x345678},  // the queue number keeps its low 24 bits
        {true, 0xffffffff, 0xab, 0xabffffff},
    };
    for (const Case& c : cases) {
        u_int8_t data[8] = {};
        const int rc = c.write ? tcif_qpc_context_write(h.get(), c.qpn, c.source, data, 0)
                               : tcif_qpc_context_read(h.get(), c.qpn, c.source, data, 0);
        EXPECT_EQ(ME_CMDIF_BAD_OP, rc);
        EXPECT_EQ(c.write ? 0x69u : 0x67u, lastOpcode());
        EXPECT_EQ(c.modifier, hcrWord(2)) << std::hex << c.qpn << " " << c.source;
        EXPECT_EQ(0u, lastOpcodeModifier());
    }
}

// The mailbox holds the capabilities as big-endian words; the query gives them
// in host order, and a failed query converts nothing.
TEST(ToolsCmdifWrappers, DeviceCapabilitiesInHostOrder)
{
    ASSERT_NE(vantrel_emulator_api(), nullptr) << "run with the emulated adapters preloaded";
    Handle h(mopen(kCapsTools));
    ASSERT_TRUE(h);
    u_int64_t caps = 0;
    ASSERT_EQ(ME_OK, tcif_query_dev_cap(h.get(), 8, &caps));
    const u_int32_t* words = reinterpret_cast<const u_int32_t*>(&caps);
    EXPECT_EQ(0x01020304u, words[0]);
    EXPECT_EQ(0x05060708u, words[1]);

    Handle failing(mopen(kFailingTools));
    ASSERT_TRUE(failing);
    u_int64_t untouched = 0x1122334455667788ull;
    EXPECT_NE(ME_OK, tcif_query_dev_cap(failing.get(), 8, &untouched));
    EXPECT_EQ(0x1122334455667788ull, untouched);
}

}  // namespace
