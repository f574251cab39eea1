#pragma once
// One way of telling which version of a product is installed here.

#include <string>

namespace Norvale::UpdateManager
{
// A finder's place exists but no finder could read a version there.
inline constexpr const char* VERSION_UNKNOWN = "unknown";
// No finder's place exists.
inline constexpr const char* VERSION_NOT_INSTALLED = "not_installed";

class VersionFinder
{
public:
    virtual ~VersionFinder() = default;

    // True when a version was read into version (otherwise it is normally left
    // as it was). exists tells whether the place looked at exists at all.
    virtual bool find(std::string& version, bool& exists) const = 0;
};
} // namespace Norvale::UpdateManager
