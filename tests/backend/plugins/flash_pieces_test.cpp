// The flash dump's piece loop over a flash of any size: pieces, progress, and
// where it stops after a failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/plugins/kivoDebug/flash_pieces.h"

namespace {

const u_int32_t MiB = 1u << 20;

// A flash whose byte at address a is a * 7 + (a >> 20), and a file in memory.
struct CopyRun {
    std::vector<std::pair<u_int32_t, u_int32_t>> reads;  // address, length
    std::string file;
    std::vector<int> progress;
    int between = 0;
    // Compared with a piece's start address, so only a piece boundary such as 2 * MiB makes a read
    // fail; the default ~0u is no boundary and lets every read pass.
    u_int32_t failReadAt = ~0u;
    size_t failWriteAfter = ~size_t(0);  // bytes the file takes

    flash_pieces::Outcome copy(u_int32_t size)
    {
        std::vector<u_int8_t> buffer(flash_pieces::kPieceBytes);
        flash_pieces::Steps steps;
        steps.read = [this](u_int32_t addr, u_int8_t* piece, u_int32_t len) {
            reads.emplace_back(addr, len);
            for (u_int32_t i = 0; i < len; ++i) {
                // The a >> 20 term makes pieces differ: a * 7 alone repeats every 256 bytes, so a
                // piece written twice or out of order would go unnoticed.
                piece[i] = static_cast<u_int8_t>((addr + i) * 7 + ((addr + i) >> 20));
            }
            return addr != failReadAt;
        };
        steps.write = [this](const u_int8_t* piece, u_int32_t len) {
            // The append is capped at the room left, so the file never outgrows failWriteAfter and
            // this unsigned difference cannot wrap. With a limit of MiB + 10, the second piece
            // finds 10 bytes of room, adds them and fails.
            const size_t room = failWriteAfter - file.size();
            file.append(reinterpret_cast<const char*>(piece), len < room ? len : room);
            return len <= room;
        };
        steps.progress = [this](int p) { progress.push_back(p); };
        steps.between = [this] { ++between; };
        return flash_pieces::copy(size, buffer.data(), steps);
    }
};

// Must keep the same formula as the read step above, or every comparison of the file fails.
std::string image(u_int32_t size)
{
    std::string out(size, '\0');
    for (u_int32_t a = 0; a < size; ++a) {
        out[a] = static_cast<char>(a * 7 + (a >> 20));
    }
    return out;
}

}  // namespace

TEST(FlashPieces, SizesPiecesAndProgress)
{
    struct Case {
        u_int32_t size;
        std::vector<std::pair<u_int32_t, u_int32_t>> reads;
        std::vector<int> progress;
    } cases[] = {
        {0, {}, {}},
        {MiB, {{0, MiB}}, {100}},
        {5 * MiB / 2, {{0, MiB}, {MiB, MiB}, {2 * MiB, MiB / 2}}, {40, 80, 100}},
        {4096, {{0, 4096}}, {100}},
        {16 * MiB, {}, {6, 12, 18, 25, 31, 37, 43, 50, 56, 62, 68, 75, 81, 87, 93, 100}},
    };
    for (const Case& c : cases) {
        CopyRun run;
        EXPECT_EQ(run.copy(c.size), flash_pieces::Outcome::Done);
        // An empty list with a nonzero size, as for 16 MiB, leaves the reads unchecked.
        if (!c.reads.empty() || c.size == 0) {
            EXPECT_EQ(run.reads, c.reads) << c.size;
        }
        EXPECT_EQ(run.progress, c.progress) << c.size;
        EXPECT_EQ(run.file, image(c.size)) << c.size;
        // The step runs between pieces and not after the last: three reads give two calls. The
        // zero case is apart because it would otherwise expect -1.
        EXPECT_EQ(run.between, run.reads.empty() ? 0 : int(run.reads.size()) - 1);
    }
}

TEST(FlashPieces, StopsAtTheFirstFailure)
{
    CopyRun readFails;
    readFails.failReadAt = 2 * MiB;
    EXPECT_EQ(readFails.copy(4 * MiB), flash_pieces::Outcome::ReadFailed);
    EXPECT_EQ(readFails.file, image(2 * MiB));
    EXPECT_EQ(readFails.progress, (std::vector<int>{25, 50}));
    // The failing read is recorded too: two good pieces and the third that failed.
    EXPECT_EQ(readFails.reads.size(), 3u);

    CopyRun writeFails;
    writeFails.failWriteAfter = MiB + 10;
    EXPECT_EQ(writeFails.copy(3 * MiB), flash_pieces::Outcome::WriteFailed);
    EXPECT_EQ(writeFails.file, image(MiB + 10));
    // One piece of three is 33 percent; the piece cut short posts no progress.
    EXPECT_EQ(writeFails.progress, (std::vector<int>{33}));
    EXPECT_EQ(writeFails.reads.size(), 2u);
}
