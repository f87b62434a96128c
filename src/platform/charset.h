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

// Invalid input becomes U+FFFD; characters the code page lacks become "?".
std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

}  // namespace qx
