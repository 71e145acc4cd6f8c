// AES-256-CBC wrapper for the embedded register databases and address maps.
//
// The built-in key, initialisation vector and salt are a build setting (see
// docs/embedded-databases.md); this wrapper only obscures the data, it protects
// nothing, since the key ships beside it.
#ifndef VANTREL_TOOLS_CRYPTO_TOOLS_AES_H
#define VANTREL_TOOLS_CRYPTO_TOOLS_AES_H

#include <sys/types.h>

#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/aes.h>

typedef struct tools_aes_ctxt {
    AES_KEY e_key;  // encryption key schedule
    AES_KEY d_key;  // decryption key schedule
} tools_aes_ctxt_t;

// Prepares both key schedules: from the built-in key when password is null,
// else from a PBKDF2-HMAC-SHA1 key derived from the password and the built-in salt.
void tools_aes_init(tools_aes_ctxt_t* aes_ctxt, const char* password);

// Decrypts cipher_len bytes (a positive multiple of 16, PKCS#7 padded). Returns a
// new buffer of cipher_len bytes that the caller frees, and the length without
// padding in *plain_len; null for a bad length or bad padding, or when memory runs out.
u_int8_t* tools_aes_decrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* cipher, int cipher_len, int* plain_len);

// Pads (PKCS#7) and encrypts plain_len bytes. Returns a new buffer of
// *cipher_len = (plain_len / 16) * 16 + 16 bytes that the caller frees; null for a
// negative or too large length, or when memory runs out.
u_int8_t* tools_aes_encrypt(tools_aes_ctxt_t* aes_ctxt, const u_int8_t* plain, int plain_len, int* cipher_len);

#endif
