#include "ComponentEntry.h"
#include "ConfirmationFile.h"
#include "FileHelpers.h"
#include "Installer.h"

#include "common/CapturedLog.h"
#include "common/InstallTestFiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <string>

using namespace Norvale::UpdateManager;
using namespace InstallTestFiles;
namespace fs = boost::filesystem;

namespace
{
class ConfirmationFileTest : public ::testing::Test
{
protected:
    fs::path download(const std::string& name, const std::string& content)
    {
        const auto file = scratch / name;
        writeFile(file, content);
        return file;
    }
    static std::string confirmationOf(const fs::path& file) { return readFile(ConfirmationPath(file.string())); }

    ScratchFolder scratch{"confirmation"};
    Installer installer;
};
} // namespace

TEST_F(ConfirmationFileTest, PathIsTheFileNameWithConfirmAppended)
{
    EXPECT_EQ(ConfirmationPath("/downloads/setup.exe"), fs::path("/downloads/setup.exe.confirm"));
}

TEST_F(ConfirmationFileTest, WritesEveryValueAsAStringInTheWritersLayout)
{
    const auto file = download("Setup 1.0.exe", "hello");
    WriteConfirmation(installer, "", "", file.string());
    EXPECT_EQ(confirmationOf(file), "{\n"
                                    "    \"size\": \"5\",\n"
                                    "    \"checksum\": \"5d41402abc4b2a76b9719d911017c592\",\n"
                                    "    \"extension\": \".exe\"\n"
                                    "}\n");
}

TEST_F(ConfirmationFileTest, GivenChecksumAndExtensionWinAndTheInstallerFileIsTheDefault)
{
    installer.installerFile = download("download", "zip bytes");
    writeFile(ConfirmationPath(installer.installerFile.string()), "old content that is replaced");
    WriteConfirmation(installer, "given", ".zip", "");
    EXPECT_EQ(confirmationOf(installer.installerFile), "{\n"
                                                       "    \"size\": \"9\",\n"
                                                       "    \"checksum\": \"given\",\n"
                                                       "    \"extension\": \".zip\"\n"
                                                       "}\n");
}

TEST_F(ConfirmationFileTest, WriteFailureReachesTheCaller)
{
    EXPECT_THROW(WriteConfirmation(installer, "", "", (scratch / "missing/folder/file.exe").string()),
                 boost::property_tree::json_parser_error);
}

TEST_F(ConfirmationFileTest, VerifyComparesRecordedAndActualSizes)
{
    struct Case
    {
        const char* label;
        std::string content;
        const char* confirmation; // nullptr: no confirmation file
        bool verified;
        std::string logLine;      // expected error line part, "" for none
    };
    const Case cases[] = {
        {"matching", "12345", R"({"size": "5"})", true, ""},
        {"matching number", "12345", R"({"size": 5})", true, ""},
        {"different size", "12345", R"({"size": "6"})", false, ""},
        {"size missing", "12345", R"({"checksum": "x"})", false, ""},
        {"size not a number", "12345", R"({"size": "five"})", false, ""},
        {"not JSON", "12345", "{ size", false, "Error reading confirm file "},
        {"no confirmation file", "12345", nullptr, false, "Error reading confirm file "},
        {"empty file", "", R"({"size": "0"})", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto file = download("setup.exe", c.content);
        const auto confirmation = ConfirmationPath(file.string());
        fs::remove(confirmation);
        if (c.confirmation)
            writeFile(confirmation, c.confirmation);

        testkit::CapturedLog log;
        EXPECT_EQ(VerifyConfirmation(file.string(), confirmation.string()), c.verified);
        EXPECT_EQ(fs::exists(confirmation), c.verified); // a failed check removes it
        if (!c.logLine.empty())
        {
                EXPECT_TRUE(log.contains(c.logLine + confirmation.string())) << log.text();
        }
    }
}

TEST_F(ConfirmationFileTest, ConfirmedExtensionFallsBackToTheFilesOwn)
{
    struct Case
    {
        const char* label;
        std::string name;
        const char* confirmation;
        std::string extension;
    };
    const Case cases[] = {
        {"recorded zip", "setup.exe", R"({"extension": ".zip"})", ".zip"},
        {"no confirmation file", "setup.tar.gz", nullptr, ".gz"},
        {"no extension at all", "installer", nullptr, ""},
        {"empty recorded extension", "setup.msi", R"({"extension": ""})", ".msi"},
        {"extension missing", "setup.msi", R"({"size": "3"})", ".msi"},
        {"not JSON", "setup.exe", "[[[", ".exe"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto file = download(c.name, "abc");
        fs::remove(ConfirmationPath(file.string()));
        if (c.confirmation)
            writeFile(ConfirmationPath(file.string()), c.confirmation);
        EXPECT_EQ(ReadConfirmedExtension(file), c.extension);
    }
}

TEST(ComponentEntryTest, StateFollowsHashesAndDownloadData)
{
    struct Case
    {
        const char* label;
        std::string url;
        std::string file;
        std::string installedHash;
        std::string hash;
        ProductStatus state;
    };
    const Case cases[] = {
        {"both hashes empty, no file", "https://x/a", "", "", "", ProductStatus::UpToDate},
        {"installed hash matches", "https://x/a", "/d/a", "h1", "h1", ProductStatus::UpToDate},
        {"hash brought by another product", "https://x/a", "/d/a", "h0", "skip-me", ProductStatus::UpToDate},
        {"to download", "https://x/a", "/d/a", "h0", "h1", ProductStatus::UpdateNeeded},
        {"URL but no file path", "https://x/a", "", "h0", "h1", ProductStatus::Unknown},
        {"file but no URL", "", "/d/a", "h0", "h1", ProductStatus::Unknown},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Installer installer;
        installer.skipHashes = {"skip-me"};
        AddComponent(installer, c.url, "sum", c.file, c.installedHash, c.hash, "kind", "name", "1.0");
        ASSERT_EQ(installer.components.size(), 1u);
        const auto& entry = installer.components[0];
        EXPECT_EQ(entry.state, c.state);
        EXPECT_EQ(entry.url, c.url);
        EXPECT_EQ(entry.checksum, "sum");
        EXPECT_EQ(entry.kind, "kind");
    }
}

TEST(ComponentEntryTest, UsesComponentsDecidesTheInstallationWay)
{
    struct Entry
    {
        std::string url;
        std::string hash;
        ProductStatus state;
    };
    struct Case
    {
        const char* label;
        std::string type;
        std::string installerUrl;
        bool silent;
        std::vector<Entry> entries;
        bool componentWise;
    };
    const auto toDownload = ProductStatus::UpdateNeeded;
    const auto downloaded = ProductStatus::InstallerAvailable;
    const Case cases[] = {
        {"two ready components, not silent", "soft", "https://x/setup.exe", false,
         {{"https://x/a", "h1", toDownload}, {"https://x/b", "h2", toDownload}}, false},
        {"silent, one unused hash", "soft", "https://x/setup.exe", true, {{"https://x/a", "unused", toDownload}}, true},
        {"silent, all ready", "soft", "https://x/setup.exe", true,
         {{"https://x/a", "h1", toDownload}, {"https://x/b", "h2", downloaded}}, false},
        {"silent, one up to date", "soft", "https://x/setup.exe", true,
         {{"https://x/a", "h1", ProductStatus::UpToDate}}, true},
        {"zip installer link", "soft", "https://x/bundle.zip", false, {{"https://x/a", "h1", toDownload}}, true},
        {"forced component", "soft", "https://x/setup.exe", false, {{"https://x/a", "force", toDownload}}, true},
        {"not soft", "firmware", "https://x/bundle.zip", true, {{"https://x/a", "force", toDownload}}, false},
        {"no components", "soft", "https://x/bundle.zip", true, {}, false},
        {"an empty URL", "soft", "https://x/bundle.zip", true, {{"https://x/a", "h1", toDownload}, {"", "h2", toDownload}},
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Installer installer;
        installer.key = {"SKU", c.type};
        installer.installerUrl = c.installerUrl;
        installer.silent = c.silent;
        for (const auto& e : c.entries)
        {
            ComponentEntry entry;
            entry.url = e.url;
            entry.hash = e.hash;
            entry.state = e.state;
            installer.components.push_back(entry);
        }
        EXPECT_EQ(UsesComponents(installer), c.componentWise);
    }
}

TEST(ComponentEntryTest, EmptyUrlIsReported)
{
    Installer installer;
    installer.key = {"SKU", "soft"};
    installer.components.push_back(ComponentEntry{});
    testkit::CapturedLog log;
    EXPECT_FALSE(UsesComponents(installer));
    EXPECT_TRUE(log.contains("Some of the components have empty download URL")) << log.text();
}
