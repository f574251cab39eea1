// Version finders: path tokens, file versions, JSON version files, registry
// values, and the set that asks them in order.

#include "scanner/FileVersionFinder.h"
#include "scanner/JsonVersionFinder.h"
#include "scanner/PathMacros.h"
#include "scanner/RegKeyVersionFinder.h"
#include "scanner/VersionFinderSet.h"
#include "support/KnownFolderPath.h"

#include "common/CapturedLog.h"
#include "updatemanager/scanner/ScanFolders.h"

#include <gtest/gtest.h>

using namespace Norvale::UpdateManager;
using Norvale::Platform::RegistryRoot;

namespace
{
class VersionFinderTest : public scantest::ScanFolders
{
protected:
    struct Result
    {
        bool found;
        std::string version;
        bool exists;
    };

    static Result run(const VersionFinder& finder, const std::string& before = "before")
    {
        Result result{false, before, true};
        result.found = finder.find(result.version, result.exists);
        return result;
    }
};
} // namespace

TEST_F(VersionFinderTest, PathTokensBecomeKnownFolders)
{
    struct Case
    {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"<pf86>/Vendor/a.exe", pf86() + "/Vendor/a.exe"},
        {"<pf64>/a", pf64() + "/a"},
        {"<data>/Install", data() + "/Install"},
        {"<user>/prefs", user() + "/prefs"},
        {"<pf86><pf64>", pf86() + pf64()},
        {"<PF86>/a", "<PF86>/a"},             // case-sensitive
        {"<pf86 >/a", "<pf86 >/a"},           // not exactly six characters
        {"<name>/<pf86>/x", "<name>/" + pf86() + "/x"},
        {"<<pf86>/x", "<<pf86>/x"},           // the token runs from the first "<"
        {"a>b<data>", "a>b" + data()},
        {"<pf86", "<pf86"},                   // no closing bracket
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandPathMacros(c.text), c.expected) << c.text;
}

TEST_F(VersionFinderTest, InsertedFolderIsNotScannedAgain)
{
    ::setenv("UPDATER_PROGRAMFILES_X86_DIR", "/x/<data>", 1);
    EXPECT_EQ(ExpandPathMacros("<pf86>/a"), "/x/<data>/a");
}

TEST_F(VersionFinderTest, SixtyFourBitFolderFallsBackToTheSystemDrive)
{
    // The folder is unresolvable when it cannot be expressed as a path of the
    // platform's limits; skip where the known-folder lookup accepts any length.
    ::setenv("UPDATER_PROGRAMFILES_X64_DIR", ("/" + std::string(300, 'x')).c_str(), 1);
    std::string folder;
    if (Norvale::getKnownFolderPath(Norvale::FOLDERID_ProgramFilesX64, folder))
        GTEST_SKIP() << "the 64-bit program folder cannot be made unresolvable here";
    ::setenv("SystemDrive", "C:", 1);
    EXPECT_EQ(ExpandPathMacros("<pf64>/x"), "C:/Program Files/x");
    ::unsetenv("SystemDrive");
    EXPECT_EQ(ExpandPathMacros("<pf64>/x"), "<pf64>/x");
}

TEST_F(VersionFinderTest, FileFinderReadsTheVersionResource)
{
    writeProgram(root / "pf86" / "Vendor" / "synth.exe", {1, 2, 3, 4});
    writeText(root / "pf86" / "Vendor" / "plain.txt", "no version here");

    const auto withVersion = run(FileVersionFinder("<pf86>/Vendor/synth.exe"));
    EXPECT_TRUE(withVersion.found);
    EXPECT_EQ(withVersion.version, "1.2.3.4");
    EXPECT_TRUE(withVersion.exists);

    const auto withoutVersion = run(FileVersionFinder("<pf86>/Vendor/plain.txt"));
    EXPECT_FALSE(withoutVersion.found);
    EXPECT_EQ(withoutVersion.version, "before");
    EXPECT_TRUE(withoutVersion.exists);

    const auto missing = run(FileVersionFinder("<pf86>/Vendor/missing.exe"));
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.version, "before");
    EXPECT_FALSE(missing.exists);

    // A folder exists too, but has no version.
    const auto folder = run(FileVersionFinder("<pf86>/Vendor"));
    EXPECT_FALSE(folder.found);
    EXPECT_TRUE(folder.exists);
}

TEST_F(VersionFinderTest, JsonFinderReadsTheVersionMember)
{
    struct Case
    {
        const char* content;
        bool found;
        const char* version;
        bool warning;
    };
    const Case cases[] = {
        {R"({"version": "2.1.0"})", true, "2.1.0", false},
        {R"({"version": 3.5, "other": 1})", true, "3.5", false},
        {R"({"version": ""})", false, "", false}, // an empty version empties the text
        {R"({"name": "x"})", false, "before", true},
        {R"({"version": )", false, "before", true},
        {R"([1, 2])", false, "before", true},
    };
    testkit::CapturedLog log;
    for (const auto& c : cases)
    {
        log.clear();
        writeText(root / "data" / "version.json", c.content);
        const auto result = run(JsonVersionFinder("<data>/version.json"));
        EXPECT_EQ(result.found, c.found) << c.content;
        EXPECT_EQ(result.version, c.version) << c.content;
        EXPECT_TRUE(result.exists) << c.content;
        EXPECT_EQ(log.contains("Bad json syntax in file '" + data() + "/version.json': "), c.warning) << log.text();
    }
    const auto missing = run(JsonVersionFinder("<data>/absent.json"));
    EXPECT_FALSE(missing.found);
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.version, "before");
}

TEST_F(VersionFinderTest, SetTakesTheFirstVersionFound)
{
    writeProgram(root / "pf86" / "a.exe", {1, 0, 0, 1});
    writeProgram(root / "pf86" / "b.exe", {2, 0, 0, 2});
    writeText(root / "pf86" / "plain.txt", "x");

    VersionFinderSet firstWins;
    firstWins.Add(std::make_unique<FileVersionFinder>("<pf86>/missing.exe"));
    firstWins.Add(std::make_unique<FileVersionFinder>("<pf86>/a.exe"));
    firstWins.Add(std::make_unique<FileVersionFinder>("<pf86>/b.exe"));
    auto result = run(firstWins);
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.version, "1.0.0.1");
    EXPECT_TRUE(result.exists);

    VersionFinderSet existsWithoutVersion;
    existsWithoutVersion.Add(std::make_unique<FileVersionFinder>("<pf86>/plain.txt"));
    existsWithoutVersion.Add(std::make_unique<FileVersionFinder>("<pf86>/missing.exe"));
    result = run(existsWithoutVersion);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.version, "unknown");
    EXPECT_TRUE(result.exists);

    VersionFinderSet nothingThere;
    nothingThere.Add(std::make_unique<FileVersionFinder>("<pf86>/missing.exe"));
    nothingThere.Add(std::make_unique<JsonVersionFinder>("<pf86>/missing.json"));
    result = run(nothingThere);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.version, "not_installed");
    EXPECT_FALSE(result.exists);

    result = run(VersionFinderSet());
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.version, "not_installed");
}

TEST_F(VersionFinderTest, SetKeepsAnEmptyJsonVersion)
{
    writeText(root / "data" / "v.json", R"({"version": ""})");
    VersionFinderSet set;
    set.Add(std::make_unique<JsonVersionFinder>("<data>/v.json"));
    const auto result = run(set);
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.version, "");
}

TEST_F(VersionFinderTest, RootKeyIsResolvedFromTheStartOfTheText)
{
    struct Case
    {
        const char* text;
        std::optional<RegistryRoot> root;
    };
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE\\Software\\X", RegistryRoot::LocalMachine},
        {"hkey_local_machine\\Software\\X", RegistryRoot::LocalMachine},
        {"HKEY_CURRENT_USER\\Software", RegistryRoot::CurrentUser},
        {"HKEY_CLASSES_ROOT\\.syn", RegistryRoot::ClassesRoot},
        {"HKCU\\Software\\X", std::nullopt},
        {"HKEY_USERS\\.Default", std::nullopt},
        {"", std::nullopt},
    };
    testkit::CapturedLog log;
    for (const auto& c : cases)
    {
        log.clear();
        EXPECT_EQ(ResolveRootKey(c.text), c.root) << c.text;
        const std::string line = "Reg Key is none of {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT}\n"
                                 " The registrykey could not be resolved.";
        EXPECT_EQ(log.contains(line), !c.root) << c.text << log.text();
        if (!c.root)
        {
            EXPECT_TRUE(log.contains("external")) << log.text();
        }
    }
}

TEST_F(VersionFinderTest, RegistryFinderSplitsTheValueName)
{
    const RegKeyVersionFinder backslash("HKEY_LOCAL_MACHINE\\Software\\Vendor\\InstallDir", "a.exe", "");
    EXPECT_EQ(backslash.KeyPath(), "HKEY_LOCAL_MACHINE\\Software\\Vendor");
    EXPECT_EQ(backslash.ValueName(), "InstallDir");
    const RegKeyVersionFinder slash("HKEY_LOCAL_MACHINE\\Software/Vendor/InstallDir", "a.exe", "");
    EXPECT_EQ(slash.KeyPath(), "HKEY_LOCAL_MACHINE\\Software/Vendor");
    EXPECT_EQ(slash.ValueName(), "InstallDir");
    const RegKeyVersionFinder none("InstallDir", "a.exe", "");
    EXPECT_EQ(none.KeyPath(), "InstallDir");
    EXPECT_EQ(none.ValueName(), "InstallDir");
}

TEST_F(VersionFinderTest, RegistryFinderReadsTheFileInTheNamedFolder)
{
    const auto folder = root / "pf86" / "Synth";
    writeProgram(folder / "bin" / "synth.exe", {5, 6, 7, 8});
    writeProgram(folder / "top.exe", {9, 0, 0, 1});
    writeText(folder / "readme.txt", "x");
    std::string escaped;
    for (char c : folder.string())
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    writeRegistry("synth.reg", "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth]\n"
                               "\"InstallDir\"=\"" + escaped + "\"\n"
                               "\"Missing\"=\"" + escaped + "/nowhere\"\n"
                               "\"Count\"=dword:00000001\n"
                               "\"Huge\"=\"" + std::string(2048, 'h') + "\"\n");
    struct Case
    {
        const char* registryText;
        const char* fileName;
        const char* subFolder;
        bool found;
        const char* version;
        bool exists;
    };
    const Case cases[] = {
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\InstallDir", "synth.exe", "bin", true, "5.6.7.8", true},
        {"hkey_local_machine\\software\\NORVALE\\synth\\installdir", "synth.exe", "bin", true, "5.6.7.8", true},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth/InstallDir", "top.exe", "", true, "9.0.0.1", true},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\InstallDir", "readme.txt", "", false, "before", true},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\InstallDir", "absent.exe", "", false, "before", false},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\Missing", "top.exe", "", false, "before", false},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\NoSuchValue", "top.exe", "", false, "before", false},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\Count", "top.exe", "", false, "before", false},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Synth\\Huge", "top.exe", "", false, "before", false},
        {"HKEY_LOCAL_MACHINE/SOFTWARE/Norvale/Synth/InstallDir", "top.exe", "", false, "before", false},
        {"HKEY_CURRENT_USER\\SOFTWARE\\Norvale\\Synth\\InstallDir", "top.exe", "", false, "before", false},
        {"HKLM\\SOFTWARE\\Norvale\\Synth\\InstallDir", "top.exe", "", false, "before", false},
    };
    for (const auto& c : cases)
    {
        const auto result = run(RegKeyVersionFinder(c.registryText, c.fileName, c.subFolder));
        EXPECT_EQ(result.found, c.found) << c.registryText << " " << c.fileName;
        EXPECT_EQ(result.version, c.version) << c.registryText << " " << c.fileName;
        EXPECT_EQ(result.exists, c.exists) << c.registryText << " " << c.fileName;
    }
}

TEST_F(VersionFinderTest, RegistryValueLongerThanTheNarrowBufferIsNotRead)
{
    // A real folder whose path needs more than 2048 bytes, and one just below.
    auto deep = root;
    while (deep.string().size() < 2100)
        deep /= std::string(200, 'd');
    auto shallow = root;
    while (shallow.string().size() < 1800)
        shallow /= std::string(200, 's');
    writeProgram(deep / "app.exe", {1, 1, 1, 1});
    writeProgram(shallow / "app.exe", {2, 2, 2, 2});
    writeRegistry("long.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Long]\n\"Deep\"=\"" + deep.string() +
                                  "\"\n\"Shallow\"=\"" + shallow.string() + "\"\n");

    const auto tooLong = run(RegKeyVersionFinder("HKEY_CURRENT_USER\\Software\\Long\\Deep", "app.exe", ""));
    EXPECT_FALSE(tooLong.found);
    EXPECT_FALSE(tooLong.exists);
    const auto fits = run(RegKeyVersionFinder("HKEY_CURRENT_USER\\Software\\Long\\Shallow", "app.exe", ""));
    EXPECT_TRUE(fits.found);
    EXPECT_EQ(fits.version, "2.2.2.2");
}

TEST_F(VersionFinderTest, RegistryFinderReadsAWinePrefix)
{
    writeProgram(root / "pf64" / "Synth" / "synth.exe", {3, 1, 0, 7});
    writeText(root / "prefix" / "system.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
              "[Software\\\\Norvale\\\\Synth] 1700000000\n#time=1d9f0c0e3a4b5c6\n"
              "\"InstallDir\"=\"" + pf64() + "/Synth\"\n");
    ::setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
    const auto result = run(RegKeyVersionFinder("HKEY_LOCAL_MACHINE\\Software\\Norvale\\Synth\\InstallDir",
                                                 "synth.exe", ""));
    ::unsetenv("WINEPREFIX");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.version, "3.1.0.7");
}
