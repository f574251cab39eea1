#pragma once
// Starting the product again once the updater has shut down.

#include <string>
#include <vector>

namespace Norvale::Updater
{
// The product's command line in quoted form (filled by parseCommandLine), and
// possibly "--disable-auto-update" at shutdown. Read once, after shutdown.
extern std::vector<std::string> relaunchArguments;

// Set at shutdown when the window asks for the product to be started again.
extern bool relaunchFlag;

// The shutdown's part: the window's two result flags. A failed update adds
// "--disable-auto-update" to the product's command line, if there is one.
void recordWindowResult(bool relaunchRequested, bool updateSucceeded);

// The program to start: the first relaunch entry with one leading and one
// trailing double quote removed.
std::string relaunchProgramPath(const std::string& firstEntry);

// The last step of the process. With the flag set and a relaunch command line the
// product replaces this process (on success this does not return); 1 when it
// cannot be started. Otherwise the logger is destroyed and the result is 0.
int relaunchAfterShutdown();
} // namespace Norvale::Updater
