// Short texts hidden with the message scrambler, plain or base64-wrapped, and base64-wrapped
// zlib payloads. Keys are the 32-character scrambler key texts; they never reach a log.
#pragma once

namespace qx {

// Writes the scrambled bytes of the NUL-terminated `in` (zero-padded to a multiple of 8) into
// out; returns their count, or err::kBadArgument for a null argument or an out_size below
// strlen(in) + 9.
int CipherEncrypt(char* out, int out_size, const char* in, const char* key);
// Unscrambles in_len bytes into out, which then holds a NUL-terminated text; 0, or
// err::kBadArgument for a null argument or an in_len not below out_size.
int CipherDecrypt(char* out, int out_size, const char* in, int in_len, const char* key);
// As CipherEncrypt, but out receives the base64 text of the scrambled bytes; 0 or
// err::kBadArgument (also when out cannot hold that text and its NUL).
int CipherEncryptBase64(char* out, int out_size, const char* in, const char* key);
// Decodes the base64 text and unscrambles it into out; 0, or err::kBadArgument for a null
// argument or a text not shorter than out_size.
int CipherDecryptBase64(char* out, int out_size, const char* in, const char* key);

// Decodes the base64 text and inflates it into out (cleared first). The inflated bytes are
// limited to out_size - 1 so that out always ends in a NUL. zlib's result, or
// err::kBadArgument for a null argument or an out_size of 0 or less.
int UncompressBase64(char* out, int out_size, const char* in);

}  // namespace qx
