/*
 * Splits and trims path text without touching the file system, treating "/" and "\" alike.
 * parentFolder builds on trimTrailingSeparators, trimming both before and after the cut, while the
 * other helpers each look only at the last separator or the last dot.
 */
#include "support/PathUtils.h"

#include <cctype>

namespace Norvale
{
namespace
{
constexpr const char* separators = "/\\";
}

std::string trimTrailingSeparators(const std::string& text)
{
    // Example: "a/b//" has its last non-separator at index 2, giving "a/b"; "///" has none and
    // gives "".
    const auto last = text.find_last_not_of(separators);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string parentFolder(const std::string& text)
{
    const std::string trimmed = trimTrailingSeparators(text);
    const auto last = trimmed.find_last_of(separators);
    // A text with no separator, such as "file", has no parent; "/x" also gives "", because the cut
    // before index 0 is empty.
    if (last == std::string::npos)
        return {};
    // "a//b" has the parent "a", not "a/".
    return trimTrailingSeparators(trimmed.substr(0, last));
}

std::string stripExtension(const std::string& text)
{
    const auto dot = text.rfind('.');
    if (dot == std::string::npos)
        return text;
    const auto separator = text.find_last_of(separators);
    // Example: in "dir.v2/file" the dot is at 3 and the separator at 6, so nothing is stripped;
    // ".profile" has its dot at 0 and becomes "".
    if (separator != std::string::npos && separator > dot)
        return text;
    return text.substr(0, dot);
}

std::string fileNamePart(const std::string& path)
{
    const auto last = path.find_last_of(separators);
    return last == std::string::npos ? path : path.substr(last + 1);
}

std::string upperCaseDriveLetter(std::string path)
{
    // At least three characters are needed, so a bare "c:" stays as it is; the cast to unsigned
    // char keeps toupper defined for bytes above 127.
    if (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    return path;
}
} // namespace Norvale
