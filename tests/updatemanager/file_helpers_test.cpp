#include "FileHelpers.h"

#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

using namespace Norvale::UpdateManager;

namespace
{
class FileHelpersTest : public ::testing::Test
{
protected:
    std::string Write(const std::string& name, const std::string& content)
    {
        const auto path = (folder / name).string();
        testkit::writeFile(path, content);
        return path;
    }

    testkit::ScratchFolder folder{"file-helpers"};
};
} // namespace

TEST_F(FileHelpersTest, Md5OfKnownContents)
{
    // RFC 1321 test suite values, plus content larger than one read.
    EXPECT_EQ(ComputeFileMd5(Write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(ComputeFileMd5(Write("abc", "abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(ComputeFileMd5(Write("digits", "12345678901234567890123456789012345678901234567890123456789012345678901234567890")),
              "57edf4a22be3c955ac49da2e2107b67a");
    // 3 MiB + 17 bytes of 'a' spans several reads; value from `openssl md5`.
    EXPECT_EQ(ComputeFileMd5(Write("big", std::string(3 * 1024 * 1024 + 17, 'a'))), "3112e9147448d72d800213e0a209052d");
}

TEST_F(FileHelpersTest, Md5IsEmptyForMissingFileOrFolder)
{
    EXPECT_EQ(ComputeFileMd5((folder / "absent").string()), "");
    EXPECT_EQ(ComputeFileMd5(folder.path().string()), "");
}

TEST_F(FileHelpersTest, SizeOrZero)
{
    EXPECT_EQ(FileSizeOrZero(Write("five", "12345")), 5);
    EXPECT_EQ(FileSizeOrZero(Write("empty", "")), 0);
    EXPECT_EQ(FileSizeOrZero((folder / "absent").string()), 0);
    EXPECT_EQ(FileSizeOrZero(folder.path().string()), 0);
}
