// UTF-8 and UTF-16 conversions, and the "ANSI code page" in which paths are handed to the
// file system. The code page is a setting, UTF-8 unless the host chooses another (any name
// iconv knows, e.g. "GBK").
#pragma once

#include <string>
#include <string_view>

namespace qx {

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid subsequence.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Number of UTF-16 units Utf8ToUtf16 would produce.
size_t Utf16Length(std::string_view utf8);

// False (and no change) when iconv does not know the name.
bool SetAnsiCodePage(const std::string& name);
std::string AnsiCodePage();
bool AnsiIsUtf8();

// True when the text is well-formed UTF-8 (no U+FFFD would be put in).
bool IsValidUtf8(std::string_view utf8);
// A UTF-8 text in the code page, false (and *ansi untouched) when it is not valid UTF-8 or a
// character of it is missing from the code page: a name is never handed on changed.
bool Utf8ToAnsiExact(std::string_view utf8, std::string* ansi);
// True when the code-page text converts back and forth unchanged.
bool AnsiIsExact(std::string_view ansi);

// Invalid input becomes U+FFFD; characters the code page lacks become "?".
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

}  // namespace qx
