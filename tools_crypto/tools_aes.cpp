/*
 * Encrypts and decrypts whole memory buffers with AES-256 in CBC mode through OpenSSL's low-level
 * calls. tools_aes_init must run first: it fills the context's two key schedules, which the other
 * two functions only read, so one context serves many calls. Both directions start from the same
 * built-in vector, so the output doesn't carry one.
 */
#include "tools_crypto/tools_aes.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

// Generated from the cache variables VANTREL_DB_AES_KEY, VANTREL_DB_AES_IV and VANTREL_DB_AES_SALT.
#include "tools_crypto/tools_aes_key.h"

namespace {

const int kBlock = AES_BLOCK_SIZE;

// CBC changes the vector it is given, so every call starts from a fresh copy.
void load_iv(unsigned char iv[kBlock])
{
    static_assert(sizeof(tools_aes_builtin_iv) == AES_BLOCK_SIZE, "the vector is one block");
    memcpy(iv, tools_aes_builtin_iv, kBlock);
}

}  // namespace

void tools_aes_init(tools_aes_ctxt_t* aes_ctxt, const char* password)
{
    static_assert(sizeof(tools_aes_builtin_key) == 32, "AES-256 takes a 32-byte key");
    unsigned char key[32];
    memcpy(key, tools_aes_builtin_key, sizeof key);
    if (password) {
        PKCS5_PBKDF2_HMAC_SHA1(password, (int)strlen(password), tools_aes_builtin_salt,
                               (int)sizeof tools_aes_builtin_salt, 1, (int)sizeof key, key);
    }
    AES_set_encrypt_key(key, 256, &aes_ctxt->e_key);
    AES_set_decrypt_key(key, 256, &aes_ctxt->d_key);
    // A plain memset could be optimised away here, since key isn't read again.
    OPENSSL_cleanse(key, sizeof key);
}

u_int8_t* tools_aes_decrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* cipher, int cipher_len, int* plain_len)
{
    if (!aes_ctxt || !cipher || !plain_len || cipher_len <= 0 || cipher_len % kBlock != 0) {
        return nullptr;
    }
    u_int8_t* out = static_cast<u_int8_t*>(malloc((size_t)cipher_len));
    if (!out) {
        return nullptr;
    }
    unsigned char iv[kBlock];
    load_iv(iv);
    AES_cbc_encrypt(cipher, out, (size_t)cipher_len, &aes_ctxt->d_key, iv, AES_DECRYPT);

    // PKCS#7: the last byte gives the padding length, and every padding byte holds it.
    const int pad = out[cipher_len - 1];
    // Checking the range first keeps the loop inside the last block: out holds at least 16 bytes
    // and pad is at most 16.
    bool padding_ok = pad >= 1 && pad <= kBlock;
    for (int i = 1; padding_ok && i <= pad; ++i) {
        padding_ok = out[cipher_len - i] == pad;
    }
    if (!padding_ok) {
        OPENSSL_cleanse(out, (size_t)cipher_len);
        free(out);
        return nullptr;
    }
    *plain_len = cipher_len - pad;
    return out;
}

u_int8_t* tools_aes_encrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* plain, int plain_len, int* cipher_len)
{
    // The upper limit leaves room for one more block, so padded_len can't overflow.
    if (!aes_ctxt || !cipher_len || plain_len < 0 || (plain_len > 0 && !plain) || plain_len > INT_MAX - kBlock) {
        return nullptr;
    }
    // Input that ends on a block boundary gets a whole extra block, so there is always padding to
    // remove: 20 bytes become 32 with pad 12, and 16 become 32 with pad 16.
    const int padded_len = (plain_len / kBlock) * kBlock + kBlock;
    const int pad = padded_len - plain_len;
    u_int8_t* padded = static_cast<u_int8_t*>(calloc((size_t)padded_len, 1));
    if (!padded) {
        return nullptr;
    }
    if (plain_len > 0) {
        memcpy(padded, plain, (size_t)plain_len);
    }
    memset(padded + plain_len, pad, (size_t)pad);

    u_int8_t* out = static_cast<u_int8_t*>(malloc((size_t)padded_len));
    if (out) {
        unsigned char iv[kBlock];
        load_iv(iv);
        AES_cbc_encrypt(padded, out, (size_t)padded_len, &aes_ctxt->e_key, iv, AES_ENCRYPT);
        *cipher_len = padded_len;
    }
    // Reached with out null as well, so the padded plaintext is wiped and freed either way.
    OPENSSL_cleanse(padded, (size_t)padded_len);
    free(padded);
    return out;
}
