#pragma once
// Starting programs. The arguments are kept as Windows would pass them: joined
// with blanks into one command line which the child splits again with the
// Windows rules, so quotes added around an argument do not reach the child.

#include <string>
#include <vector>

namespace Norvale::Platform
{
// Replaces this process with program. Returns only when the start failed.
void execReplacing(const std::string& program, const std::vector<std::string>& arguments);

// Starts program, waits for it, and returns true only for a normal exit with code 0.
bool spawnAndWait(const std::string& program, const std::vector<std::string>& arguments);

// Gives the file's owner the permission to execute it. False on failure.
bool addOwnerExecutePermission(const std::string& path);
} // namespace Norvale::Platform
