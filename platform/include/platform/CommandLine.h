#pragma once
// The process's own arguments and the Windows rules for one command-line text.

#include <string>
#include <string_view>
#include <vector>

namespace Norvale::Platform
{
// The process's arguments without the program (UTF-8). The entry may hand argv
// over first; otherwise /proc/self/cmdline is read. Empty when unreadable.
std::vector<std::string> processArguments();
void setProcessArguments(int argc, const char* const* argv);

// Splits a command line with the Windows rules (quotes, backslashes before quotes).
std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine);

// Joins arguments with single blanks, as the C runtime's exec and spawn calls do.
std::string joinWithBlanks(const std::vector<std::string>& arguments);
} // namespace Norvale::Platform
