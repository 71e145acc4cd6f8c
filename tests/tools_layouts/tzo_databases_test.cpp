/*
 * Checks that the embedded layout databases unpack to the .tzo source texts they were made from,
 * and that damaged ones give null. The getters hand out C strings that Text frees; the tests
 * compare them with files read by source_text, and some go on to load the text into a Tzo and lay
 * out a named node. For the damage cases seal builds small blobs with the same steps as the build.
 * The last test takes one embedded blob past the library altogether and opens it with command-line
 * tools.
 */
#include "tools_layouts/tzo_databases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools_crypto/tools_aes.h"
#include "tzo_parser/tzo.h"
#include "tools_crypto/tools_aes_key.h"
#include "tests/support/child_wait.h"
#include "xz_utils/xz_utils.h"

// The packed bytes themselves, needed by the last test, which writes them to a file without
// unpacking them.
extern const u_int8_t tzo_db_arvexa4[];
extern const uint32_t tzo_db_arvexa4_size;

namespace {

// The getters' strings must be released with free, so the default delete of unique_ptr would not
// match.
struct FreeText {
    void operator()(char* p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

// Binary mode keeps the bytes as they are. A file that can't be opened gives an empty string and
// no error, so callers have to tell the two apart.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// VANTREL_TZO_DATABASE_DIR must be defined as a string when this is compiled.
std::string source_text(const char* stem)
{
    return read_file(std::string(VANTREL_TZO_DATABASE_DIR) + "/" + stem + ".tzo");
}

struct Database {
    dm_dev_id_t id;
    const char* stem;
};
// An identity missing from this table is not compared with its source, so a newly mapped device
// needs a row here.
const Database kDatabases[] = {
    {DeviceArvexa2, "arvexa2"},
    {DeviceKelvane, "kelvane"},
    {DeviceArvexa3, "arvexa3"},
    {DeviceTolmera, "tolmera"},
    {DeviceArvexa3Pro, "arvexa3pro"},
    {DeviceHalvik, "halvik"},
    {DeviceLumora, "lumora"},
    {DeviceZephal, "zephal"},
    {DeviceArvexa4, "arvexa4"},
    {DeviceArvexa4LX, "arvexa4lx"},
    {DeviceArvexa5, "arvexa5"},
    {DeviceArvexa6, "arvexa6"},
    {DeviceOrrinth, "orrinth"},
    {DeviceOrrinth2, "orrinth2"},
    {DeviceHalvik2, "halvik2"},
    {DeviceCableQSFP, "cable_qsfp"},
    {DeviceCableQSFPaging, "cable_qsfp_paging"},
    {DeviceCableSFP, "cable_sfp"},
    {DeviceCableSFP51, "cable_sfp51"},
    {DeviceCableSFP51Paging, "cable_sfp51paging"},
    {DeviceLumora2, "lumora2"},
    {DeviceArvexa6DX, "arvexa6dx"},
    {DeviceArvexa6LX, "arvexa6lx"},
    {DeviceLumora3, "lumora3"},
};

TEST(TzoDatabases, EveryMappedIdentityUnpacksToItsSourceText)
{
    for (const Database& db : kDatabases) {
        SCOPED_TRACE(db.stem);
        Text text(get_tzo_str_by_dev_id(db.id));
        ASSERT_TRUE(text);
        const std::string expected = source_text(db.stem);
        // Catches a missing source file, which would otherwise look like a wrong database.
        ASSERT_FALSE(expected.empty());
        // The string is built up to the first NUL, so a text cut short by a stray zero byte fails
        // too.
        EXPECT_EQ(expected, std::string(text.get()));
    }
}

// Loaded as the device dump loads it, the database of every device the PHY
// microcontroller dumper serves (the seven accepted adapters first) lays out the
// data section: whole 16-byte lines of four 20-bit words.
TEST(TzoDatabases, PhyMicrocontrollerDevicesLayOutTheDataSection)
{
    const struct {
        dm_dev_id_t id;
        u32 lines;
    } adapters[] = {{DeviceArvexa4, 24}, {DeviceArvexa4LX, 24}, {DeviceArvexa5, 32},   {DeviceArvexa6, 40},
                    {DeviceOrrinth, 28}, {DeviceArvexa6DX, 40}, {DeviceArvexa6LX, 40}, {DeviceHalvik, 16},
                    {DeviceLumora, 16},  {DeviceZephal, 16},    {DeviceOrrinth2, 28},  {DeviceHalvik2, 16},
                    {DeviceLumora2, 16}, {DeviceLumora3, 16}};
    for (const auto& a : adapters) {
        SCOPED_TRACE(dm_dev_type2str(a.id));
        Text text(get_tzo_str_by_dev_id(a.id));
        ASSERT_TRUE(text);
        Tzo tzo;
        ASSERT_TRUE(tzo.loadFromString(text.get(), false, nullptr, false, false)) << tzo.getLastError();
        std::unique_ptr<TzoInstance> node(tzo.createLayout("phy_uc_data_ports", false, nullptr, -1, false, false));
        ASSERT_TRUE(node) << tzo.getLastError();
        // Sizes are in bits: 24 lines of 128 bits make 3072.
        EXPECT_EQ(a.lines * 128, node->size);
        TzoInstance* last = node->getChildByPath("line[" + std::to_string(a.lines - 1) + "].bits_60_79", true);
        ASSERT_NE(nullptr, last);
        // Each 20-bit word has a 32-bit slot of its own, so the fourth starts 96 bits into its
        // line. For 24 lines that is 3072 - 128 + 96 = 3040, counted from the node's own start.
        EXPECT_EQ(a.lines * 128 - 128 + 96, last->offset - node->offset);
        EXPECT_EQ(20u, last->size);
    }
}

// The FSM debug dumper places these three fields in its request word.
TEST(TzoDatabases, KelvaneLaysOutTheFsmDebugRequestFields)
{
    Text text(get_tzo_str_by_dev_id(DeviceKelvane));
    ASSERT_TRUE(text);
    Tzo tzo;
    ASSERT_TRUE(tzo.loadFromString(text.get(), false, nullptr, false, false)) << tzo.getLastError();
    std::unique_ptr<TzoInstance> node(tzo.createLayout("phy_fsm_debug", false, nullptr, -1, false, false));
    ASSERT_TRUE(node) << tzo.getLastError();
    // The node is 0x400 bytes long, which is 8192 bits.
    EXPECT_EQ(0x400u * 8, node->size);
    const struct {
        const char* name;
        u32 start_bit, size;
    } fields[] = {{"local_port", 0, 8}, {"snapshot_mode", 30, 1}, {"enable", 31, 1}};
    for (const auto& f : fields) {
        TzoInstance* field = node->getChildByPath(f.name, true);
        ASSERT_NE(nullptr, field) << f.name;
        EXPECT_EQ(f.start_bit, field->startBit()) << f.name;
        EXPECT_EQ(f.size, field->size) << f.name;
    }
}

// The databases of other tools have no device identity; each getter gives its own text,
// which loads and lays out its first record.
TEST(TzoDatabases, ToolDatabasesUnpackToTheirSourceTexts)
{
    // node names a record that must exist in that database, so renaming it in the source means
    // changing it here as well.
    const struct {
        char* (*getter)();
        const char* stem;
        const char* node;
    } tools[] = {{get_tzo_switch_register_access_table_str, "switch_register_access_table", "icsr_ext"},
                 {get_tzo_hca_register_access_table_str, "hca_register_access_table", "mgir"},
                 {get_tzo_vrqareg_access_regs_ext_str, "vrqareg_access_regs_ext", "mfmc_ext"},
                 {get_tzo_vrqareg_access_regs_str, "vrqareg_access_regs", "mfba"},
                 {get_tzo_kwez_str, "kwez", "trace_entry"},
                 {get_tzo_tlmofw_str, "tlmofw", "register_mfai"},
                 {get_tzo_tools_open_str, "tools_open", "mfpa"},
                 {get_tzo_tools_str, "tools", "mjtag"},
                 {get_tzo_fpga_dralle_str, "fpga_dralle", "fpga_ctrl"}};
    for (const auto& t : tools) {
        SCOPED_TRACE(t.stem);
        Text text(t.getter());
        ASSERT_TRUE(text);
        EXPECT_EQ(source_text(t.stem), std::string(text.get()));
        Tzo tzo;
        ASSERT_TRUE(tzo.loadFromString(text.get(), false, nullptr, true, false)) << tzo.getLastError();
        std::unique_ptr<TzoInstance> node(tzo.createLayout(t.node, false, nullptr, -1, false, false));
        // The node isn't used afterwards, so a failure here lets the remaining databases be
        // checked, unlike the ASSERT lines above, which end the test.
        EXPECT_TRUE(node) << tzo.getLastError();
    }
}

TEST(TzoDatabases, IdentitiesWithoutADatabaseGiveNull)
{
    // The numbers need not be enumerators, hence the cast. They cover a negative value, zero and
    // one far too large.
    for (int id : {-1, 0, 6, 8, 9, 23, 25, 26, 32, 37, 41, 1000}) {
        EXPECT_EQ(nullptr, get_tzo_str_by_dev_id(static_cast<dm_dev_id_t>(id))) << id;
    }
}

// Packs bytes the way the build does: xz (when asked), then AES-256-CBC.
std::vector<u_int8_t> seal(const std::string& plain, bool compress)
{
    std::vector<u_int8_t> data(plain.begin(), plain.end());
    if (compress) {
        // The first call has no output buffer and only asks for the size; the second does the
        // work. Both need the same level and input, or the size would not fit.
        const int32_t n = xz_compress(6, data.data(), (u_int32_t)data.size(), nullptr, 0);
        std::vector<u_int8_t> xz((size_t)n);
        xz_compress(6, data.data(), (u_int32_t)data.size(), xz.data(), (u_int32_t)n);
        data = xz;
    }
    tools_aes_ctxt_t ctx;
    // With null here the context must end up with the key and vector that get_tzo_str unpacks
    // with. The intact blob in the next test depends on it.
    tools_aes_init(&ctx, nullptr);
    int len = 0;
    u_int8_t* c = tools_aes_encrypt(&ctx, data.data(), (int)data.size(), &len);
    // len is the padded length, a multiple of 16 and larger than the input. The buffer belongs to
    // the caller and is freed after the copy.
    std::vector<u_int8_t> out(c, c + len);
    free(c);
    return out;
}

TEST(TzoDatabases, DamagedDatabasesGiveNull)
{
    // The intact blob is opened first, so the nulls further down can be put down to the damage.
    const std::vector<u_int8_t> good = seal("<NodesDefinition/>", true);
    Text ok(get_tzo_str(good.data(), (uint32_t)good.size()));
    ASSERT_TRUE(ok);
    EXPECT_STREQ("<NodesDefinition/>", ok.get());

    std::vector<u_int8_t> flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    // This one decrypts properly and fails only at the xz step, while empty_xz passes both steps
    // and is refused for having no content.
    const std::vector<u_int8_t> not_xz = seal("plain text, never compressed", false);
    const std::vector<u_int8_t> empty_xz = seal("", true);
    // The size is kept apart from the vector so that a case can state a wrong length. 0x80000000
    // is one more than an int holds and must be refused before any data is read, since the vector
    // is far shorter.
    struct Case {
        const char* what;
        const std::vector<u_int8_t>* data;
        uint32_t size;
    };
    const Case cases[] = {
        {"flipped byte", &flipped, (uint32_t)flipped.size()},
        {"not xz data", &not_xz, (uint32_t)not_xz.size()},
        {"xz of nothing", &empty_xz, (uint32_t)empty_xz.size()},
        {"length not a block multiple", &good, (uint32_t)good.size() - 1},
        {"zero length", &good, 0},
        {"length beyond int", &good, 0x80000000u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nullptr, get_tzo_str(c.data->data(), c.size)) << c.what;
    }
    // 16 is a valid block length, so only the null pointer can be the reason here.
    EXPECT_EQ(nullptr, get_tzo_str(nullptr, 16));
}

// A shell command line run to its end; its waitpid status.
int shell(const std::string& command)
{
    vantrel_test::Program sh;
    sh.argv = {"/bin/sh", "-c", command};
    sh.ownGroup = true;  // the programs of a pipeline go with it
    // This is the raw status, not the exit code: an exit code of 1 reads as 256. Callers therefore
    // only compare it with 0.
    return vantrel_test::runProgram(sh).end.status;
}

// The packed form is plain AES-256-CBC with PKCS#7 over an xz stream: the standard
// command-line tools read it back with the built-in key and vector.
TEST(TzoDatabases, BlobDecryptsAndDecompressesWithTheCommandLineTools)
{
    if (shell("command -v openssl >/dev/null 2>&1 && command -v xz >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "openssl or xz not installed";
    }
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char dir_template[] = "/tmp/vantrel_blob_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir_template));
    const std::string dir = dir_template;
    {
        // The inner block closes the stream, so the file is complete before the shell reads it.
        std::ofstream blob(dir + "/arvexa4.bin", std::ios::binary);
        blob.write(reinterpret_cast<const char*>(tzo_db_arvexa4), tzo_db_arvexa4_size);
    }
    auto hex = [](const unsigned char* p, size_t n) {
        std::string s;
        char b[3];
        for (size_t i = 0; i < n; ++i) {
            // Two digits per byte, leading zero included: 0x0a must give "0a", or all digits after
            // it would shift. The third char of b holds the terminator.
            snprintf(b, sizeof b, "%02x", p[i]);
            s += b;
        }
        return s;
    };
    const std::string cmd = "openssl enc -d -aes-256-cbc -K " +
                            hex(tools_aes_builtin_key, sizeof tools_aes_builtin_key) + " -iv " +
                            hex(tools_aes_builtin_iv, sizeof tools_aes_builtin_iv) + " -in " + dir +
                            "/arvexa4.bin | xz -dc > " + dir + "/arvexa4.tzo";
    // A pipeline's status is that of its last command, xz. A failure of openssl shows only through
    // what xz makes of its input, or in the text comparison.
    const int rc = shell(cmd);
    const std::string text = read_file(dir + "/arvexa4.tzo");
    std::error_code ec;
    // The directory goes before the checks, so a failed ASSERT leaves nothing behind. The text has
    // to be read by then, and the error code form doesn't throw.
    std::filesystem::remove_all(dir, ec);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(source_text("arvexa4"), text);
}

}  // namespace
