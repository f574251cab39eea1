/*
 * Tests the process helpers: execReplacing swaps the calling process for another program,
 * spawnAndWait runs a program and reports whether it ended well, and addOwnerExecutePermission
 * sets the owner's execute bit. The fixture writes a shell script into a scratch folder. The
 * script records its arguments, its working directory and the PROCESS_TEST_MARK variable into
 * files beside record.txt, and each test reads those files back. Each relaunch list starts with
 * the program in quoted form, and the recorded arguments show that this first entry is dropped and
 * the quotes are removed. execReplacing only runs in a forked child, so the test process itself is
 * never replaced.
 */
#include "platform/Process.h"

#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Norvale::Platform::addOwnerExecutePermission;
using Norvale::Platform::execReplacing;
using Norvale::Platform::spawnAndWait;
using Strings = std::vector<std::string>;

namespace
{
// A private folder with a child program that records its arguments (NUL-separated),
// its working directory and one environment variable.
class ChildProgram : public ::testing::Test
{
protected:
    // The script empties record.txt before appending, so a second run in the same test never mixes
    // with the first. Each argument is followed by a NUL, which keeps spaces and empty arguments
    // apart.
    void SetUp() override
    {
        recorder = folder / "record.sh";
        record = folder / "record.txt";
        writeScript(recorder, "#!/bin/sh\n"
                              ": > '" + record.string() + "'\n"
                              "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + record.string() + "'; done\n"
                              "pwd > '" + record.string() + ".cwd'\n"
                              "printf '%s' \"$PROCESS_TEST_MARK\" > '" + record.string() + ".env'\n"
                              "exit 0\n");
    }

    // When executable is false the file keeps the mode ofstream created it with, which has no
    // execute bits, so running it must fail.
    static void writeScript(const fs::path& path, const std::string& text, bool executable = true)
    {
        // The temporary stream is closed at the end of this statement, so the text is complete on
        // disk before permissions change or the script runs.
        std::ofstream(path) << text;
        if (executable)
            fs::permissions(path, fs::perms::owner_all);
    }
    static std::string readFile(const fs::path& path) { return testkit::readFile(path.string()); }
    // Splits the record at each NUL; for example "a b\0c\0" gives {"a b", "c"}. Text after the
    // last NUL is ignored, and a missing or empty record gives an empty list.
    Strings recordedArguments() const
    {
        Strings arguments;
        std::string all = readFile(record);
        std::string::size_type start = 0, end;
        while ((end = all.find('\0', start)) != std::string::npos)
        {
            arguments.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }

    // Runs execReplacing in a forked child from within `workingFolder`; returns the child's exit code.
    int execInChild(const std::string& program, const Strings& arguments, const fs::path& workingFolder)
    {
        // Everything that changes process state (working folder, environment, exec) happens only
        // in the child, so the test process keeps its own folder and environment.
        pid_t pid = ::fork();
        if (pid == 0)
        {
            // Exit code 3 marks a failed chdir, so it cannot be confused with 1 (execReplacing
            // returned) or with the script's own 0.
            if (::chdir(workingFolder.c_str()) != 0)
                ::_exit(3);
            ::setenv("PROCESS_TEST_MARK", "inherited", 1);
            // If this returns, the program could not start; _exit skips the test framework's exit
            // handlers in the forked copy.
            execReplacing(program, arguments);
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal gives -1, which no test expects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Declared before folder, so the scratch folder exists when folder copies its path during
    // member initialisation.
    testkit::ScratchFolder scratch{"process-test"};
    fs::path folder = scratch.path().string();
    fs::path recorder;
    fs::path record;
};

TEST_F(ChildProgram, ExecReplacingHandsTheOriginalArgumentsEnvironmentAndFolder)
{
    // A space in the folder name checks that the working folder reaches the child intact.
    const fs::path work = folder / "work dir";
    fs::create_directory(work);
    const std::string program = recorder.string();
    // Stored in the quoted form of the relaunch list.
    const Strings quoted = {"\"" + program + "\"", "\"a b\"", "\"c\""};
    ASSERT_EQ(execInChild(program, quoted, work), 0);
    EXPECT_EQ(recordedArguments(), (Strings{"a b", "c"}));
    // pwd ends its output with a newline. The folder is compared in canonical form.
    EXPECT_EQ(readFile(record.string() + ".cwd"), fs::canonical(work).string() + "\n");
    EXPECT_EQ(readFile(record.string() + ".env"), "inherited");

    // An unquoted trailing flag passes through as it is, after the quoted entries.
    const Strings withFlag = {"\"" + program + "\"", "\"a b\"", "\"c\"", "--disable-auto-update"};
    ASSERT_EQ(execInChild(program, withFlag, work), 0);
    EXPECT_EQ(recordedArguments(), (Strings{"a b", "c", "--disable-auto-update"}));
}

TEST_F(ChildProgram, ExecReplacingReturnsWhenTheProgramCannotStart)
{
    const fs::path notExecutable = folder / "plain.sh";
    writeScript(notExecutable, "#!/bin/sh\nexit 0\n", false);
    // A missing program and a file without execute permission both make execReplacing return, so
    // the child exits with 1.
    EXPECT_EQ(execInChild((folder / "missing").string(), {"missing"}, folder), 1);
    EXPECT_EQ(execInChild(notExecutable.string(), {notExecutable.string()}, folder), 1);
}

TEST_F(ChildProgram, SpawnAndWaitSplitsArgumentsLikeWindows)
{
    ::setenv("PROCESS_TEST_MARK", "from parent", 1);
    const std::string program = recorder.string();
    // Slash flags pass unchanged, and "\"x y\"" becomes the single argument x y, the way a Windows
    // command line splits.
    ASSERT_TRUE(spawnAndWait(program, {"\"" + program + "\"", "/VERYSILENT", "/NORESTART", "\"x y\""}));
    EXPECT_EQ(recordedArguments(), (Strings{"/VERYSILENT", "/NORESTART", "x y"}));
    EXPECT_EQ(readFile(record.string() + ".env"), "from parent");
    ::unsetenv("PROCESS_TEST_MARK");
}

TEST_F(ChildProgram, SpawnAndWaitSucceedsOnlyForANormalExitWithZero)
{
    struct Case
    {
        const char* name;
        const char* body;
        bool expected;
    };
    // Exit 255 is the largest exit code; the two kill cases end the shell by a signal, which also
    // counts as failure even though no nonzero exit code is produced.
    const Case cases[] = {
        {"zero", "exit 0", true},
        {"one", "exit 1", false},
        {"large", "exit 255", false},
        {"killed", "kill -KILL $$", false},
        {"terminated", "kill -TERM $$", false},
    };
    for (const auto& c : cases)
    {
        const fs::path script = folder / (std::string(c.name) + ".sh");
        writeScript(script, std::string("#!/bin/sh\n") + c.body + "\n");
        EXPECT_EQ(spawnAndWait(script.string(), {script.string()}), c.expected) << c.name;
    }
}

TEST_F(ChildProgram, SpawnAndWaitFailsWhenTheProgramCannotStart)
{
    const fs::path plain = folder / "plain.sh";
    writeScript(plain, "#!/bin/sh\nexit 0\n", false);
    EXPECT_FALSE(spawnAndWait((folder / "missing").string(), {"missing"}));
    EXPECT_FALSE(spawnAndWait(plain.string(), {plain.string()}));
    // A folder path fails as well, like the missing and non-executable files.
    EXPECT_FALSE(spawnAndWait(folder.string(), {folder.string()}));
}

TEST_F(ChildProgram, OwnerExecutePermissionMakesADownloadRunnable)
{
    const fs::path download = folder / "installer.sh";
    writeScript(download, "#!/bin/sh\nexit 0\n", false);
    // Owner read/write plus group read, without any execute bit, so the first spawn must fail.
    fs::permissions(download, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_FALSE(spawnAndWait(download.string(), {download.string()}));

    ASSERT_TRUE(addOwnerExecutePermission(download.string()));
    const auto perms = fs::status(download).permissions();
    EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
    EXPECT_NE(perms & fs::perms::group_read, fs::perms::none) << "other bits are kept";
    // Only the owner execute bit is added; the group read bit set above survives and group execute
    // stays off.
    EXPECT_EQ(perms & fs::perms::group_exec, fs::perms::none) << "only the owner gains execute";
    EXPECT_TRUE(spawnAndWait(download.string(), {download.string()}));

    // A missing file gives false rather than creating anything.
    EXPECT_FALSE(addOwnerExecutePermission((folder / "missing").string()));
}
} // namespace
