// The device commands that only tools use, against the emulated firmware: the records
// on the wire (the firmware echoes them, one added to every word), ICM lines and host
// memory with their bounds, the receive-slice packet in 512-byte pieces, contexts, and
// the two commands that never write the mailbox.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cmdif/gcif_device_commands.h"
#include "tests/emulator/emulator_api.h"

namespace {

// These tests open a gateway handle to an emulated adapter by its PCI address, run one gcif
// command on a record or buffer and compare the result with values computed here. The expected
// memory and packet contents come from small pattern functions, so no fixture data is needed.
// Where a call must send nothing, or must not write the mailbox, the test looks at the emulator's
// access counter or trace as well as at the return code. The trace tests first make one command to
// open the interface, then reset the trace, then make the call under test.
struct Closer {
    void operator()(mfile* mf) const { mclose(mf); }
};
using Handle = std::unique_ptr<mfile, Closer>;

const char* kDevice = "0000:24:00.0";        // device commands, echo of the plain records
const char* kFailing = "0000:22:00.0";       // every command answers bad parameter
const char* kSmallMailbox = "0000:25:00.0";  // a 512-byte mailbox

// EXPECT_TRUE records the failure but does not end the test, because the fatal ASSERT macros
// cannot be used in a function that returns a value. So the callers repeat ASSERT_TRUE(h) before
// they use the handle.
Handle gateway(const char* bdf)
{
    Handle h(mopen((std::string("pciconf-") + bdf).c_str()));
    EXPECT_TRUE(h) << bdf;
    return h;
}

// The counter is a running total for the adapter, so callers take it before and after a call and
// compare the two.
u_int64_t gateway_accesses(const char* bdf)
{
    vantrel_emulator_stats s{};
    vantrel_emulator_api()->trace_stats(bdf, &s);
    return s.gateway_accesses;
}

// What the emulated firmware's memories hold where nothing was written.
u_int32_t icm_word(u_int64_t addr)
{
    // Only the low 32 bits of the address count. Address 0x1000 gives 0x1c3c4c7c, and neighbouring
    // words differ, so a line put in the wrong place shows.
    return u_int32_t(addr) ^ 0x1c3c5c7cu;
}
// The flag picks a second pattern, so a reply also tells which of the two host memories was read:
// address 0x104 gives 0xf0f0f1f4 with full set and 0x0f0f0e0b without.
u_int32_t host_word(u_int64_t addr, bool full)
{
    return u_int32_t(addr) ^ (full ? 0xf0f0f0f0u : 0x0f0f0f0fu);
}
// The sum is cut to a byte: slice 2 starts at 14 and comes round to 0 at byte 242.
u_int8_t packet_byte(unsigned slice, unsigned at)
{
    return u_int8_t(slice * 7 + at);
}

// The casts come before the shifts because a byte of 0x80 or more, promoted to a signed int, would
// not fit after a shift by 24.
u_int32_t be_word(const u_int8_t* p)
{
    return (u_int32_t(p[0]) << 24) | (u_int32_t(p[1]) << 16) | (u_int32_t(p[2]) << 8) | p[3];
}

// One plain record: a field set before, read after, and the operation between.
struct PlainCase {
    const char* name;
    // Returns the command's own status; got receives the field as it stands after the call,
    // whether or not the call succeeded.
    std::function<int(mfile*, u_int32_t set, u_int32_t* got)> run;
};

// Rec is deduced from both the command and the field pointer, so a case that pairs a command with
// another record's field does not compile.
template <typename Rec, typename Field>
PlainCase plain(const char* name, int (*op)(mfile*, Rec*), Field Rec::*field)
{
    // Both pointers are captured by value, since the parameters are gone by the time the case
    // runs.
    return {name, [op, field](mfile* mf, u_int32_t set, u_int32_t* got) {
                Rec rec = {};
                rec.*field = static_cast<Field>(set);
                const int rc = op(mf, &rec);
                *got = static_cast<u_int32_t>(rec.*field);
                return rc;
            }};
}

}  // namespace

// Each field sits at the low end of its word, so the echo shows as the value plus one;
// an opcode the firmware does not echo would answer invalid opcode (1).
TEST(GcifDeviceCommands, PlainRecordsGoOutAndComeBack)
{
    Handle h = gateway(kDevice);
    ASSERT_TRUE(h);
    const PlainCase cases[] = {
        plain("phy_uc_get_array_prop_px", gcif_phy_uc_get_array_prop_px,
              &arvexa5_icmd_phy_uc_get_array_prop_px::array_size),
        plain("phy_uc_get_array_prop_px_arvexa6", gcif_phy_uc_get_array_prop_px_arvexa6,
              &arvexa6_icmd_phy_uc_get_array_prop_px::local_port),
        plain("gearbox_mdio_test", gcif_gearbox_mdio_test, &lumora_icmd_mdio_test::data),
        plain("qp_get_pi_ci", gcif_qp_get_pi_ci, &arvexa4_icmd_get_pi_ci::rq_pi),
        plain("thermal_prot_en", gcif_thermal_prot_en, &halvik_icmd_thermal_prot_en::enable),
        plain("set_port_sniffer", gcif_set_port_sniffer, &tolmera_icmd_set_port_sniffer::gvmi),
        plain("read_icm_res_prop", gcif_read_icm_res_prop, &tolmera_icmd_get_icm_res_prop::num_entries),
        plain("read_icm_dummy_address", gcif_read_icm_dummy_address, &tolmera_icmd_read_icm_dummy_addr::size),
        plain("read_wq_buffer", gcif_read_wq_buffer, &tolmera_icmd_read_sx_wq_buffer::offset),
        plain("read_rx_slice_desc", gcif_read_rx_slice_desc, &tolmera_icmd_read_g_rse_slice_desc::slice),
        plain("read_q_entry", gcif_read_q_entry, &tolmera_icmd_read_q_entry::entry_index),
    };
    for (const PlainCase& c : cases) {
        u_int32_t got = 0;
        EXPECT_EQ(0, c.run(h.get(), 0, &got)) << c.name;
        // The field went out as 0 in a zeroed record, so a 1 can only have come from the reply.
        EXPECT_EQ(1u, got) << c.name;
    }
    EXPECT_EQ(0, gcif_set_toolpf_tracer(h.get(), 0x123456789abcdef0ull));

    tolmera_icmd_get_link_leds leds = {};
    ASSERT_EQ(0, gcif_get_link_leds(h.get(), 3, &leds));
    EXPECT_EQ(3, leds.port_number);
    EXPECT_EQ(0x33, leds.led_state);
}

TEST(GcifDeviceCommands, MailboxFailureKeepsTheRecordAndConvertsTheStatus)
{
    Handle h = gateway(kFailing);
    ASSERT_TRUE(h);
    tolmera_icmd_read_q_entry q = {};
    // A nonzero value, so that a record cleared or overwritten on failure would be noticed.
    q.entry_index = 77;
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM, gcif_read_q_entry(h.get(), &q));
    EXPECT_EQ(77u, q.entry_index);
    u_int8_t data[256] = {};
    // Address 0 and length 128 are whole 64-byte lines, so the call passes the local alignment
    // check and the error is the device's.
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM, gcif_read_icm(h.get(), 0, 128, data));
    u_int32_t packet_size = 0;
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM, gcif_read_rx_slice_packet(h.get(), 1, &packet_size, data));
}

TEST(GcifDeviceCommands, IcmLinesAlignedAndInOrder)
{
    Handle h = gateway(kDevice);
    ASSERT_TRUE(h);
    // Room for three 64-byte lines. The 0xee filling shows below that the refused and the empty
    // reads left the buffer alone.
    std::vector<u_int8_t> data(192, 0xee);
    const u_int64_t before = gateway_accesses(kDevice);
    // Length and address must both be multiples of 64: here the length is one byte over, in the
    // next call the address is 4 bytes off. A length of zero is accepted and does nothing.
    EXPECT_EQ(GCIF_BAD_PARAM, gcif_read_icm(h.get(), 0x40, 0x41, data.data()));
    EXPECT_EQ(GCIF_BAD_PARAM, gcif_read_icm(h.get(), 0x44, 0x40, data.data()));
    EXPECT_EQ(0, gcif_read_icm(h.get(), 0x40, 0, data.data()));
    EXPECT_EQ(before, gateway_accesses(kDevice));  // nothing sent
    EXPECT_EQ(0xee, data[0]);

    tolmera_icmd_access_icm_line line = {};
    // The second of the three lines read back from 0x1000, so the lines on either side show that
    // the write touched only its own.
    line.addr = 0x1040;
    for (u_int32_t i = 0; i < 16; ++i)
        line.data[i] = 0xa0000000u + i;
    ASSERT_EQ(0, gcif_access_icm_line(h.get(), &line));  // rw_ 0: written
    ASSERT_EQ(0, gcif_read_icm(h.get(), 0x1000, 192, data.data()));
    for (u_int32_t k = 0; k < 48; ++k) {
        u_int32_t word;
        memcpy(&word, &data[4 * k], 4);  // the lines' words as unpacked
        const u_int64_t addr = 0x1000 + 4 * k;
        // Words 16 to 31 are the written line: k = 16 is address 0x1040 and holds 0xa0000000. Word
        // 15, at 0x103c, still holds the pattern, 0x1c3c4c40.
        const u_int32_t want = k >= 16 && k < 32 ? 0xa0000000u + (k - 16) : icm_word(addr);
        EXPECT_EQ(want, word) << k;
    }
}

TEST(GcifDeviceCommands, HostMemoryBounds)
{
    Handle h = gateway(kDevice);
    ASSERT_TRUE(h);
    // One word more than the 64 that a single command accepts. Each of the four entry points below
    // must refuse it before any gateway access.
    std::vector<u_int32_t> words(65);
    for (u_int32_t i = 0; i < words.size(); ++i)
        words[i] = 0x5000u + i;
    const u_int64_t before = gateway_accesses(kDevice);
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM,
              gcif_write_host_mem(h.get(), 1, 0x9000, 0, 65, ACCESS_HOST_MEM_VA, 2, words.data()));
    std::vector<u_int8_t> bytes(4 * 65);
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM,
              gcif_read_host_mem_adv(h.get(), 1, 0x9000, 0, 65, ACCESS_HOST_MEM_VA, 2, bytes.data()));
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM, gcif_read_host_mem(h.get(), 1, 0x9000, 65, 2, bytes.data()));
    arvexa5_icmd_access_host_mem rec = {};
    rec.num_dwords = 65;
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM,
              gcif_access_host_mem(h.get(), &rec, bytes.data(), ACCESS_HOST_MEM_READ, ACCESS_HOST_MEM_MTT));
    EXPECT_EQ(before, gateway_accesses(kDevice));

    ASSERT_EQ(0, gcif_write_host_mem(h.get(), 1, 0x9000, 0, 64, ACCESS_HOST_MEM_VA, 2, words.data()));
    EXPECT_EQ(0x5000u, words[0]);  // the reply's words, still as words
    EXPECT_EQ(0x503fu, words[63]);
    // Starts two words before the written block: bytes 0 to 7 come from 0x8ff8 and 0x8ffc and hold
    // the pattern, bytes 8 to 15 come from 0x9000 and 0x9004 and hold the first two written words.
    ASSERT_EQ(0, gcif_read_host_mem(h.get(), 1, 0x8ff8, 4, 2, bytes.data()));
    EXPECT_EQ(host_word(0x8ff8, false), be_word(&bytes[0]));  // wire order
    EXPECT_EQ(0x5000u, be_word(&bytes[8]));
    EXPECT_EQ(0x5001u, be_word(&bytes[12]));
    // Clears the refused count of 65 along with whatever else the earlier call may have left.
    rec = {};
    rec.num_dwords = 2;
    rec.addr = 0x100;
    ASSERT_EQ(0, gcif_access_host_mem_full(h.get(), &rec, bytes.data(), ACCESS_HOST_MEM_READ, ACCESS_HOST_MEM_MTT));
    EXPECT_EQ(host_word(0x104, true), be_word(&bytes[4]));
}

TEST(GcifDeviceCommands, RxSlicePacketIn512BytePieces)
{
    Handle h = gateway(kDevice);
    ASSERT_TRUE(h);
    // The 1300 bytes arrive as 512 + 512 + 276, and the last piece is stored whole, so the buffer
    // must hold the size rounded up to 1536.
    std::vector<u_int8_t> data(1536, 0xee);
    u_int32_t packet_size = 0;
    ASSERT_EQ(0, gcif_read_rx_slice_packet(h.get(), 2, &packet_size, data.data()));
    EXPECT_EQ(1300u, packet_size);
    for (unsigned k = 0; k < 1536 / 4; ++k) {
        u_int32_t word;
        memcpy(&word, &data[4 * k], 4);  // the record's data words as unpacked
        u_int8_t want[4];
        // Bytes past the packet's end must be zero, not the 0xee filling. 1300 is a multiple of 4,
        // so word 325 is the first all-zero one and no word is mixed.
        for (unsigned b = 0; b < 4; ++b)
            want[b] = 4 * k + b < 1300 ? packet_byte(2, 4 * k + b) : 0;
        ASSERT_EQ(be_word(want), word) << k;
    }
}

TEST(GcifDeviceCommands, ContextsCopyTheirBytes)
{
    Handle h = gateway(kDevice);
    ASSERT_TRUE(h);
    std::vector<u_int8_t> ctx(97, 0);
    EXPECT_EQ(GCIF_STATUS_BAD_PARAM, gcif_read_context(h.get(), GCIF_CTYPE_CQ, 1, 0x40, 97, ctx.data()));
    ASSERT_EQ(0, gcif_read_context(h.get(), GCIF_CTYPE_CQ, 1, 0x40, 96, ctx.data()));
    EXPECT_EQ(0x80u, ctx[0]);                   // rw_ 1 in the image's first bit
    EXPECT_EQ(12u, be_word(&ctx[0]) & 0xffff);  // the context type
    // From byte 16 on, each word checked holds the 0x40 passed in plus its own byte offset, which
    // makes the last one, at byte 92, 0x9c.
    EXPECT_EQ(0x40u + 16, be_word(&ctx[16]));
    EXPECT_EQ(0x40u + 92, be_word(&ctx[92]));
    std::vector<u_int8_t> out(32, 0x3c);
    ASSERT_EQ(0, gcif_write_context(h.get(), GCIF_CTYPE_MKEY, 1, 5, 32, out.data()));
    // The caller's bytes must come through a write unchanged.
    EXPECT_EQ(std::vector<u_int8_t>(32, 0x3c), out);

    arvexa4_icmd_access_icm_ctx icm = {};
    icm.rw_ = 1;
    icm.ctx_num = 0x1234;
    ASSERT_EQ(0, gcif_access_icm_ctx(h.get(), &icm));
    EXPECT_EQ(0x1234u, icm.ctx.toc_size);  // the table-of-contents decode of the image stands
}

TEST(GcifDeviceCommands, BootStageAndHeartbeatsNeverWriteTheMailbox)
{
    Handle h = gateway(kDevice);
    ASSERT_TRUE(h);
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    tolmera_icmd_get_boot_stage stage = {};
    ASSERT_EQ(0, gcif_get_boot_stage(h.get(), &stage));  // the interface opens outside the trace
    emu->trace_reset(kDevice);
    ASSERT_EQ(0, gcif_get_boot_stage(h.get(), &stage));
    EXPECT_EQ(5, stage.boot_stage);
    tolmera_icmd_get_irisc_heart_beat beats = {};
    ASSERT_EQ(0, gcif_get_irisc_heartbeats(h.get(), &beats));
    ASSERT_EQ(0, gcif_get_irisc_heartbeats(h.get(), &beats));
    // Both calls use the same record, and the second reply must replace the first one's value.
    EXPECT_EQ(2u, beats.heart_beat);
    // The first call, with no buffer, only asks for the length; one more byte leaves room for the
    // terminator.
    std::string trace(emu->trace_text(kDevice, nullptr, 0) + 1, '\0');
    emu->trace_text(kDevice, &trace[0], trace.size());
    EXPECT_EQ(std::string::npos, trace.find("gw_write space=3 addr=0x00100000")) << trace;
    // Without this check an empty trace would pass the one above.
    EXPECT_NE(std::string::npos, trace.find("gw_read space=3 addr=0x00100000"));  // the reply is read
}

TEST(GcifDeviceCommands, ImageLargerThanTheMailboxIsRefusedBeforeAnythingIsWritten)
{
    Handle h = gateway(kSmallMailbox);
    ASSERT_TRUE(h);
    tolmera_icmd_read_q_entry q = {};  // a 524-byte image
    q.entry_index = 9;
    const VantrelEmulatorApi* emu = vantrel_emulator_api();
    tolmera_icmd_get_boot_stage stage = {};
    // The status does not matter here; the call is made so that the opening traffic falls before
    // the trace reset.
    gcif_get_boot_stage(h.get(), &stage);  // opens the interface
    emu->trace_reset(kSmallMailbox);
    EXPECT_EQ(GCIF_SIZE_EXCEEDS_LIMIT, gcif_read_q_entry(h.get(), &q));
    EXPECT_EQ(9u, q.entry_index);
    std::string trace(emu->trace_text(kSmallMailbox, nullptr, 0) + 1, '\0');
    emu->trace_text(kSmallMailbox, &trace[0], trace.size());
    // Wider than the search in the boot stage test: no write to space 3 at any address may appear.
    EXPECT_EQ(std::string::npos, trace.find("gw_write space=3")) << trace;
}
