#include "platform/Process.h"

#include "platform/CommandLine.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Norvale::Platform
{
namespace
{
// The pieces the child would see on Windows: one command line, split again.
std::vector<std::string> childArguments(const std::vector<std::string>& arguments)
{
    return splitWindowsCommandLine(joinWithBlanks(arguments));
}

// argv for exec and spawn; the pointers live as long as pieces.
std::vector<char*> argumentVector(std::vector<std::string>& pieces)
{
    std::vector<char*> argv;
    argv.reserve(pieces.size() + 1);
    for (auto& piece : pieces)
        argv.push_back(piece.data());
    argv.push_back(nullptr);
    return argv;
}
} // namespace

void execReplacing(const std::string& program, const std::vector<std::string>& arguments)
{
    auto pieces = childArguments(arguments);
    auto argv = argumentVector(pieces);
    // Buffered output would be lost with the replaced process image.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
}

bool spawnAndWait(const std::string& program, const std::vector<std::string>& arguments)
{
    auto pieces = childArguments(arguments);
    auto argv = argumentVector(pieces);
    std::fflush(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
    {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool addOwnerExecutePermission(const std::string& path)
{
    std::error_code error;
    std::filesystem::permissions(path, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add, error);
    return !error;
}
} // namespace Norvale::Platform
