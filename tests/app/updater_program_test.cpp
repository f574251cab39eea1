/*
 * Checks the built updater program from outside. runUpdater spawns it with a given argument list,
 * sends its standard output to a temporary file, waits for it and returns the exit code together
 * with everything it printed. The test feeds it several malformed command lines and expects exit
 * code 1 and exactly the usage text for each one.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
struct ProgramRun
{
    int exitCode = -1;
    std::string output;
};

// Runs the built updater with the given arguments, standard output in a file.
ProgramRun runUpdater(const std::vector<std::string>& arguments)
{
    std::string outputPattern = (fs::temp_directory_path() / "updater-output-XXXXXX").string();
    // mkstemp replaces the XXXXXX in place, so outputPattern then holds the real file name used
    // for reading and removal below; if it fails, the returned run keeps exitCode -1 and empty
    // output.
    const int outputFile = ::mkstemp(outputPattern.data());
    if (outputFile < 0)
        return {};
    // argv[0] is the program path itself, and argv points into the strings of all, so all must
    // outlive the spawn.
    std::vector<std::string> all = {UPDATER_PROGRAM_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : all)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, outputFile, STDOUT_FILENO);
    pid_t pid = 0;
    ProgramRun run;
    if (::posix_spawn(&pid, UPDATER_PROGRAM_PATH, &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal reports -1, the same as a spawn that failed.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outputFile);
    // The file is read only after waitpid and close, so the child's output is complete.
    std::ifstream in(outputPattern, std::ios::binary);
    run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(outputPattern);
    return run;
}

const char* const usage =
    "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
    "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Norvale/My Product.app\" "
    "myarg1 myarg2\n";

TEST(UpdaterProgram, RejectedCommandLinesPrintUsageAndExitWithOne)
{
    const std::vector<std::vector<std::string>> commandLines = {
        {},
        {"--product-sku"},
        {"--product-sku", ""},
        {"--product-sku", "p", "--affinity"},
        {"--server", "--product-sku", "p"},
        {"--", "--product-sku", "p"},
    };
    for (const auto& commandLine : commandLines)
    {
        const auto run = runUpdater(commandLine);
        // Tags a failure with the argument count of the command line; three of the lines share the
        // count 3, so this narrows the case down but does not always single it out.
        EXPECT_EQ(run.exitCode, 1) << commandLine.size();
        EXPECT_EQ(run.output, usage);
    }
}
} // namespace
