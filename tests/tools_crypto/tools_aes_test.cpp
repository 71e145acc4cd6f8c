/*
 * Checks the tools' AES calls against AES-256-CBC done directly through OpenSSL's EVP interface.
 * evp_cbc neither adds nor strips padding, so a test can compare raw cipher bytes or build a
 * cipher text whose last plain block holds exactly the bytes it wants. The fixture sets up ctx_
 * without a password before each test, which the tests expect to mean the built-in key. A refused
 * call shows as a null result.
 */
#include "tools_crypto/tools_aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tools_crypto/tools_aes_key.h"

namespace {

using Bytes = std::vector<u_int8_t>;

// The buffers the cipher calls return are released with free(); a plain unique_ptr would use
// delete.
struct FreeDeleter {
    void operator()(u_int8_t* p) const { free(p); }
};
using Buffer = std::unique_ptr<u_int8_t, FreeDeleter>;

// Gives 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so lost
// or swapped blocks show up in a comparison.
Bytes pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<u_int8_t>(i * 7 + 3);
    return b;
}

// Independent AES-256-CBC over whole blocks, no padding added or removed.
Bytes evp_cbc(bool encrypt, const unsigned char* key, const Bytes& in)
{
    // With padding off, the input must be a multiple of 16 bytes, or the final call fails. The
    // built-in vector is used whatever the key, so a password context is expected to share it.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, tools_aes_builtin_iv, encrypt ? 1 : 0));
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
    out.resize((size_t)(n + tail));
    return out;
}

class ToolsAes : public ::testing::Test {
protected:
    void SetUp() override { tools_aes_init(&ctx_, nullptr); }
    tools_aes_ctxt_t ctx_;
};

TEST_F(ToolsAes, EncryptPadsToTheNextWholeBlockAndDecryptRestoresThePlainBytes)
{
    // The cipher length is (plain / 16 + 1) * 16: padding is added even to whole blocks, so 16
    // gives 32, and 1000 gives 62 full blocks plus one, 1008.
    const struct {
        int plain, cipher;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1000, 1008}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = pattern((size_t)c.plain);
        int cipher_len = -1;
        Buffer cipher(tools_aes_encrypt(&ctx_, plain.data(), c.plain, &cipher_len));
        ASSERT_TRUE(cipher);
        EXPECT_EQ(c.cipher, cipher_len);

        int plain_len = -1;
        Buffer back(tools_aes_decrypt(&ctx_, cipher.get(), cipher_len, &plain_len));
        ASSERT_TRUE(back);
        ASSERT_EQ(c.plain, plain_len);
        EXPECT_EQ(plain, Bytes(back.get(), back.get() + plain_len));
    }
}

TEST_F(ToolsAes, CipherIsStandardCbcWithPkcs7PaddingUnderTheBuiltInKeyAndVector)
{
    const Bytes plain = pattern(37);
    int cipher_len = 0;
    Buffer cipher(tools_aes_encrypt(&ctx_, plain.data(), (int)plain.size(), &cipher_len));
    ASSERT_TRUE(cipher);

    Bytes padded = plain;
    // 37 bytes need 11 more to reach 48, and PKCS#7 fills them with the count itself.
    padded.insert(padded.end(), 11, 11);
    EXPECT_EQ(evp_cbc(true, tools_aes_builtin_key, padded), Bytes(cipher.get(), cipher.get() + cipher_len));
}

TEST_F(ToolsAes, PasswordKeyIsPbkdf2OfThePasswordWithTheBuiltInSalt)
{
    tools_aes_ctxt_t pw;
    tools_aes_init(&pw, "open sesame");
    unsigned char key[32];
    // The password's 11 bytes go in without the terminator, with 10 bytes of salt, one iteration
    // and 32 bytes of key. A change to one of these would make files encrypted under a password
    // unreadable.
    ASSERT_EQ(1, PKCS5_PBKDF2_HMAC_SHA1("open sesame", 11, tools_aes_builtin_salt, 10, 1, 32, key));

    const Bytes block = pattern(16);
    int cipher_len = 0;
    Buffer cipher(tools_aes_encrypt(&pw, block.data(), 16, &cipher_len));
    ASSERT_TRUE(cipher);
    ASSERT_EQ(32, cipher_len);
    // The raw decryption keeps the second block, which is padding alone, so the result is cut to
    // the first 16 bytes.
    Bytes plain = evp_cbc(false, key, Bytes(cipher.get(), cipher.get() + cipher_len));
    plain.resize(16);
    EXPECT_EQ(block, plain);
}

TEST_F(ToolsAes, DecryptRefusesLengthsThatAreNotAPositiveMultipleOfTheBlock)
{
    const Bytes data(48, 0x5a);
    // A value no call here would produce: finding it again afterwards shows that a refusal leaves
    // the output length alone.
    int plain_len = 1234;
    for (int len : {0, -16, 1, 15, 17, 47}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(nullptr, tools_aes_decrypt(&ctx_, data.data(), len, &plain_len));
    }
    EXPECT_EQ(1234, plain_len);
    EXPECT_EQ(nullptr, tools_aes_decrypt(&ctx_, nullptr, 16, &plain_len));
}

TEST_F(ToolsAes, DecryptRefusesBadPaddingInsteadOfTrustingTheLastByte)
{
    // Each case is the last plain block as the decryption would see it.
    struct Case {
        const char* what;
        Bytes last_block;
    };
    // The last byte names the padding length, which must be 1 to 16. The first three blocks break
    // that range; the fourth claims 4 bytes of padding, but byte 13, one of those four, holds 3.
    Bytes zero_pad(16, 0xaa);
    zero_pad[15] = 0;
    Bytes too_long(16, 0xaa);
    too_long[15] = 17;
    Bytes huge(16, 0xaa);
    huge[15] = 0xff;
    Bytes uneven(16, 4);
    uneven[13] = 3;
    const Case cases[] = {{"padding byte 0", zero_pad},
                          {"padding over one block", too_long},
                          {"padding 255", huge},
                          {"padding bytes differ", uneven}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A good block goes first, so the length is acceptable and only the padding can cause the
        // refusal.
        Bytes plain = pattern(16);
        plain.insert(plain.end(), c.last_block.begin(), c.last_block.end());
        const Bytes cipher = evp_cbc(true, tools_aes_builtin_key, plain);
        int plain_len = -1;
        EXPECT_EQ(nullptr, tools_aes_decrypt(&ctx_, cipher.data(), (int)cipher.size(), &plain_len));
    }
}

TEST_F(ToolsAes, WholeBlockOfPaddingLeavesAnEmptyPlainText)
{
    const Bytes cipher = evp_cbc(true, tools_aes_builtin_key, Bytes(16, 16));
    int plain_len = -1;
    Buffer back(tools_aes_decrypt(&ctx_, cipher.data(), 16, &plain_len));
    // An empty plain text still gives a buffer, which is how a caller tells it from a refusal.
    ASSERT_TRUE(back);
    EXPECT_EQ(0, plain_len);
}

TEST_F(ToolsAes, EncryptRefusesNegativeAndOverflowingLengths)
{
    int cipher_len = -1;
    const u_int8_t byte = 0;
    EXPECT_EQ(nullptr, tools_aes_encrypt(&ctx_, &byte, -1, &cipher_len));
    // Padding 0x7ffffff8 up to the next block gives 0x80000000, one more than an int holds. Only
    // one byte lies behind the pointer, so the refusal has to come before the input is read.
    EXPECT_EQ(nullptr, tools_aes_encrypt(&ctx_, &byte, 0x7ffffff8, &cipher_len));
    EXPECT_EQ(-1, cipher_len);
}

}  // namespace
