#pragma once
// The version stamped into a Windows program's version resource.

#include <string>

namespace Norvale
{
// True and out := "major.minor.third.fourth" of the file version; false (out
// unchanged) for a file without a readable version resource.
bool getFileVersion(const std::string& path, std::string& out);
} // namespace Norvale
