/*
 * Converts registry text between UTF-8 and UTF-16 and folds ASCII case in key and value names.
 * utf8ToUtf16 walks its input with nextCodePoint, which decodes one sequence and advances the
 * shared position, and hands each code point to appendCodePoint; utf16ToUtf8 pairs surrogates
 * itself and encodes through appendUtf8. Malformed input never stops a conversion: each bad
 * sequence becomes U+FFFD.
 */
#include "RegistryText.h"

namespace Norvale::Platform::RegistryText
{
namespace
{
constexpr char32_t replacement = 0xFFFD;

// Expects c at most 0x10FFFF, which both callers guarantee; e.g. U+00E9 becomes 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
} // namespace

// Precondition: pos < text.size(), since the lead byte is read unchecked.
char32_t nextCodePoint(std::string_view text, std::size_t& pos)
{
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int continuation = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0)
        continuation = 1, c = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        continuation = 2, c = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        continuation = 3, c = lead & 0x07, minimum = 0x10000;
    else
        return replacement;
    // A missing or non-continuation byte returns U+FFFD with pos left on that byte, so the next
    // call reads it as a fresh lead.
    for (int i = 0; i < continuation; ++i)
    {
        if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80)
            return replacement;
        c = (c << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF and UTF-16
    // surrogate values.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return replacement;
    return c;
}

void appendCodePoint(std::u16string& out, char32_t c)
{
    if (c >= 0x10000)
    {
        // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D (0xF600 >> 10 = 0x3D) and 0xDE00
        // (low ten bits 0x200).
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
    else
        out += static_cast<char16_t>(c);
}

std::u16string utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    // A code point never needs more UTF-16 units than UTF-8 bytes, so this reserve is always
    // enough.
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();)
        appendCodePoint(out, nextCodePoint(text, pos));
    return out;
}

std::string utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char32_t c = text[i];
        // Only a high surrogate followed by a low one is joined; a lone surrogate of either kind
        // becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = replacement;
        appendUtf8(out, c);
    }
    return out;
}

// Bytes at or above 0x80 pass unchanged, so non-ASCII names compare case-sensitively.
std::string fold(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}
} // namespace Norvale::Platform::RegistryText
