/*
 * Checks the updater's last step from end to end. A shell script in a scratch folder plays the
 * product and records how it was started, and each run goes through argument parsing,
 * recordWindowResult and relaunchAfterShutdown in a forked child. The fixture clears the shared
 * relaunchArguments and relaunchFlag before and after every test, since those functions read and
 * write them. Direct tests cover relaunchProgramPath, recordWindowResult and the removal of the
 * logger at a normal end.
 */
#include "app/CommandLine.h"
#include "app/Relaunch.h"

#include "support/CLog.h"

#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Norvale::Updater;
using Strings = std::vector<std::string>;

namespace
{
// A product stand-in that records its arguments (NUL-separated), working folder
// and one environment variable, in a private folder.
class RelaunchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A blank in the program path: it must survive the quoting and splitting.
        product = folder / "My Product";
        record = folder / "record";
        // The script first empties the record, then writes each argument followed by a NUL, so
        // blanks and empty arguments stay distinguishable; it also records its working folder and
        // RELAUNCH_MARK.
        std::ofstream(product) << "#!/bin/sh\n"
                                  ": > \"$RECORD\"\n"
                                  "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$RECORD\"; done\n"
                                  "pwd > \"$RECORD.cwd\"\n"
                                  "printf '%s' \"$RELAUNCH_MARK\" > \"$RECORD.env\"\n"
                                  "exit 0\n";
        // Owner-only rights including execute, so the script can be started; one test takes
        // execute away again.
        fs::permissions(product, fs::perms::owner_all);
        relaunchArguments.clear();
        relaunchFlag = false;
    }
    void TearDown() override
    {
        relaunchArguments.clear();
        relaunchFlag = false;
    }

    static std::string readFile(const fs::path& path) { return testkit::readFile(path.string()); }
    Strings recordedArguments() const
    {
        Strings arguments;
        const std::string all = readFile(record);
        std::string::size_type start = 0, end;
        // Each argument ends in a NUL, so the loop finds every one and nothing is left after the
        // last.
        while ((end = all.find('\0', start)) != std::string::npos)
        {
            arguments.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        return arguments;
    }

    // Parses the command line, records the window's result and runs the last step
    // in a child process, as the updater's entry does; returns its exit code.
    int runUpdaterEnd(const Strings& commandLine, bool relaunchRequested, bool updateSucceeded)
    {
        // The child runs code that may end or replace the process, which leaves the test process
        // and its logger untouched.
        pid_t pid = ::fork();
        if (pid == 0)
        {
            auto parsed = parseArguments(commandLine);
            if (!parsed)
                ::_exit(90);
            relaunchArguments = parsed->relaunchArguments;
            ::setenv("RECORD", record.c_str(), 1);
            ::setenv("RELAUNCH_MARK", "from updater", 1);
            // The child works in the scratch folder, so the folder the product records shows
            // whether the relaunch keeps the working folder.
            if (::chdir(folder.c_str()) != 0)
                ::_exit(91);
            recordWindowResult(relaunchRequested, updateSucceeded);
            ::_exit(relaunchAfterShutdown());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // -1 stands for a child that did not exit normally, for example one ended by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    testkit::ScratchFolder scratch{"relaunch-test"};
    fs::path folder = scratch.path().string();
    fs::path product;
    fs::path record;
};

TEST_F(RelaunchTest, ProductGetsItsOriginalArgumentsAfterACompletedUpdate)
{
    ASSERT_EQ(runUpdaterEnd({"--product-sku", "p", "--", product.string(), "a b", "c"}, true, true), 0);
    // The program path itself is not among the product's arguments.
    EXPECT_EQ(recordedArguments(), (Strings{"a b", "c"}));
    // The product starts in the updater's working folder and sees the environment that the updater
    // set.
    EXPECT_EQ(readFile(record.string() + ".cwd"), fs::canonical(folder).string() + "\n");
    EXPECT_EQ(readFile(record.string() + ".env"), "from updater");
}

TEST_F(RelaunchTest, FailedUpdateAddsDisableAutoUpdate)
{
    ASSERT_EQ(runUpdaterEnd({"--product-sku", "p", "--", product.string(), "a b", "c"}, true, false), 0);
    // A failed update adds "--disable-auto-update" after the original arguments.
    EXPECT_EQ(recordedArguments(), (Strings{"a b", "c", "--disable-auto-update"}));
}

TEST_F(RelaunchTest, AlreadyQuotedAndEmptyArgumentsArriveIntact)
{
    // The quoted program path, an empty word, a quoted word and a trailing "--" all arrive exactly
    // as unquoted words.
    ASSERT_EQ(runUpdaterEnd({"--product-sku", "p", "--", "\"" + product.string() + "\"", "", "\"x y\"", "--"},
                            true, true),
              0);
    EXPECT_EQ(recordedArguments(), (Strings{"", "x y", "--"}));
}

TEST_F(RelaunchTest, NothingStartsWithoutTheFlagOrWithoutACommandLine)
{
    EXPECT_EQ(runUpdaterEnd({"--product-sku", "p", "--", product.string(), "a"}, false, false), 0);
    // "--" as the last argument: the failed update's word alone is no command line.
    EXPECT_EQ(runUpdaterEnd({"--product-sku", "p", "--"}, true, false), 0);
    EXPECT_EQ(runUpdaterEnd({"--product-sku", "p"}, true, true), 0);
    // The script empties the record first thing, so a missing record proves that none of the three
    // runs started the product.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(RelaunchTest, ProductThatCannotStartGivesExitCodeOne)
{
    // A missing program and one without execute rights both give exit code 1.
    EXPECT_EQ(runUpdaterEnd({"--product-sku", "p", "--", (folder / "missing").string()}, true, true), 1);
    fs::permissions(product, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(runUpdaterEnd({"--product-sku", "p", "--", product.string()}, true, true), 1);
}

TEST_F(RelaunchTest, ProgramPathLosesOneQuoteOnEachSide)
{
    EXPECT_EQ(relaunchProgramPath("\"/opt/My App/run\""), "/opt/My App/run");
    // Exactly one quote goes from each side: "\"\"x\"\"" keeps its inner pair, and a lone quote
    // becomes empty.
    EXPECT_EQ(relaunchProgramPath("\"\"x\"\""), "\"x\"");
    EXPECT_EQ(relaunchProgramPath("/opt/run"), "/opt/run");
    EXPECT_EQ(relaunchProgramPath("\""), "");
    EXPECT_EQ(relaunchProgramPath(""), "");
}

TEST_F(RelaunchTest, WindowResultSetsTheFlagAndMarksAFailedUpdate)
{
    // Without a relaunch request nothing is set or added.
    recordWindowResult(false, false);
    EXPECT_FALSE(relaunchFlag);
    EXPECT_TRUE(relaunchArguments.empty());

    relaunchArguments = {"\"/opt/run\""};
    recordWindowResult(true, true);
    EXPECT_TRUE(relaunchFlag);
    EXPECT_EQ(relaunchArguments, (Strings{"\"/opt/run\""}));

    // Each call that reports a failed update appends the word to the existing list.
    recordWindowResult(true, false);
    EXPECT_EQ(relaunchArguments, (Strings{"\"/opt/run\"", "--disable-auto-update"}));
}

TEST_F(RelaunchTest, NormalEndDestroysTheLogger)
{
    CLog::instance();
    ASSERT_TRUE(CLog::exists());
    // With no relaunch flag set, the end returns 0 and destroys the logger singleton.
    EXPECT_EQ(relaunchAfterShutdown(), 0);
    EXPECT_FALSE(CLog::exists());
}
} // namespace
