/*
 * Tests how Installer::UpdateStatus works out a product's status and downloaded byte count from
 * the installed and latest version strings, the installer file on disk and the confirmation file
 * beside it. Each test stages files in its own scratch folder, sets Installer fields directly,
 * then calls UpdateStatus (or Init, which derives the status too) and checks status,
 * downloadedBytes and whether the confirmation file is still there. ComponentStatusTest registers
 * components, so the product status comes from one file per component instead of a single
 * installer file. The last tests cover the status texts, copying an Installer, the debug data dump
 * and HasExpectedChecksums.
 */
#include "ConfirmationFile.h"
#include "FileHelpers.h"
#include "Installer.h"
#include "ProductDescription.h"

#include "common/CapturedLog.h"
#include "common/InstallTestFiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

using namespace Norvale::UpdateManager;
using namespace InstallTestFiles;
namespace fs = boost::filesystem;

namespace
{
// How the confirmation file next to the installer file is prepared for one case before
// UpdateStatus runs.
enum class Confirmation
{
    None,
    Matching,
    WrongSize,
    NotJson,
};

// Matching goes through WriteConfirmation, which records the file as it is on disk at that moment,
// so the installer file has to be written before this call. The other two kinds write the
// confirmation text by hand.
void confirm(const Installer& installer, const fs::path& file, Confirmation kind)
{
    const auto path = ConfirmationPath(file.string());
    switch (kind)
    {
    case Confirmation::None:
        break;
    case Confirmation::Matching:
        WriteConfirmation(installer, "", "", file.string());
        break;
    case Confirmation::WrongSize:
        // Records a size of 1 while the table's body is 14 bytes long, so the cases using it
        // expect the confirmation to be deleted and the file counted as a paused download.
        writeFile(path, R"({"size": "1", "checksum": "", "extension": ".exe"})");
        break;
    case Confirmation::NotJson:
        // Text that cannot be parsed as JSON; the cases expect the same outcome as a size
        // mismatch.
        writeFile(path, "{ size: ");
        break;
    }
}

// Every test gets a fresh scratch folder and a default-constructed Installer.
class InstallerStatusTest : public ::testing::Test
{
protected:
    ScratchFolder scratch{"installer-status"};
    Installer installer;
};
} // namespace

TEST_F(InstallerStatusTest, SingleInstaller)
{
    // One row: versions passed to UpdateStatus, the status set before the call, the file content
    // (nullopt means no file is written), the kind of confirmation, whether an expected checksum
    // is set, and the status, byte count and confirmation presence expected afterwards.
    struct Case
    {
        const char* label;
        std::string installed;
        std::string latest;
        ProductStatus before;
        std::optional<std::string> file; // content; nothing: no file
        Confirmation confirmation;
        bool expectedChecksum;
        ProductStatus after;
        std::int64_t downloadedBytes;
        bool confirmationKept;
    };
    const std::string body = "installer body";
    // 14 here; the rows with an unconfirmed or rejected file expect exactly this many downloaded
    // bytes.
    const auto size = static_cast<std::int64_t>(body.size());
    using S = ProductStatus;
    using C = Confirmation;
    const Case cases[] = {
        {"nothing downloaded", "0.0", "1.0.0.1", S::Unknown, std::nullopt, C::None, true, S::UpdateNeeded, 0, false},
        {"not installed", "not_installed", "1.0", S::Unknown, std::nullopt, C::None, true, S::UpdateNeeded, 0, false},
        {"equal numbers", "2.0.0.0", "2.0", S::Unknown, body, C::Matching, true, S::UpToDate, 0, true},
        {"newer installed", "3.1", "3.0.9", S::UpdateNeeded, std::nullopt, C::None, true, S::UpToDate, 0, false},
        {"empty latest", "0.0", "", S::UpdateNeeded, body, C::Matching, true, S::Unknown, 0, true},
        {"latest without dots", "0.0", "latest", S::UpdateNeeded, body, C::Matching, true, S::Unknown, 0, true},
        {"unconfirmed file", "0.0", "1.0", S::Unknown, body, C::None, true, S::DownloadPaused, size, false},
        {"unconfirmed file, interrupted", "0.0", "1.0", S::DownloadInterrupted, body, C::None, true,
         S::DownloadInterrupted, size, false},
        {"recorded size differs", "0.0", "1.0", S::Unknown, body, C::WrongSize, true, S::DownloadPaused, size, false},
        {"confirmation not JSON", "0.0", "1.0", S::Unknown, body, C::NotJson, true, S::DownloadPaused, size, false},
        {"confirmed", "0.0", "1.0", S::DownloadPaused, body, C::Matching, true, S::InstallerAvailable, 0, true},
        {"confirmed but nothing to check it against", "0.0", "1.0", S::Unknown, body, C::Matching, false,
         S::DownloadPaused, size, true},
        {"empty file never verifies", "0.0", "1.0", S::Unknown, "", C::Matching, true, S::DownloadPaused, 0, false},
        {"install error stays", "0.0", "1.0", S::InstallError, body, C::Matching, true, S::InstallError, 77, true},
        {"download running", "0.0", "1.0", S::DownloadInProgress, body, C::None, true, S::DownloadInProgress, 0, false},
    };
    // All rows share one file path, so the file and its confirmation are removed first to keep a
    // row from seeing the previous row's files.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto file = scratch / "Setup 1.0.exe";
        fs::remove(file);
        fs::remove(ConfirmationPath(file.string()));
        installer.installerFile = file;
        installer.key = {"SKU", "soft"};
        // In this table only emptiness matters: the single row with an empty value stays
        // DownloadPaused even though its file is confirmed.
        installer.expectedChecksum = c.expectedChecksum ? "5f2b51ca2fdc5baa31ec02e002f69aec" : "";
        if (c.file)
            writeFile(file, *c.file);
        confirm(installer, file, c.confirmation);
        installer.status = c.before;
        // Preset so each row shows whether UpdateStatus rewrote the count; only the InstallError
        // row expects 77 back.
        installer.downloadedBytes = 77;

        installer.UpdateStatus(c.installed, c.latest);
        // Compared through StatusText so a failure prints readable status names rather than enum
        // numbers.
        EXPECT_EQ(StatusText(installer.status), StatusText(c.after));
        EXPECT_EQ(installer.downloadedBytes, c.downloadedBytes);
        EXPECT_EQ(fs::exists(ConfirmationPath(file.string())), c.confirmationKept);
    }
}

// Init replaces the preset InstallError and derives the status afresh: the unconfirmed 10-byte
// file "downloaded" gives DownloadPaused with 10 bytes.
TEST_F(InstallerStatusTest, InitStartsFromUnknownAndDerives)
{
    const auto file = scratch / "setup.exe";
    writeFile(file, "downloaded");
    installer.status = ProductStatus::InstallError;
    installer.Init({"SKU", "soft"}, "https://example.invalid/setup.exe", "abc", file, scratch / "uninstall.exe", "0.0",
                   "1.0");
    EXPECT_TRUE(installer.initialised);
    EXPECT_EQ(installer.key, (ProductKey{"SKU", "soft"}));
    EXPECT_EQ(installer.installerUrl, "https://example.invalid/setup.exe");
    EXPECT_EQ(installer.expectedChecksum, "abc");
    EXPECT_EQ(installer.uninstallerFile, scratch / "uninstall.exe");
    EXPECT_EQ(installer.status, ProductStatus::DownloadPaused);
    EXPECT_EQ(installer.downloadedBytes, 10);
}

TEST_F(InstallerStatusTest, InstallErrorSurvivesEveryPass)
{
    installer.status = ProductStatus::InstallError;
    // The installed version alternates between "0.0" and "9.9" and the latest between "" and
    // "1.0", covering every pairing across the passes; none of them may move the status off
    // InstallError.
    for (int pass = 0; pass < 50; ++pass)
        installer.UpdateStatus(pass % 2 ? "0.0" : "9.9", pass % 3 ? "1.0" : "");
    EXPECT_EQ(installer.status, ProductStatus::InstallError);
}

// The existence check on the 300-character name fails. The expectations are a logged warning and
// UpdateNeeded, the same as if no file were there.
TEST_F(InstallerStatusTest, FileCheckErrorIsWarnedAndCountsAsAbsent)
{
    installer.key = {"SKU", "soft"};
    installer.installerFile = scratch / std::string(300, 'n'); // longer than a name may be
    testkit::CapturedLog log;
    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::UpdateNeeded);
    EXPECT_TRUE(log.contains("Failed to check file existence. (")) << log.text();
}

// 3000000000 is above 2147483647, so the size has to go through the confirmation file and back
// without being cut to 32 bits.
TEST_F(InstallerStatusTest, ConfirmedSizeAboveTwoGigabytesVerifiesInFull)
{
    // Sparse: takes no room on disk.
    const auto file = scratch / "big.bin";
    writeFile(file, "");
    fs::resize_file(file, 3000000000ull);
    installer.key = {"SKU", "soft"};
    installer.installerFile = file;
    installer.expectedChecksum = "0123456789abcdef0123456789abcdef";
    WriteConfirmation(installer, installer.expectedChecksum, "", "");
    // The size is stored as a quoted decimal string, and it must keep all ten digits.
    EXPECT_NE(readFile(ConfirmationPath(file.string())).find("\"size\": \"3000000000\""), std::string::npos);
    // The file and its confirmation agree on their own before UpdateStatus is tried.
    EXPECT_TRUE(VerifyConfirmation(file.string(), ConfirmationPath(file.string()).string()));

    installer.status = ProductStatus::Unknown;
    installer.UpdateStatus("0.0", "1.0");
    // A confirmed file with a non-empty expected checksum is offered as InstallerAvailable.
    EXPECT_EQ(installer.status, ProductStatus::InstallerAvailable);
}

namespace
{
// A product installed component by component (its installer link is a zip).
class ComponentStatusTest : public InstallerStatusTest
{
protected:
    // The status is reset to Unknown so that each test starts from a state UpdateStatus derives
    // from the files.
    void SetUp() override
    {
        installer.key = {"SKU", "soft"};
        installer.installerUrl = "https://example.invalid/bundle.zip";
        installer.status = ProductStatus::Unknown;
    }

    // The installed hash defaults to "old", which differs from the "new" passed after it, so the
    // component needs an update; add(kind, "new") gives a component the tests treat as already
    // installed. Every component gets a non-empty checksum and a file named after its kind.
    fs::path add(const std::string& kind, const std::string& installedHash = "old")
    {
        const auto file = scratch / (kind + ".bin");
        AddComponent(installer, "https://example.invalid/" + kind, "0123456789abcdef0123456789abcdef", file,
                     installedHash, "new", kind, kind, "1.0");
        return file;
    }
};
} // namespace

// Two components with no files give UpdateNeeded and zero bytes.
TEST_F(ComponentStatusTest, NothingDownloadedNeedsUpdate)
{
    add("core");
    add("extras");
    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::UpdateNeeded);
    EXPECT_EQ(installer.downloadedBytes, 0);
}

TEST_F(ComponentStatusTest, AllConfirmedMakesInstallerAvailable)
{
    // Each outdated component gets a file and a confirmation that matches it.
    for (const auto& file : {add("core"), add("extras")})
    {
        writeFile(file, "component");
        WriteConfirmation(installer, "", "", file.string());
    }
    // Its unconfirmed file would otherwise count as a partial download.
    const auto current = add("current", "new"); // already installed: its file does not matter
    writeFile(current, "stale");

    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::InstallerAvailable);
    EXPECT_EQ(installer.components[0].state, ProductStatus::InstallerAvailable);
    EXPECT_EQ(installer.components[1].state, ProductStatus::InstallerAvailable);
    EXPECT_EQ(installer.components[2].state, ProductStatus::UpToDate);
}

// core has 5 confirmed bytes; extras has 3 bytes whose confirmation claims 999, so that
// confirmation is deleted and extras falls back to UpdateNeeded. The product keeps its
// DownloadInterrupted status, and 5 + 3 = 8 bytes are counted.
TEST_F(ComponentStatusTest, PartlyDownloadedIsPausedWithTheBytesOnDisk)
{
    const auto core = add("core");
    const auto extras = add("extras");
    writeFile(core, "12345");
    WriteConfirmation(installer, "", "", core.string());
    writeFile(extras, "123");
    writeFile(ConfirmationPath(extras.string()), R"({"size": "999"})");

    installer.status = ProductStatus::DownloadInterrupted;
    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::DownloadInterrupted);
    EXPECT_EQ(installer.downloadedBytes, 8);
    EXPECT_EQ(installer.components[0].state, ProductStatus::InstallerAvailable);
    EXPECT_EQ(installer.components[1].state, ProductStatus::UpdateNeeded);
    EXPECT_FALSE(fs::exists(ConfirmationPath(extras.string())));

    // With extras gone only core's 5 bytes remain, and starting from Unknown the product becomes
    // DownloadPaused.
    fs::remove(extras);
    installer.status = ProductStatus::Unknown;
    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::DownloadPaused);
    EXPECT_EQ(installer.downloadedBytes, 5);
}

// Clearing the only component's checksum makes HasExpectedChecksums false. Its confirmed file is
// then not offered: the component stays UpdateNeeded and the product DownloadPaused.
TEST_F(ComponentStatusTest, ComponentWithoutChecksumIsNotOffered)
{
    const auto core = add("core");
    installer.components[0].checksum.clear();
    writeFile(core, "component");
    WriteConfirmation(installer, "", "", core.string());
    EXPECT_FALSE(HasExpectedChecksums(installer));

    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::DownloadPaused);
    EXPECT_EQ(installer.components[0].state, ProductStatus::UpdateNeeded);
}

TEST_F(ComponentStatusTest, EntryWithoutFileMakesAPartialDownloadNeedUpdate)
{
    const auto core = add("core");
    writeFile(core, "12345");
    // An entry with an empty path and no checksum starts Unknown. It makes the product
    // UpdateNeeded even though core's 5 bytes on disk are still counted.
    AddComponent(installer, "https://example.invalid/nowhere", "", fs::path(), "old", "new", "nowhere", "", "");
    ASSERT_EQ(installer.components[1].state, ProductStatus::Unknown);
    installer.UpdateStatus("0.0", "1.0");
    EXPECT_EQ(installer.status, ProductStatus::UpdateNeeded);
    EXPECT_EQ(installer.downloadedBytes, 5);
}

// The components are cleared first so the overlong path is the first entry. Only that entry is
// skipped with a warning, and core's 5 unconfirmed bytes still give DownloadPaused.
TEST_F(ComponentStatusTest, FileCheckErrorSkipsOnlyThatEntry)
{
    installer.components.clear();
    AddComponent(installer, "https://example.invalid/long", "x", scratch / std::string(300, 'n'), "old", "new", "long",
                 "", "");
    const auto core = add("core");
    writeFile(core, "12345");
    testkit::CapturedLog log;
    installer.UpdateStatus("0.0", "1.0");
    EXPECT_TRUE(log.contains("Failed to check file existence. (")) << log.text();
    EXPECT_EQ(installer.status, ProductStatus::DownloadPaused);
    EXPECT_EQ(installer.downloadedBytes, 5);
}

TEST(InstallerTextsTest, StatusSwitchAndDataDump)
{
    // The key and type appear as "key (type)" and each status as lower-case words.
    EXPECT_EQ(StatusSwitchText({"SKU-7", "soft"}, ProductStatus::InstallerStart, ProductStatus::InstallInProgress),
              "State for product SKU-7 (soft) switch from installer start to install in progress");
    // 17 is cast outside the named statuses to show the fallback text for an unknown value.
    EXPECT_EQ(StatusSwitchText({"K", "soft"}, static_cast<ProductStatus>(17), ProductStatus::Error),
              "State for product K (soft) switch from <error state unknown> to error");

    ProductDescription description;
    description.name = "Synth One";
    description.permalink = "https://example.invalid/s.exe";
    description.key = "SKU-7";
    description.type = "soft";
    description.localVersion = "0.0";
    description.latestVersion = "1.2";
    // A default-constructed Installer prints an empty installer file and the status "error".
    Installer installer;
    EXPECT_EQ(ProductDataText(description, installer),
              "Data for Synth One:"
              "\n  URL:            https://example.invalid/s.exe"
              "\n  SKU:            SKU-7"
              "\n  Type:           soft"
              "\n  Local version:  0.0"
              "\n  Latest Version: 1.2"
              "\n  Installer File: "
              "\n  Status:         error");
}

// A copy keeps the status and installProgress values that callers poll.
TEST(InstallerTextsTest, CopiesCarryThePolledValues)
{
    Installer original;
    original.status = ProductStatus::InstallInProgress;
    original.installProgress = 42.5;
    const Installer copy = original;
    EXPECT_EQ(copy.status, ProductStatus::InstallInProgress);
    EXPECT_EQ(copy.installProgress, 42.5);
}

TEST(InstallerTextsTest, DataDumpWalksAProductMapQuietlyWhenDebugIsOff)
{
    struct Record
    {
        ProductDescription description;
        Installer installer;
    };
    // One record is enough to make the dump walk the map.
    std::map<ProductKey, Record> products;
    products[{"A", "soft"}].description.name = "A";
    testkit::CapturedLog log; // the default threshold stops Debug
    LogProductDataDump(products);
    // Zero captured lines show that the dump writes only below the default threshold.
    EXPECT_EQ(log.lines().size(), 0u);
}

// For a product without components the answer depends only on whether expectedChecksum is empty.
TEST(InstallerTextsTest, SingleInstallerNeedsAnExpectedChecksum)
{
    Installer installer;
    installer.key = {"SKU", "soft"};
    EXPECT_FALSE(HasExpectedChecksums(installer));
    installer.expectedChecksum = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(HasExpectedChecksums(installer));
}
