/*
 * Maps each ProductStatus to its log word by indexing a table in enum order, so the table must
 * keep the enumerators' order and count.
 */
#include "ProductKey.h"

#include <array>

namespace Norvale::UpdateManager
{
std::string StatusText(ProductStatus status)
{
    static constexpr std::array<const char*, 17> words = {
        "unknown",
        "up-to-date",
        "update needed",
        "waiting for other downloads",
        "download in progress",
        "download paused",
        "download interrupted",
        "download error",
        "installer available",
        "installer start",
        "install in progress",
        "install complete",
        "install error",
        "uninstaller start",
        "uninstall in progress",
        "uninstall complete",
        "error",
    };
    const auto index = static_cast<std::uint32_t>(status);
    // Values outside 0–16, which a cast can produce, get the fallback text instead of reading past
    // the table.
    return index < words.size() ? words[index] : "<error state unknown>";
}
} // namespace Norvale::UpdateManager
