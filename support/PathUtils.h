#pragma once
// Text operations on paths. Both "\" and "/" count as separators when a path is
// taken apart, since paths may come from either platform.

#include <string>

namespace Norvale
{
// Removes every "/" and "\" at the end ("" for a text of separators only).
std::string trimTrailingSeparators(const std::string& text);

// The folder part of a path, without a trailing separator; "" when there is none.
std::string parentFolder(const std::string& text);

// The text without its last extension; unchanged when the last "." belongs to a folder name.
std::string stripExtension(const std::string& text);

// The last component of a path (the whole text when it has no separator).
std::string fileNamePart(const std::string& path);

// "c:\dir" -> "C:\dir": a drive letter is always shown in upper case.
std::string upperCaseDriveLetter(std::string path);
} // namespace Norvale
