#include "UrlMasking.h"

#include <utility>

namespace Norvale::UpdateManager
{
namespace
{
// Position and length of the password in url's user information; length 0 when none.
std::pair<std::size_t, std::size_t> FindPassword(const std::string& url)
{
    const auto schemeEnd = url.find("://");
    const std::size_t authorityStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    auto authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos)
        authorityEnd = url.size();
    const auto at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
    if (at == std::string::npos || at < authorityStart || at >= authorityEnd)
        return {0, 0};
    const auto colon = url.find(':', authorityStart);
    if (colon == std::string::npos || colon > at)
        return {0, 0};
    return {colon + 1, at - colon - 1};
}
} // namespace

std::string MaskUrlPassword(const std::string& url)
{
    const auto [start, length] = FindPassword(url);
    if (start == 0)
        return url;
    return url.substr(0, start) + "***" + url.substr(start + length);
}

std::string MaskPasswordIn(const std::string& text, const std::string& url)
{
    const auto [start, length] = FindPassword(url);
    if (length == 0)
        return text;
    const std::string password = url.substr(start, length);
    std::string masked = text;
    for (auto at = masked.find(password); at != std::string::npos; at = masked.find(password, at + 3))
        masked.replace(at, password.size(), "***");
    return masked;
}
} // namespace Norvale::UpdateManager
