#pragma once
// Reads the fixed file version (VS_FIXEDFILEINFO) from the version resource of a
// Windows PE file. Any other or damaged file gives no version, never a crash.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace Norvale::Platform
{
// Major, minor, third and fourth number of the file version.
std::optional<std::array<std::uint16_t, 4>> readPeFileVersion(const std::string& path);
} // namespace Norvale::Platform
