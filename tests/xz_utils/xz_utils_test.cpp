/*
 * Runs generated text through the xz wrapper's compression and decompression and checks the sizes,
 * bytes and error codes that come back. The size of a result can be asked for with a null output
 * buffer, after which the same call fills a buffer of that size; negative results are errors.
 * text_bytes supplies repeatable input and compress its packed form, which the tests decode whole,
 * join with another stream, cut or damage.
 */
#include "xz_utils/xz_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u_int8_t>;

// The unsigned generator wraps by definition, so a given n yields the same bytes on each run. It
// flips the lowest bit of a byte pseudo-randomly, which for 100000 bytes leaves roughly 12500
// bytes that cannot be squeezed out, enough to pass 8 KiB.
Bytes text_bytes(size_t n)
{
    // Compressible but not trivial: more than one 8 KiB staging buffer of output.
    Bytes b(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<u_int8_t>("<field name=\"lane\"/>\n"[i % 21] ^ ((x >> 16) & 1));
    }
    return b;
}

Bytes compress(const Bytes& in, bool crc32 = false)
{
    auto fn = crc32 ? xz_compress_crc32 : xz_compress;
    const int32_t size = fn(6, in.data(), (u_int32_t)in.size(), nullptr, 0);
    EXPECT_GT(size, 0) << xz_get_error(size);
    // EXPECT_GT does not stop the function, so a negative error code becomes 0 here instead of a
    // huge size.
    Bytes out((size_t)(size > 0 ? size : 0));
    EXPECT_EQ(size, fn(6, in.data(), (u_int32_t)in.size(), out.data(), (u_int32_t)out.size()));
    return out;
}

TEST(XzUtils, SizeQueryGivesTheExactSizeThatADecompressionFills)
{
    // 8192 and 8193 lie on either side of the staging buffer's limit, and 1 is the smallest input
    // that gives output.
    for (size_t n : {1u, 100u, 8192u, 8193u, 100000u}) {
        for (bool crc32 : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (crc32 ? " crc32" : " crc64"));
            const Bytes plain = text_bytes(n);
            const Bytes packed = compress(plain, crc32);
            const int32_t size = xz_decompress(packed.data(), (u_int32_t)packed.size(), nullptr, 0);
            ASSERT_EQ((int32_t)n, size);
            Bytes out(n);
            ASSERT_EQ(size, xz_decompress(packed.data(), (u_int32_t)packed.size(), out.data(), (u_int32_t)n));
            EXPECT_EQ(plain, out);
        }
    }
}

TEST(XzUtils, OutputOneByteTooSmallIsRefused)
{
    for (size_t n : {10u, 8192u, 20000u}) {
        SCOPED_TRACE(n);
        const Bytes packed = compress(text_bytes(n));
        Bytes out(n - 1);
        EXPECT_EQ(XZ_ERR_MEM_EXCEEDED,
                  xz_decompress(packed.data(), (u_int32_t)packed.size(), out.data(), (u_int32_t)out.size()));
        // One byte cannot hold even the 12-byte xz stream header, and the encoder reports this
        // with the same code as the decoder.
        Bytes small(1);
        EXPECT_EQ(XZ_ERR_MEM_EXCEEDED, xz_compress(6, text_bytes(n).data(), (u_int32_t)n, small.data(), 1));
    }
}

TEST(XzUtils, ConcatenatedStreamsDecompressIntoTheirConcatenation)
{
    const Bytes a = text_bytes(3000), b = text_bytes(50);
    Bytes packed = compress(a);
    const Bytes second = compress(b, true);
    packed.insert(packed.end(), second.begin(), second.end());
    Bytes out(a.size() + b.size());
    ASSERT_EQ((int32_t)out.size(),
              xz_decompress(packed.data(), (u_int32_t)packed.size(), out.data(), (u_int32_t)out.size()));
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(expected, out);
}

TEST(XzUtils, RecordedSizeIsWhatTheDecodeFillsAcrossStreamsAndPadding)
{
    const Bytes a = text_bytes(100000), b = text_bytes(50);
    Bytes packed = compress(a);
    EXPECT_EQ((int64_t)a.size(), xz_recorded_size(packed.data(), (u_int32_t)packed.size()));
    // The xz format requires padding in multiples of four zero bytes, which 8 satisfies.
    packed.insert(packed.end(), 8, 0);  // stream padding
    const Bytes second = compress(b, true);
    packed.insert(packed.end(), second.begin(), second.end());
    EXPECT_EQ((int64_t)(a.size() + b.size()), xz_recorded_size(packed.data(), (u_int32_t)packed.size()));
    EXPECT_EQ((int32_t)(a.size() + b.size()), xz_decompress(packed.data(), (u_int32_t)packed.size(), nullptr, 0));

    // Cutting 5 bytes breaks the 12-byte footer of the last stream, and padding alone holds no
    // stream to size.
    Bytes truncated(packed.begin(), packed.end() - 5);
    Bytes garbage(64, 0x42);
    Bytes padding(8, 0);
    for (const Bytes* in : {&truncated, &garbage, &padding})
        EXPECT_LT(xz_recorded_size(in->data(), (u_int32_t)in->size()), 0);
    EXPECT_LT(xz_recorded_size(nullptr, 0), 0);
}

TEST(XzUtils, StreamOfAnEmptyInputGivesNoOutputError)
{
    const Bytes empty;
    const int32_t size = xz_compress(6, empty.data(), 0, nullptr, 0);
    ASSERT_GT(size, 0);
    Bytes packed((size_t)size);
    ASSERT_EQ(size, xz_compress(6, empty.data(), 0, packed.data(), (u_int32_t)size));
    // The stream is valid, yet decoding it returns an error code and not a length of 0.
    EXPECT_EQ(XZ_ERR_ENCODE_FAULT, xz_decompress(packed.data(), (u_int32_t)packed.size(), nullptr, 0));
}

TEST(XzUtils, DamagedInputIsAnErrorNotACrash)
{
    const Bytes packed = compress(text_bytes(5000));
    Bytes corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0xff;
    Bytes bad_check = packed;
    bad_check[bad_check.size() - 20] ^= 0x01;  // inside the index or the check
    Bytes garbage(64, 0x42);
    Bytes truncated(packed.begin(), packed.begin() + (long)packed.size() / 2);
    Bytes out(5000);
    for (Bytes* in : {&corrupt, &bad_check, &garbage, &truncated}) {
        const int32_t rc = xz_decompress(in->data(), (u_int32_t)in->size(), out.data(), (u_int32_t)out.size());
        EXPECT_LT(rc, 0);
        EXPECT_LT(xz_decompress(in->data(), (u_int32_t)in->size(), nullptr, 0), 0);
    }
    // 5000 bytes would hold the whole output, yet damage in the middle comes back as
    // XZ_ERR_MEM_EXCEEDED, so that code alone does not prove that the buffer was too short.
    EXPECT_EQ(XZ_ERR_MEM_EXCEEDED, xz_decompress(corrupt.data(), (u_int32_t)corrupt.size(), out.data(), 5000));
    EXPECT_EQ(XZ_ERR_UNKNOWN, xz_decompress(garbage.data(), (u_int32_t)garbage.size(), out.data(), 5000));
    EXPECT_LT(xz_decompress(nullptr, 0, nullptr, 0), 0);
}

TEST(XzUtils, UnsupportedPresetIsReported)
{
    const Bytes in = text_bytes(10);
    // Presets run from 0 to 9, so 10 is the first one refused.
    EXPECT_EQ(XZ_ERR_PRESET_NO_SUPP, xz_compress(10, in.data(), 10, nullptr, 0));
}

TEST(XzUtils, ErrorNames)
{
    // 0 and -7 sit just outside the named codes -1 to -6. Since -1 has the same text as an unknown
    // code, the two cannot be told apart by name.
    const struct {
        int32_t code;
        const char* name;
    } cases[] = {{-1, "UNKNOWN ERROR"},
                 {-2, "XZ_ERR_MEM_EXCEEDED"},
                 {-3, "XZ_ERR_INTERNAL_MEM"},
                 {-4, "XZ_ERR_PRESET_NO_SUPP"},
                 {-5, "XZ_ERR_INTEGRITY_NOT_SUPP"},
                 {-6, "XZ_ERR_ENCODE_FAULT"},
                 {0, "UNKNOWN ERROR"},
                 {-7, "UNKNOWN ERROR"},
                 {42, "UNKNOWN ERROR"}};
    for (const auto& c : cases)
        EXPECT_STREQ(c.name, xz_get_error(c.code)) << c.code;
}

}  // namespace
