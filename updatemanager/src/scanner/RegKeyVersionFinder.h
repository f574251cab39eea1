#pragma once
// The version resource of a file in a folder that a registry value names.

#include "scanner/VersionFinder.h"

#include "platform/Registry.h"

#include <optional>
#include <string>

namespace Norvale::UpdateManager
{
// Size of the buffer a registry value is read into (bytes of UTF-16 data).
inline constexpr std::size_t REGISTRY_VALUE_BUFFER = 4096;
// Longest value, in bytes with its terminator, once converted to a narrow path.
inline constexpr std::size_t REGISTRY_NARROW_BUFFER = 2048;

class RegKeyVersionFinder : public VersionFinder
{
public:
    // registryText: root, key and value name, for example
    // "HKEY_LOCAL_MACHINE\Software\Vendor\Product\InstallDir" (the value name
    // follows the last "\" or "/"). The file is fileName in subFolder of that folder.
    RegKeyVersionFinder(const std::string& registryText, const std::string& fileName, const std::string& subFolder);
    ~RegKeyVersionFinder() override = default;

    bool find(std::string& version, bool& exists) const override;

    const std::string& KeyPath() const { return keyPath; }
    const std::string& ValueName() const { return valueName; }

private:
    std::string keyPath;
    std::string valueName;
    std::string fileName;
    std::string subFolder;
};

// The predefined root that keyText starts with (letter case ignored): current
// user, local machine or classes root; nothing (and an error line) otherwise.
std::optional<Platform::RegistryRoot> ResolveRootKey(const std::string& keyText);
} // namespace Norvale::UpdateManager
