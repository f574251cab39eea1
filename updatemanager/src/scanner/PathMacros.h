#pragma once
// The folder tokens that rule texts may contain.

#include <functional>
#include <optional>
#include <string>

namespace Norvale::UpdateManager
{
// Replaces "<pf86>", "<pf64>", "<data>" and "<user>" by the 32-bit and 64-bit
// program folders, the shared data folder and the user's profile folder. A token
// whose folder cannot be resolved, and any other "<...>", stays as it is.
std::string ExpandPathMacros(const std::string& text);

// Replaces every "<word>" token for which replacement(word) gives a text. The
// scan goes on after the inserted text, so it is never expanded again.
std::string ExpandTokens(const std::string& text,
                         const std::function<std::optional<std::string>(const std::string& word)>& replacement);
} // namespace Norvale::UpdateManager
