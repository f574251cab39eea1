/*
 * Checks how knownFolderPath resolves each known folder on Linux: a non-empty override variable
 * wins for every folder, the system folders fall back to fixed paths, the profile comes from HOME
 * or else the password database, and Downloads goes from XDG_DOWNLOAD_DIR to a user-dirs.dirs file
 * and finally to HOME/Downloads. The fixture clears every variable it manages and points HOME at a
 * scratch folder, so each test sees only what it sets itself. A last test checks that modulePath
 * names the running test program.
 */
#include "platform/KnownFolders.h"

#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using Norvale::Platform::KnownFolder;
using Norvale::Platform::knownFolderPath;
using Norvale::Platform::modulePath;

namespace
{
// The variables that SetUp clears and TearDown restores; a variable a test sets that is missing
// from this list would stay set for the tests that follow.
const char* const managedVariables[] = {
    "HOME", "XDG_CONFIG_HOME", "XDG_DOWNLOAD_DIR", "UPDATER_DOWNLOADS_DIR", "UPDATER_PROFILE_DIR",
    "UPDATER_PROGRAMDATA_DIR", "UPDATER_PROGRAMFILES_X86_DIR", "UPDATER_PROGRAMFILES_X64_DIR",
};

// Every test starts from a private fake home with no overrides; the variables are
// restored afterwards.
class KnownFolders : public ::testing::Test
{
protected:
    // Each value is copied into saved before unsetenv, because the pointer getenv returned is not
    // guaranteed to stay valid once the variable is removed; HOME is then set last, so it is the
    // only variable present.
    void SetUp() override
    {
        for (const char* name : managedVariables)
        {
            if (const char* value = std::getenv(name))
                saved[name] = value;
            ::unsetenv(name);
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    // Variables that had a value before the test get it back; the ones that had none are unset
    // again, even if the test set them.
    void TearDown() override
    {
        for (const char* name : managedVariables)
        {
            auto found = saved.find(name);
            if (found != saved.end())
                ::setenv(name, found->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    // Creates the configuration folder and replaces user-dirs.dirs; the temporary stream is closed
    // at the end of the statement, so the file is complete before knownFolderPath reads it.
    void writeUserDirs(const fs::path& configFolder, const std::string& text)
    {
        fs::create_directories(configFolder);
        std::ofstream(configFolder / "user-dirs.dirs") << text;
    }

    std::map<std::string, std::string> saved;
    // scratch is declared before home, so the folder exists by the time home takes its path.
    testkit::ScratchFolder scratch{"known-folders"};
    std::string home = scratch.path().string();
};

// XDG_DOWNLOAD_DIR is set to another place to show that the override still beats it for Downloads;
// each value contains its variable's name, so a folder that reads the wrong variable fails.
TEST_F(KnownFolders, OverridesWinForEveryFolder)
{
    const std::pair<KnownFolder, const char*> overrides[] = {
        {KnownFolder::Downloads, "UPDATER_DOWNLOADS_DIR"},
        {KnownFolder::Profile, "UPDATER_PROFILE_DIR"},
        {KnownFolder::ProgramData, "UPDATER_PROGRAMDATA_DIR"},
        {KnownFolder::ProgramFilesX86, "UPDATER_PROGRAMFILES_X86_DIR"},
        {KnownFolder::ProgramFilesX64, "UPDATER_PROGRAMFILES_X64_DIR"},
    };
    ::setenv("XDG_DOWNLOAD_DIR", "/elsewhere", 1);
    for (const auto& [folder, variable] : overrides)
    {
        const std::string value = home + "/override/" + variable;
        ::setenv(variable, value.c_str(), 1);
        EXPECT_EQ(knownFolderPath(folder), value) << variable;
    }
}

TEST_F(KnownFolders, SystemFoldersWithoutOverrides)
{
    // With no override, both program-files folders resolve to the same path.
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramData), "/var/lib");
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramFilesX86), "/opt");
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramFilesX64), "/opt");
    // An empty override counts as absent.
    ::setenv("UPDATER_PROGRAMDATA_DIR", "", 1);
    EXPECT_EQ(knownFolderPath(KnownFolder::ProgramData), "/var/lib");
}

TEST_F(KnownFolders, ProfileIsHomeElseThePasswordDatabase)
{
    EXPECT_EQ(knownFolderPath(KnownFolder::Profile), home);
    ::unsetenv("HOME");
    // HOME is gone, so the answer must come from the password database; it differs from home
    // because home is the scratch folder.
    const auto fromDatabase = knownFolderPath(KnownFolder::Profile);
    ASSERT_TRUE(fromDatabase.has_value()) << "the test user has a password-database entry";
    EXPECT_FALSE(fromDatabase->empty());
    EXPECT_NE(*fromDatabase, home);
}

TEST_F(KnownFolders, DownloadsFallsBackToHomeDownloads)
{
    EXPECT_EQ(knownFolderPath(KnownFolder::Downloads), home + "/Downloads");
}

TEST_F(KnownFolders, DownloadsFromTheXdgVariable)
{
    ::setenv("XDG_DOWNLOAD_DIR", "/data/dl", 1);
    // The file names another folder, but the variable is expected to win over it.
    writeUserDirs(fs::path(home) / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/Other\"\n");
    EXPECT_EQ(knownFolderPath(KnownFolder::Downloads), "/data/dl");
}

TEST_F(KnownFolders, DownloadsFromUserDirsFile)
{
    struct Case
    {
        const char* file;
        std::optional<std::string> expected; // nullopt: the $HOME/Downloads fall-back
    };
    // expected is appended to home ("/Fetched" gives home + "/Fetched", "" gives home itself), an
    // "ABS:" prefix marks a path used as it stands, and nullopt means the HOME/Downloads
    // fall-back; "$HOMEWORK/x" is not $HOME followed by a path, so it falls back.
    const Case cases[] = {
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/Fetched"},
        {"XDG_DOWNLOAD_DIR=\"${HOME}/Braced Name\"\n", "/Braced Name"},
        {"XDG_DOWNLOAD_DIR=\"/srv/absolute\"\n", std::string("ABS:/srv/absolute")},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", ""},
        {"  XDG_DOWNLOAD_DIR=\"$HOME/Indented\"\r\n", "/Indented"},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/Commented\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"relative/path\"\n", std::nullopt},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/x\"\n", std::nullopt},
        {"garbage without equals\n\n", std::nullopt},
    };
    for (const auto& c : cases)
    {
        // Each case overwrites the same file, so only its own text is read.
        writeUserDirs(fs::path(home) / ".config", c.file);
        std::string expected = home + "/Downloads";
        if (c.expected)
            expected = c.expected->rfind("ABS:", 0) == 0 ? c.expected->substr(4) : home + *c.expected;
        EXPECT_EQ(knownFolderPath(KnownFolder::Downloads), expected) << c.file;
    }
}

TEST_F(KnownFolders, DownloadsReadsUserDirsBelowXdgConfigHome)
{
    const fs::path config = fs::path(home) / "custom-config";
    // Both files exist, so the result shows that XDG_CONFIG_HOME is preferred over HOME/.config.
    writeUserDirs(config, "XDG_DOWNLOAD_DIR=\"$HOME/FromCustom\"\n");
    writeUserDirs(fs::path(home) / ".config", "XDG_DOWNLOAD_DIR=\"$HOME/FromDefault\"\n");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(knownFolderPath(KnownFolder::Downloads), home + "/FromCustom");
}

TEST(ModulePath, IsTheRunningProgram)
{
    const auto path = modulePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).filename(), "platform_knownfolders_test");
    // equivalent compares the files themselves, so a different spelling of the same path still
    // passes.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}
} // namespace
