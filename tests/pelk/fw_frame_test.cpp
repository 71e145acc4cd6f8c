// Register-access frame pieces that need no device: status texts, the frame's bit
// helpers, the two TLVs, and the status tables of the command interfaces.
#include <gtest/gtest.h>

#include <string.h>

#include "pelk/pelk_ul/frame_bits.h"
#include "pelk/pelk_ul/merror.h"
#include "pelk/pelk_ul/reg_transport.h"
#include "pelk/pelk_ul/tools_cif.h"

namespace {

// Covers codes with their own text and codes without one. Numbers between table entries, numbers
// past the end and even some named codes, such as ME_ICMD_INIT_FAILED, must give the fallback
// text, never null.
TEST(MErrorText, TableAndGaps)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {ME_OK, "ME_OK"},
        {ME_ERROR, "General error"},
        {ME_SEM_LOCKED, "Semaphore locked"},
        {7, "Unknown error code"},
        {11, "Unknown error code"},
        {ME_REG_ACCESS_SIZE_EXCCEEDS_LIMIT, "Register is too large"},
        {ME_REG_ACCESS_LEN_TOO_SMALL, "The given Register length is too small for the Tlv"},
        {ME_ICMD_NOT_SUPPORTED, "ME_REG_ACCESS_ICMD_NOT_SUPPORTED"},
        {ME_ICMD_INIT_FAILED, "Unknown error code"},
        {ME_CMDIF_BAD_STATUS, "Unknown error code"},
        {0x306, "Unknown TLV"},
        {ME_MAD_METHOD_ATTR_COMB_NOT_SUPP, "Method and attribute combination isn't supported"},
        {ME_LAST, "Unknown error code"},
        {0x7fff, "Unknown error code"},
    };
    for (const auto& c : cases) {
        // The cast lets plain numbers with no enumerator, such as 7 or 0x7fff, reach the lookup.
        EXPECT_STREQ(c.text, m_err2str((MError)c.code)) << std::hex << c.code;
    }
    // Only a part is matched; it spans a line break, which the text must keep.
    EXPECT_NE(nullptr, strstr(m_err2str(ME_GMP_MAD_UNSUPPORTED_OPERATION), "Set() method\nto a register"));
}

TEST(FrameBits, FieldsAndWords)
{
    u_int8_t buf[16];
    // Starting from all ones shows that a push clears the old bits of its own field and leaves its
    // neighbours alone.
    memset(buf, 0xff, sizeof(buf));
    // Bits count from the top of byte 0, so the field covers bits 5 to 15. The first five bits
    // stay set, giving 0xf8, and the value 4 lands in the low byte as 0x04.
    push_to_buff(buf, 5, 11, 4);  // the operation TLV's length field
    EXPECT_EQ(0xf8, buf[0]);
    EXPECT_EQ(0x04, buf[1]);
    EXPECT_EQ(4u, pop_from_buff(buf, 5, 11));
    // Bit 32 is byte 4. The word is stored big-endian, so 0x90 comes first and 0x01 last, whatever
    // the host's order.
    push_to_buff_32(buf, 32, 0x90200101);
    EXPECT_EQ(0x90, buf[4]);
    EXPECT_EQ(0x01, buf[7]);
    EXPECT_EQ(0x90200101u, pop_from_buff_32(buf, 32));
    const u_int64_t tid = 0x1122334455667788ull;
    push_to_buff_64(buf, 64, tid);
    EXPECT_EQ(0, memcmp(buf + 8, &tid, 8));  // raw host order
    EXPECT_EQ(tid, pop_from_buff_64(buf, 64));
    EXPECT_EQ(128u + 8u * 3, calc_array_field_offset(152, 8, 3, 512, 1));
}

TEST(FrameTlvs, OperationAndRegisterTlv)
{
    OperationTlv op = {};
    op.Type = 1;
    op.len = 4;
    op.register_id = 0x9020;
    op.method = 1;
    op.class_ = 1;
    u_int8_t img[20] = {};
    // The returned 16 is the packed size in bytes, four words as op.len says, and the register TLV
    // follows at that offset.
    EXPECT_EQ(16, OperationTlv_pack(&op, img));
    reg_tlv reg = {};
    reg.Type = 3;
    reg.len = (6 + 4) / 4;  // a 6-byte register gives length 2
    EXPECT_EQ(4, reg_tlv_pack(&reg, img + 16));
    // The type takes the top five bits of a TLV's first byte: 1 << 3 is 0x08 and 3 << 3 is 0x18.
    // The lengths 4 and 2 fall in the second byte, and register id 0x9020 goes high byte first.
    const u_int8_t want[20] = {0x08, 0x04, 0x00, 0x00, 0x90, 0x20, 0x01, 0x01, 0,    0,
                               0,    0,    0,    0,    0,    0,    0x18, 0x02, 0x00, 0x00};
    EXPECT_EQ(0, memcmp(img, want, sizeof(want)));

    img[2] = 0x22;  // the device's status in the reply
    OperationTlv back = {};
    OperationTlv_unpack(&back, img);
    EXPECT_EQ(0x22, back.status);
    EXPECT_EQ(0x9020, back.register_id);
    EXPECT_EQ(1, back.method);
    EXPECT_EQ(1, back.class_);
    reg_tlv rback = {};
    reg_tlv_unpack(&rback, img + 16);
    EXPECT_EQ(3, rback.Type);
    EXPECT_EQ(2, rback.len);
}

TEST(ToolsCmdif, StatusTable)
{
    // Status 5 and 0xff have no meaning of their own and become the unknown status, while 9, past
    // that gap, still has its own code.
    const int want[][2] = {{0, ME_OK},
                           {1, ME_CMDIF_BUSY},
                           {2, ME_CMDIF_BAD_OP},
                           {3, ME_CMDIF_UNKN_TLV},
                           {4, ME_CMDIF_BAD_SYS},
                           {5, ME_CMDIF_UNKN_STATUS},
                           {9, ME_CMDIF_RES_STATE},
                           {0xff, ME_CMDIF_UNKN_STATUS}};
    for (const auto& w : want) {
        EXPECT_EQ(w[1], tools_cmdif_translate_status(w[0])) << w[0];
    }
}

TEST(RegTransport, RefusesBadArgumentsBeforeTouchingAnything)
{
    u_int8_t data[8] = {};
    // A value the call would not leave by chance: finding -1 afterwards shows that the refusal
    // came before any status was stored.
    int status = -1;
    EXPECT_EQ(ME_BAD_PARAMS, maccess_reg(nullptr, 0x9020, MACCESS_REG_METHOD_GET, data, 8, 8, 8, &status));
    EXPECT_EQ(-1, status);
    EXPECT_EQ(ME_BAD_PARAMS, tools_cmdif_send_mbox_command_int(nullptr, 0, 0x3b, 0, 0, data, 8, 8, 0, 0));
}

}  // namespace
