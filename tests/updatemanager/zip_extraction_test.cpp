/*
 * Tests ExtractZipArchive by writing small archives into a scratch folder and extracting them into
 * its target subfolder. Besides checking extracted bytes and folders, the tests check what a
 * refused archive leaves behind: no file outside the target, no earlier safe entry inside it, and
 * an unchanged archive. The cases cover stored and deflated entries, names that climb out or are
 * absolute, symbolic links already in the target, an entry aimed at the archive itself, and
 * damaged or absent input.
 */
#include "ZipExtraction.h"

#include "common/InstallTestFiles.h"

#include <gtest/gtest.h>

#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Norvale::UpdateManager;
using namespace InstallTestFiles;
namespace fs = boost::filesystem;

namespace
{
class ZipExtractionTest : public ::testing::Test
{
protected:
    // Always writes package.zip in the scratch folder, so a second call in the same test replaces
    // the earlier archive. Returns the path as a string, ready for ExtractZipArchive.
    std::string archiveOf(const std::vector<ZipEntry>& entries)
    {
        const auto path = scratch / "package.zip";
        writeFile(path, buildZip(entries));
        return path.string();
    }

    ScratchFolder scratch{"zip-extraction"};
    // Declared after scratch so that scratch is built first. The folder is not created here, and
    // the first test relies on extraction creating it.
    fs::path target = scratch / "target";
};
} // namespace

TEST_F(ZipExtractionTest, ExtractsFilesAndFoldersCreatingTheTarget)
{
    // The entry "data/" with no content is a folder entry. "data/sub/" has no entry of its own, so
    // extraction must create that folder from the file's path.
    const auto archive = archiveOf({{"readme.txt", "hello"}, {"data/", ""}, {"data/sub/plugin.bin", "\x01\x02\x03"}});
    ASSERT_TRUE(ExtractZipArchive(archive, target.string()));
    EXPECT_EQ(readFile(target / "readme.txt"), "hello");
    EXPECT_EQ(readFile(target / "data/sub/plugin.bin"), "\x01\x02\x03");
    EXPECT_TRUE(fs::is_directory(target / "data"));
}

TEST_F(ZipExtractionTest, ExtractsDeflatedArchiveWrittenByTheZipLibrary)
{
    // A long run of one character deflates to far fewer bytes, so a matching result shows the data
    // was inflated rather than copied.
    const std::string big(200000, 'x');
    const auto archive = scratch / "deflated.zip";
    {
        std::ofstream out(archive.string(), std::ios::binary);
        Poco::Zip::Compress compress(out, true);
        std::istringstream first(big);
        compress.addFile(first, Poco::DateTime(), Poco::Path("bin/tool.dat"), Poco::Zip::ZipCommon::CM_DEFLATE);
        std::istringstream second("small");
        compress.addFile(second, Poco::DateTime(), Poco::Path("notes.txt"), Poco::Zip::ZipCommon::CM_DEFLATE);
        // Closing writes the archive's central directory. The enclosing scope then closes the
        // stream before extraction reads the file.
        compress.close();
    }
    ASSERT_TRUE(ExtractZipArchive(archive.string(), target.string()));
    EXPECT_EQ(readFile(target / "bin/tool.dat"), big);
    EXPECT_EQ(readFile(target / "notes.txt"), "small");
}

TEST_F(ZipExtractionTest, UnsafeEntryRefusesTheWholeArchive)
{
    struct Case
    {
        const char* label;
        std::string name;
    };
    const Case cases[] = {
        {"parent step", "../escaped.txt"},
        {"parent step inside", "data/../../escaped.txt"},
        {"backslash parent step", "data\\..\\..\\escaped.txt"},
        {"absolute", (scratch / "escaped.txt").string()},
        {"drive letter", "C:/escaped.txt"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The safe entry comes first, so a refusal that came only after writing it would show up
        // below.
        const auto archive = archiveOf({{"first.txt", "safe"}, {c.name, "evil"}});
        EXPECT_FALSE(ExtractZipArchive(archive, target.string()));
        EXPECT_FALSE(fs::exists(scratch / "escaped.txt"));
        // Checked before anything is written: not even the safe entry lands.
        EXPECT_FALSE(fs::exists(target / "first.txt"));
    }
}

TEST_F(ZipExtractionTest, ExistingLinkLeadingOutIsNotFollowed)
{
    const auto outside = scratch / "outside";
    fs::create_directories(outside);
    fs::create_directories(target);
    // One link points to a folder outside the target and one to a file there that does not exist
    // yet. Writing through either would land outside the target.
    fs::create_symlink(outside, target / "link");
    fs::create_symlink(outside / "victim.txt", target / "file-link");

    EXPECT_FALSE(ExtractZipArchive(archiveOf({{"link/escaped.txt", "evil"}}), target.string()));
    EXPECT_FALSE(ExtractZipArchive(archiveOf({{"file-link", "evil"}}), target.string()));
    EXPECT_FALSE(fs::exists(outside / "escaped.txt"));
    EXPECT_FALSE(fs::exists(outside / "victim.txt"));
}

TEST_F(ZipExtractionTest, LinkInsideTheTargetIsFine)
{
    fs::create_directories(target / "real");
    // A relative link that resolves within the target, so following it keeps the write inside.
    fs::create_symlink("real", target / "alias");
    ASSERT_TRUE(ExtractZipArchive(archiveOf({{"alias/file.txt", "ok"}}), target.string()));
    EXPECT_EQ(readFile(target / "real/file.txt"), "ok");
}

TEST_F(ZipExtractionTest, EntryNamedLikeTheArchiveDoesNotOverwriteIt)
{
    const auto archive = archiveOf({{"package.zip", "replaced"}});
    const auto before = readFile(archive);
    // Extracting into the scratch folder makes the entry's destination the archive's own path.
    EXPECT_FALSE(ExtractZipArchive(archive, scratch.path().string()));
    EXPECT_EQ(readFile(archive), before);
}

TEST_F(ZipExtractionTest, DamagedOrMissingArchiveFails)
{
    std::string zip = buildZip({{"one.txt", "first content"}, {"two.txt", "second content"}});
    struct Case
    {
        const char* label;
        std::string bytes;
    };
    std::string corruptData = zip;
    corruptData[30 + 7 + 2] ^= 0x55; // inside one.txt's data: its CRC no longer matches
    const Case cases[] = {
        {"not a zip", "this is not an archive at all"},
        {"empty file", ""},
        {"truncated", zip.substr(0, zip.size() / 2)},
        {"corrupt data", corruptData},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const auto path = scratch / "damaged.zip";
        writeFile(path, c.bytes);
        EXPECT_FALSE(ExtractZipArchive(path.string(), target.string()));
    }
    EXPECT_FALSE(fs::exists(target / "one.txt")); // a failed entry is not kept
    EXPECT_FALSE(ExtractZipArchive((scratch / "absent.zip").string(), target.string()));
}
