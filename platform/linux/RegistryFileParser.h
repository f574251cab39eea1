#pragma once
// Turns the text of one registry export file into keys and values.

#include "platform/Registry.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Norvale::Platform
{
struct RegistryValue
{
    bool isString = false;     // REG_SZ
    std::string text;          // UTF-8, up to the first NUL (strings only)
    std::size_t dataBytes = 0; // size of the stored data, as Windows counts it
};

struct RegistryKeyData
{
    std::map<std::string, RegistryValue> values; // by folded value name
};

struct RegistrySnapshot
{
    // By folded full path: "hkey_local_machine\software\vendor".
    std::map<std::string, RegistryKeyData> keys;
};

// The root name as it starts a folded key path ("hkey_current_user").
std::string rootPathName(RegistryRoot root);

// File bytes to UTF-8: a UTF-16 file (byte order mark) is converted, a UTF-8
// byte order mark is dropped, anything else is taken as it is.
std::string decodeRegistryFileBytes(std::string_view bytes);

// Adds the keys and values of one file (already decoded) to the snapshot; later
// values replace earlier ones. A Wine-format file without a ";; All keys
// relative to" line is read below wineRoot, or skipped when there is none.
// Unknown headers and malformed lines are skipped.
void parseRegistryFile(std::string_view text, std::optional<RegistryRoot> wineRoot, RegistrySnapshot& into);
} // namespace Norvale::Platform
