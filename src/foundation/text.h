// Text, number and charset helpers. "Wide" strings are UTF-16; "ANSI" is the code page set
// with qx::SetAnsiCodePage (UTF-8 unless the host chose another).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::u16string Utf8ToWide(const std::string& utf8);   // whole length, NULs carried along
std::string WideToUtf8(const std::u16string& wide);   // whole length
std::u16string AnsiToWide(const std::string& ansi);   // up to the first NUL
std::string WideToAnsi(const std::u16string& wide);   // up to the first NUL
std::string ANSIToUTF8(const std::string& ansi);
std::string UTF8ToANSI(const std::string& utf8);

// Both take the input up to its NUL, go through at most 5,119 UTF-16 units (-1 and nothing
// written beyond that), and write the output with a NUL. Result: the output length without
// the NUL. When the buffer is too small AnsiToUtf8Buffer returns the negative of the size it
// needs, Utf8ToAnsiBuffer -1.
int AnsiToUtf8Buffer(const char* ansi, char* out, int size);
int Utf8ToAnsiBuffer(const char* utf8, char* out, int size);
constexpr size_t kCharsetBufferUnits = 5120;

std::string IntToString(int32_t value);
std::string UIntToString(uint32_t value);
std::string UInt64ToString(uint64_t value);
// Decimal with leading blanks and a sign, up to the first non-digit; out-of-range values
// clamp to the type's limits; no digits give 0.
int32_t StringToInt(const std::string& text);
uint64_t StringToUInt64(const std::string& text);
int64_t StringToInt64(const char* text);
uint16_t NetToHost16(uint16_t value);
uint32_t NetToHost32(uint32_t value);
int Equal4(const unsigned char* a, const unsigned char* b);

std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);
// Clears all `size` bytes, copies at most size - 1 bytes of `text`. False for a missing
// buffer, an empty text or a size of 1 or less.
bool CopyStringToBuffer(char* buffer, const std::string& text, size_t size);
// Replaces every occurrence, left to right, never rescanning an inserted replacement.
std::string& StringReplaceAll(std::string& text, const std::string& from, const std::string& to);
// Appends the non-empty pieces to `pieces` (when given); returns the number of separators.
int SplitString(const std::string& text, const std::string& separator,
                std::vector<std::string>* pieces);
bool IsGroupId(const std::string& id);  // begins with "G" or "g"
// Longer than 29: 16 characters from position 14; 22 to 29: 8 from 14; else unchanged.
std::string ShortenId(const std::string& id);
std::string TruncateString30(const std::string& text);
// Meeting type to call type: 2->1, 4->3, 5->4, 6->5, else 0.
int MapTypeCode(int meeting_type);
std::string StringAfterBar(const std::string& text);  // after the first "|"
// Strips bytes 1..32 from both ends, in place; null and empty texts are left alone.
void TrimSpaces(char* text);
const char* FindString(const char* text, const char* search);  // null when absent
const char* FindLastChar(const char* text, char c);            // null when absent
