/*
 * Tests the support helpers: known folders resolved through environment overrides, file versions
 * read from generated PE files, the path of the running program, product names derived from module
 * paths, and the Resources object built from them. ScopedEnvironment restores every variable a
 * test changes. ResourcesTest destroys the logger and Resources singletons around each test so
 * that a fresh instance sees the environment the test sets.
 */
#include "support/CLog.h"
#include "support/FileVersion.h"
#include "support/KnownFolderPath.h"
#include "support/ModulePath.h"
#include "support/Resources.h"

#include "common/PeFixture.h"
#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Norvale;

namespace
{
struct CapturingListener : ILogListener
{
    std::vector<std::string> lines;
    void onLogLine(const std::string& line) override { lines.push_back(line); }
};

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment
{
public:
    void set(const char* name, const char* value)
    {
        // Only the first original value of a name is saved, so setting a name twice still restores
        // what it held before the test.
        if (!saved.count(name))
        {
            const char* old = std::getenv(name);
            // nullopt records that the variable was absent, so the destructor unsets it rather
            // than setting it to an empty value.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value unsets the variable for the rest of the test.
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved)
        {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

TEST(KnownFolderPath, ResolvesEveryFolderThroughItsOverride)
{
    ScopedEnvironment environment;
    const std::pair<KnownFolderId, const char*> folders[] = {
        {FOLDERID_ProgramData, "UPDATER_PROGRAMDATA_DIR"},
        {FOLDERID_Profile, "UPDATER_PROFILE_DIR"},
        {FOLDERID_Downloads, "UPDATER_DOWNLOADS_DIR"},
        {FOLDERID_ProgramFilesX86, "UPDATER_PROGRAMFILES_X86_DIR"},
        {FOLDERID_ProgramFilesX64, "UPDATER_PROGRAMFILES_X64_DIR"},
    };
    for (const auto& [id, variable] : folders)
    {
        const std::string value = std::string("/tmp/known/") + variable;
        // Each variable's value is returned verbatim as the folder path.
        environment.set(variable, value.c_str());
        std::string out = "unchanged";
        EXPECT_TRUE(getKnownFolderPath(id, out)) << variable;
        EXPECT_EQ(out, value);
    }
}

TEST(KnownFolderPath, UnresolvableFolderGivesFalseAndLeavesOutAlone)
{
    ScopedEnvironment environment;
    std::string out = "unchanged";
    // An id outside the known set gives false and leaves out as it was.
    EXPECT_FALSE(getKnownFolderPath(static_cast<KnownFolderId>(99), out));
    EXPECT_EQ(out, "unchanged");
}

TEST(FileVersion, FormatsTheFourNumbers)
{
    testkit::ScratchFolder folder{"support-test"};
    const std::string path = (folder / "setup.exe").string();
    TestKit::writeBinaryFile(path, TestKit::buildPeFile());
    std::string out;
    ASSERT_TRUE(getFileVersion(path, out));
    // The default fixture gives 300.2.3.4. The second fixture shows each of the four numbers
    // printed in full up to 65535, joined by dots.
    EXPECT_EQ(out, "300.2.3.4");

    TestKit::PeFixtureOptions options;
    options.fileVersion = {65535, 0, 0, 65535};
    TestKit::writeBinaryFile(path, TestKit::buildPeFile(options));
    ASSERT_TRUE(getFileVersion(path, out));
    EXPECT_EQ(out, "65535.0.0.65535");
}

TEST(FileVersion, NoVersionLeavesOutUnchanged)
{
    testkit::ScratchFolder folder{"support-test"};
    const std::string path = (folder / "notes.txt").string();
    TestKit::writeBinaryFile(path, {'h', 'e', 'l', 'l', 'o'});
    std::string out = "unchanged";
    EXPECT_FALSE(getFileVersion(path, out));
    // A file that is not a PE and a missing file both give false without touching out.
    EXPECT_FALSE(getFileVersion((folder / "missing.exe").string(), out));
    EXPECT_EQ(out, "unchanged");
}

TEST(ModulePath, IsThisTestProgram)
{
    const std::string path = GetDyLibFullPath();
    ASSERT_FALSE(path.empty());
    // equivalent compares file identity, so the check holds even if the two paths are spelled
    // differently.
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

TEST(ProductName, RenamesOnlyTheExactOldProductLine)
{
    // Only the exact, case-sensitive name "Tonal Deck 3" becomes "Tonal Deck 4"; a suffix or a
    // change of case keeps the name. The name is the file name without folders and without its
    // last extension, with either separator.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Program Files\\Tonal Deck 3.exe", "Tonal Deck 4"},
        {"/opt/norvale/Tonal Deck 3", "Tonal Deck 4"},
        {"C:\\Program Files\\Tonal Deck 3 Beta.exe", "Tonal Deck 3 Beta"},
        {"C:\\Program Files\\tonal deck 3.exe", "tonal deck 3"},
        {"C:\\dir\\app.beta.exe", "app.beta"},
        {"/usr/bin/updater", "updater"},
        {"updater.exe", "updater"},
    };
    for (const auto& [module, expected] : cases)
        EXPECT_EQ(productNameForModule(module), expected) << module;
}

class ResourcesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CLog::destroyInstance();
        Resources::destroyInstance();
    }
    void TearDown() override
    {
        CLog::destroyInstance();
        Resources::destroyInstance();
    }
    // The member is destroyed after TearDown, so the variables are restored only once both
    // singletons are gone.
    ScopedEnvironment environment;
};

TEST_F(ResourcesTest, SingletonResolvesProgramDataAndTheRunningProgram)
{
    environment.set("UPDATER_PROGRAMDATA_DIR", "/tmp/shared-data//");
    const Resources& resources = Resources::instance();
    // The trailing "//" of the override is trimmed, and the product name comes from the running
    // test program's file name.
    EXPECT_EQ(resources.programDataPath(), "/tmp/shared-data");
    EXPECT_EQ(resources.productName(), "support_resources_test");
    EXPECT_EQ(&Resources::instance(), &resources);
}

TEST_F(ResourcesTest, GivenModulePathNamesTheProduct)
{
    environment.set("UPDATER_PROGRAMDATA_DIR", "/srv/data");
    // A module path given to the constructor is used in place of the running program; an empty
    // path yields an empty product name.
    Resources renamed("C:\\Program Files\\Norvale\\Tonal Deck 3.exe");
    EXPECT_EQ(renamed.productName(), "Tonal Deck 4");
    EXPECT_EQ(renamed.programDataPath(), "/srv/data");
    Resources unknown("");
    EXPECT_EQ(unknown.productName(), "");
}

TEST_F(ResourcesTest, ResourcesFolderIsEmptyAndSaysSo)
{
    CapturingListener listener;
    CLog::instance().setListener(&listener);
    CLog::instance().setConsoleOutput(true);
    testing::internal::CaptureStdout();
    Resources resources("/usr/bin/updater");
    EXPECT_EQ(resources.getResourcesFolder(), "");
    testing::internal::GetCapturedStdout();
    // getResourcesFolder writes exactly one line, on the "description" channel.
    ASSERT_EQ(listener.lines.size(), 1u);
    EXPECT_NE(listener.lines[0].find("| description"), std::string::npos) << listener.lines[0];
    EXPECT_NE(listener.lines[0].find("Resources Folder not yet defined"), std::string::npos) << listener.lines[0];
    // The listener is a local object, so it is detached before it goes out of scope.
    CLog::instance().setListener(nullptr);
}

TEST_F(ResourcesTest, WithoutLoggingNothingIsPrinted)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Console output is never switched on here, so the same call that logs above prints nothing to
    // stdout or stderr.
    Resources resources("/usr/bin/updater");
    (void)resources.getResourcesFolder();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
} // namespace
