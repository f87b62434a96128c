// base64 (standard alphabet, "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// (n + 2) / 3 * 4 + 1: the encoded length and its NUL.
int Base64EncodedSize(int n);
// Writes the text and a NUL into `out` (Base64EncodedSize(len) bytes); returns length + 1.
int Base64Encode(char* out, const void* data, int len);
// Enough room for Base64Decode of `text`: (k + 3) / 4 * 3 + 1, k the leading alphabet run.
int Base64DecodedSize(const char* text);
// Lenient: decodes the leading run of alphabet characters, ignores the rest, writes a NUL
// after the bytes. Returns the byte count, or -1 when `out_size` cannot hold it and its NUL.
int Base64Decode(void* out, size_t out_size, const char* text);
// Strict: groups of four, "=" only in the last two places of a group, white space only
// between groups. Returns `out` with the bytes and a NUL and their count in `*out_len`, or
// null for an empty or malformed text or when `out_size` is too small.
unsigned char* Base64DecodeChecked(const char* text, unsigned char* out, size_t out_size,
                                   size_t* out_len);
// Strict decoding of a text value: the bytes up to the first NUL; empty when malformed.
std::string Base64DecodeString(const std::string& text);
// Strict decoding of a binary value: every byte kept (an empty text is no bytes). False when
// malformed.
bool Base64DecodeBytes(std::string_view text, std::string* bytes);
std::string Base64EncodeString(std::string_view bytes);
