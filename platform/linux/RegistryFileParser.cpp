/*
 * Turns the text of one registry export into keys and values of a RegistrySnapshot.
 * decodeRegistryFileBytes first makes UTF-8 text, whether or not the file has a byte-order mark.
 * FileParser reads the header line to choose the registry-editor or the Wine format, then walks
 * the remaining lines: a section line sets the current key, and each value line stores into it.
 * Escapes differ by format, and Wine files take their root from the caller or from ";; All keys
 * relative to" lines. Hex values may continue over several lines.
 */
#include "RegistryFileParser.h"

#include "RegistryText.h"

#include <array>
#include <charconv>
#include <vector>

namespace Norvale::Platform
{
namespace
{
using namespace RegistryText;

enum class Format
{
    RegEdit,
    Wine,
};

// \r counts as a blank, so CR line ends and stray CRs are trimmed.
constexpr std::string_view blanks = " \t\r";

std::string_view trim(std::string_view s)
{
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && fold(text.substr(0, prefix.size())) == fold(prefix);
}

// Splits on \n and drops one trailing \r. A last line without \n is still returned, and a final \n
// gives no extra empty line.
class LineReader
{
public:
    explicit LineReader(std::string_view text) : text(text) {}

    bool next(std::string_view& line)
    {
        if (pos >= text.size())
            return false;
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos = end + 1;
        return true;
    }

private:
    std::string_view text;
    std::size_t pos = 0;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Wine writes C escapes, \x with up to four hex digits and octal escapes.
void readWineEscape(std::string_view s, std::size_t& pos, std::u16string& out)
{
    // pos starts on the character after the backslash and is left just after the escape.
    const char e = s[pos];
    static constexpr std::array<std::pair<char, char16_t>, 8> simple{{
        {'a', u'\a'}, {'b', u'\b'}, {'e', u'\x1b'}, {'f', u'\f'}, {'n', u'\n'}, {'r', u'\r'}, {'t', u'\t'}, {'v', u'\v'},
    }};
    for (const auto& [letter, unit] : simple)
        if (e == letter)
        {
            out += unit;
            ++pos;
            return;
        }
    if (e == 'x')
    {
        ++pos;
        char16_t unit = 0;
        int digits = 0;
        // Takes up to four hex digits: "\x263A" gives the unit 0x263A, and "\x" without digits
        // gives a plain x.
        for (; digits < 4 && pos < s.size() && hexDigit(s[pos]) >= 0; ++digits)
            unit = static_cast<char16_t>(unit * 16 + hexDigit(s[pos++]));
        out += digits ? unit : u'x';
        return;
    }
    if (e >= '0' && e <= '7')
    {
        char16_t unit = 0;
        // Takes up to three octal digits, so the largest value is 0777, which fits in one unit.
        for (int digits = 0; digits < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++digits)
            unit = static_cast<char16_t>(unit * 8 + (s[pos++] - '0'));
        out += unit;
        return;
    }
    appendCodePoint(out, nextCodePoint(s, pos));
}

// The registry editor escapes only \ and " (Wine's editor also \n, \r and \0);
// any other backslash stands for itself.
void readRegEditEscape(std::string_view s, std::size_t& pos, std::u16string& out)
{
    switch (s[pos])
    {
    case '\\': out += u'\\'; break;
    case '"': out += u'"'; break;
    case 'n': out += u'\n'; break;
    case 'r': out += u'\r'; break;
    case '0': out += u'\0'; break;
    // pos is not advanced, so "C:\dir" keeps both its backslash and the d.
    default: out += u'\\'; return; // the character after it is read normally
    }
    ++pos;
}

// Reads escaped text from pos up to the terminator; pos ends after the
// terminator. Nothing when the terminator is missing.
std::optional<std::u16string> readEscaped(std::string_view s, std::size_t& pos, char terminator, Format format)
{
    std::u16string out;
    while (pos < s.size())
    {
        const char c = s[pos];
        if (c == terminator)
        {
            ++pos;
            return out;
        }
        // A backslash as the last character is not an escape and is read as text.
        if (c == '\\' && pos + 1 < s.size())
        {
            ++pos;
            if (format == Format::Wine)
                readWineEscape(s, pos, out);
            else
                readRegEditEscape(s, pos, out);
            continue;
        }
        appendCodePoint(out, nextCodePoint(s, pos));
    }
    // Reaching the end without a terminator gives nothing, and pos is then at the end.
    return std::nullopt;
}

std::optional<RegistryRoot> rootFromName(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, RegistryRoot>, 3> roots{{
        {"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},
        {"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},
        {"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},
    }};
    // Only the full root names are accepted, compared without regard to case.
    for (const auto& [rootName, root] : roots)
        if (fold(name) == fold(rootName))
            return root;
    return std::nullopt;
}

std::string joinKeyPath(RegistryRoot root, std::string_view relative)
{
    // Trailing backslashes are cut, so "[HKEY_CURRENT_USER\Software\]" names the same key as the
    // form without one.
    while (!relative.empty() && relative.back() == '\\')
        relative.remove_suffix(1);
    std::string path = rootPathName(root);
    if (!relative.empty())
        path += "\\" + fold(relative);
    return path;
}

// ";; All keys relative to \\Machine" or "\\User\\<sid>" names a Wine file's root.
struct WineRootLine
{
    // present with no root means the line named an unknown root; the sections after it are then
    // skipped.
    bool present = false;
    std::optional<RegistryRoot> root;
};

WineRootLine readWineRootLine(std::string_view line)
{
    constexpr std::string_view prefix = ";; All keys relative to ";
    if (line.substr(0, prefix.size()) != prefix)
        return {};
    const auto relative = trim(line.substr(prefix.size()));
    WineRootLine result{true, std::nullopt};
    if (fold(relative) == "\\\\machine")
        result.root = RegistryRoot::LocalMachine;
    else if (startsWithNoCase(relative, "\\\\User\\\\") && fold(relative) != "\\\\user\\\\.default")
        result.root = RegistryRoot::CurrentUser;
    return result;
}

class FileParser
{
public:
    FileParser(std::string_view text, std::optional<RegistryRoot> wineRoot, RegistrySnapshot& into)
        : lines(text), wineRoot(wineRoot), snapshot(into)
    {
    }

    void run()
    {
        std::string_view line;
        // A file whose first non-blank line is no known header is ignored whole.
        if (!readHeader())
            return;
        while (lines.next(line))
        {
            const auto trimmed = trim(line);
            if (trimmed.empty())
                continue;
            if (format == Format::Wine)
            {
                // Root lines start with ';', so they are checked before the switch would treat
                // them as comments; each root line sets the root for the sections after it.
                if (const auto rootLine = readWineRootLine(trimmed); rootLine.present)
                {
                    wineRoot = rootLine.root;
                    continue;
                }
            }
            switch (trimmed.front())
            {
            case '[': readSection(trimmed); break;
            case '"':
            case '@': readValue(trimmed); break;
            default: break; // comments (;), Wine's #time= and #class= lines, anything unknown
            }
        }
    }

private:
    bool readHeader()
    {
        std::string_view line;
        while (lines.next(line))
        {
            const auto header = trim(line);
            if (header.empty())
                continue;
            if (header == "Windows Registry Editor Version 5.00" || header == "REGEDIT4")
            {
                format = Format::RegEdit;
                return true;
            }
            if (header.substr(0, 23) == "WINE REGISTRY Version 2")
            {
                format = Format::Wine;
                return true;
            }
            return false;
        }
        return false;
    }

    void readSection(std::string_view line)
    {
        // Cleared first, so values after a bad, rootless or deleting section are dropped instead
        // of landing in the previous key.
        current = nullptr;
        if (format == Format::RegEdit)
        {
            // The last ']' ends the name, so brackets inside the key name are kept.
            const auto close = line.rfind(']');
            if (close == std::string_view::npos)
                return;
            auto name = line.substr(1, close - 1);
            const bool deletion = !name.empty() && name.front() == '-';
            if (deletion)
                name.remove_prefix(1);
            const auto separator = name.find('\\');
            // With no backslash, the whole name is the root and the section is the root key
            // itself.
            const auto root = rootFromName(name.substr(0, separator));
            if (!root)
                return;
            const auto path =
                joinKeyPath(*root, separator == std::string_view::npos ? std::string_view{} : name.substr(separator + 1));
            // A section starting with '-' removes the key and everything below it. Otherwise
            // operator[] creates an empty entry, so a section without values still makes the key
            // exist.
            if (deletion)
                deleteKeyTree(path);
            else
                current = &snapshot.keys[path];
            return;
        }
        std::size_t pos = 1;
        // Wine section names are escaped and are relative to the file's current root.
        const auto name = readEscaped(line, pos, ']', Format::Wine);
        if (!name || !wineRoot)
            return;
        current = &snapshot.keys[joinKeyPath(*wineRoot, utf16ToUtf8(*name))];
    }

    void deleteKeyTree(const std::string& path)
    {
        snapshot.keys.erase(path);
        const std::string prefix = path + "\\";
        auto it = snapshot.keys.lower_bound(prefix);
        // The ordered map keeps every key below path right after prefix, so erasing stops at the
        // first key without it.
        while (it != snapshot.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0)
            it = snapshot.keys.erase(it);
    }

    // The rest of a hex value, with its continuation lines (a trailing backslash).
    std::string collectHexData(std::string_view rest)
    {
        std::string data;
        auto part = trim(rest);
        // Each line ending in a backslash continues on the next: "01,02,\" followed by "03" gives
        // "01,02,03". The end of the file stops the joining.
        while (!part.empty() && part.back() == '\\')
        {
            part.remove_suffix(1);
            data += part;
            std::string_view next;
            if (!lines.next(next))
                return data;
            part = trim(next);
        }
        data += part;
        return data;
    }

    static std::optional<std::vector<unsigned char>> parseHexBytes(std::string_view data)
    {
        std::vector<unsigned char> bytes;
        std::size_t pos = 0;
        // The <= lets the token after the last comma be read; empty tokens, as from a trailing
        // comma, are skipped.
        while (pos <= data.size())
        {
            auto comma = data.find(',', pos);
            if (comma == std::string_view::npos)
                comma = data.size();
            const auto token = trim(data.substr(pos, comma - pos));
            pos = comma + 1;
            if (token.empty())
                continue;
            // Tokens must be one or two hex digits: "a" gives 10 and "1f" gives 31. Anything
            // longer, or not hex, makes the whole value invalid.
            if (token.size() > 2 || hexDigit(token.front()) < 0 || hexDigit(token.back()) < 0)
                return std::nullopt;
            bytes.push_back(static_cast<unsigned char>(token.size() == 1 ? hexDigit(token[0])
                                                                         : hexDigit(token[0]) * 16 + hexDigit(token[1])));
        }
        return bytes;
    }

    static RegistryValue stringValue(const std::u16string& data, std::size_t dataBytes)
    {
        RegistryValue value;
        value.isString = true;
        // The text ends at the first NUL, while dataBytes keeps the full size for the buffer
        // check.
        value.text = utf16ToUtf8(std::u16string_view(data).substr(0, data.find(u'\0')));
        value.dataBytes = dataBytes;
        return value;
    }

    // The placeholder for any non-string type; only stringValue sets isString.
    static RegistryValue otherValue() { return RegistryValue{}; }

    // Type number of "hex(N):" (hexadecimal) or "str(N):" (decimal, Wine).
    static std::optional<unsigned> typeNumber(std::string_view data, std::string_view prefix, int base,
                                              std::size_t& afterColon)
    {
        if (data.substr(0, prefix.size()) != prefix)
            return std::nullopt;
        const auto close = data.find("):", prefix.size());
        if (close == std::string_view::npos)
            return std::nullopt;
        unsigned type = 0;
        const auto digits = data.substr(prefix.size(), close - prefix.size());
        // The digits must fill the parentheses: "hex(2):" gives 2 with afterColon 7, and
        // "hex(2x):" gives nothing.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), type, base);
        if (error != std::errc{} || end != digits.data() + digits.size())
            return std::nullopt;
        afterColon = close + 2;
        return type;
    }

    std::optional<RegistryValue> readData(std::string_view data)
    {
        if (!data.empty() && data.front() == '"')
        {
            std::size_t pos = 1;
            const auto text = readEscaped(data, pos, '"', format);
            if (!text)
                return std::nullopt;
            // A quoted string is a REG_SZ, and its size counts the terminator: "abc" gives 8
            // bytes.
            return stringValue(*text, (text->size() + 1) * 2);
        }
        std::size_t after = 0;
        if (const auto type = typeNumber(data, "str(", 10, after))
        {
            std::size_t pos = after + 1;
            if (after >= data.size() || data[after] != '"')
                return std::nullopt;
            const auto text = readEscaped(data, pos, '"', format);
            if (!text)
                return std::nullopt;
            return *type == 1 ? stringValue(*text, (text->size() + 1) * 2) : otherValue();
        }
        const bool plainHex = data.substr(0, 4) == "hex:";
        // Plain "hex:" stands for type 3.
        const auto hexType = plainHex ? std::optional<unsigned>(3) : typeNumber(data, "hex(", 16, after);
        if (hexType)
        {
            // Continuation lines are taken for every type, so they are not read as new lines.
            const auto hex = collectHexData(data.substr(plainHex ? 4 : after));
            if (*hexType != 1)
                return otherValue();
            // A REG_SZ written as bytes: its UTF-16LE data.
            const auto bytes = parseHexBytes(hex);
            if (!bytes)
                return std::nullopt;
            std::u16string text;
            // Pairs of bytes make little-endian units: "61,00,62,00,00,00" gives "ab" with 6 data
            // bytes. An odd last byte is dropped from the text but kept in the size.
            for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
                text += static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
            return stringValue(text, bytes->size());
        }
        // dword and other forms are not read, but their continuation lines are still consumed.
        if (!data.empty() && data.back() == '\\')
            collectHexData(data);
        return otherValue(); // dword: and any other type
    }

    void readValue(std::string_view line)
    {
        std::string name;
        std::size_t pos = 0;
        // @ is the default value, stored under the empty name.
        if (line.front() == '@')
            pos = 1;
        else
        {
            pos = 1;
            const auto quoted = readEscaped(line, pos, '"', format);
            if (!quoted)
                return;
            name = fold(utf16ToUtf8(*quoted));
        }
        auto rest = trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=')
            return;
        rest = trim(rest.substr(1));
        // "=-" deletes the value from the current key.
        if (rest == "-")
        {
            if (current)
                current->values.erase(name);
            return;
        }
        const auto value = readData(rest);
        // Invalid data, or no current key, leaves any earlier value unchanged.
        if (current && value)
            current->values[name] = *value;
    }

    LineReader lines;
    std::optional<RegistryRoot> wineRoot;
    RegistrySnapshot& snapshot;
    Format format = Format::RegEdit;
    // The key that value lines go to; null while no usable section is open.
    RegistryKeyData* current = nullptr;
};
} // namespace

std::string rootPathName(RegistryRoot root)
{
    switch (root)
    {
    case RegistryRoot::ClassesRoot: return "hkey_classes_root";
    case RegistryRoot::CurrentUser: return "hkey_current_user";
    case RegistryRoot::LocalMachine: return "hkey_local_machine";
    }
    return {};
}

std::string decodeRegistryFileBytes(std::string_view bytes)
{
    const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    // A UTF-8 byte-order mark is dropped, and text without any mark passes unchanged.
    if (starts("\xEF\xBB\xBF"))
        return std::string(bytes.substr(3));
    const bool littleEndian = starts("\xFF\xFE");
    if (!littleEndian && !starts("\xFE\xFF"))
        return std::string(bytes);
    std::u16string units;
    units.reserve(bytes.size() / 2);
    // Two bytes make one unit, starting after the mark; an odd trailing byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(littleEndian ? first | (second << 8) : (first << 8) | second);
    }
    return RegistryText::utf16ToUtf8(units);
}

void parseRegistryFile(std::string_view text, std::optional<RegistryRoot> wineRoot, RegistrySnapshot& into)
{
    // into keeps what earlier files stored, so each call layers onto it.
    FileParser(text, wineRoot, into).run();
}
} // namespace Norvale::Platform
