#pragma once
// Text helpers of the registry files: UTF-8/UTF-16 conversion and the
// case-insensitive form of key and value names.

#include <string>
#include <string_view>

namespace Norvale::Platform::RegistryText
{
// Invalid sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Appends one code point to a UTF-16 text.
void appendCodePoint(std::u16string& out, char32_t codePoint);

// Reads the code point at pos and advances pos past it (U+FFFD for a bad sequence).
char32_t nextCodePoint(std::string_view text, std::size_t& pos);

// ASCII letters in lower case; other bytes unchanged.
std::string fold(std::string_view name);
} // namespace Norvale::Platform::RegistryText
