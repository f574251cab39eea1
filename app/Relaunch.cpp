#include "app/Relaunch.h"

#include "support/CLog.h"

#include "platform/Process.h"

namespace Norvale::Updater
{
std::vector<std::string> relaunchArguments;
bool relaunchFlag = false;

void recordWindowResult(bool relaunchRequested, bool updateSucceeded)
{
    relaunchFlag = relaunchRequested;
    // Only a product command line is extended: on its own the word would be taken
    // for the program to start.
    if (!updateSucceeded && !relaunchArguments.empty())
        relaunchArguments.push_back("--disable-auto-update");
}

std::string relaunchProgramPath(const std::string& firstEntry)
{
    std::string program = firstEntry;
    if (!program.empty() && program.front() == '"')
        program.erase(0, 1);
    if (!program.empty() && program.back() == '"')
        program.pop_back();
    return program;
}

int relaunchAfterShutdown()
{
    if (relaunchFlag && !relaunchArguments.empty())
    {
        Platform::execReplacing(relaunchProgramPath(relaunchArguments.front()), relaunchArguments);
        return 1; // the product could not be started
    }
    CLog::destroyInstance();
    return 0;
}
} // namespace Norvale::Updater
