// The downloader's file buffer: what reaches the disk, and the MD5 it keeps on the way,
// which must never vouch for a file it did not see whole.
#include "FileWriteBuffer.h"

#include "FileHelpers.h"
#include "common/ServedFiles.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <functional>
#include <ostream>
#include <string>

using namespace Norvale::UpdateManager;
using namespace Norvale::Testing;
using testkit::readFile;
using testkit::writeFile;

namespace
{
// More than one buffer's worth, so the digest spans several flushes.
const std::string body = PatternBytes(FileWriteBuffer::bufferSize * 2 + 12345, 3);

class FileWriteBufferTest : public ::testing::Test
{
protected:
    testkit::ScratchFolder folder{"write-buffer"};
    std::string path = (folder / "file.bin").string();
};

struct DigestCase
{
    const char* name;
    std::string existing;                          // the file before Open
    std::int64_t offset;                           // where writing starts
    bool digest;                                   // digest asked for
    std::function<void(FileWriteBuffer&)> between; // done after the first half is written
    bool digestKept;
};

const DigestCase digestCases[] = {
    {"from_the_start", "", 0, true, nullptr, true},
    {"over_a_shorter_file", "old", 0, true, nullptr, true},
    {"not_asked_for", "", 0, false, nullptr, false},
    {"resumed_past_the_start", PatternBytes(5000, 9), 4000, true, nullptr, false},
    {"cut_to_nothing_after_a_resume", PatternBytes(5000, 9), 4000, true,
     [](FileWriteBuffer& buffer) { ASSERT_TRUE(buffer.Truncate(0)); }, true},
    {"cut_to_nothing_without_asking", "", 0, false, [](FileWriteBuffer& buffer) { ASSERT_TRUE(buffer.Truncate(0)); },
     false},
    {"cut_short_of_nothing", "", 0, true, [](FileWriteBuffer& buffer) { ASSERT_TRUE(buffer.Truncate(10)); }, false},
    {"seek_back", "", 0, true,
     [](FileWriteBuffer& buffer) { std::ostream(&buffer).seekp(std::streamoff(100)); }, false},
};

class FileWriteBufferDigestTest : public FileWriteBufferTest, public ::testing::WithParamInterface<DigestCase>
{
};

// Whenever a digest is given, it is the MD5 of the whole file as it stands on disk.
TEST_P(FileWriteBufferDigestTest, DigestIsOfTheWholeFileOrAbsent)
{
    const DigestCase& c = GetParam();
    writeFile(path, c.existing);
    FileWriteBuffer buffer;
    ASSERT_TRUE(buffer.Open(path, c.offset, c.digest));
    std::ostream out(&buffer);
    const std::size_t half = body.size() / 2;
    out.write(body.data(), static_cast<std::streamsize>(half));
    if (c.between)
        c.between(buffer);
    out.write(body.data() + half, static_cast<std::streamsize>(body.size() - half));
    ASSERT_TRUE(buffer.Close());

    if (!c.digestKept)
    {
        EXPECT_EQ(buffer.DigestHex(), "");
        return;
    }
    EXPECT_EQ(buffer.DigestHex(), ComputeFileMd5(path));
    EXPECT_EQ(buffer.DigestedSize(), FileSizeOrZero(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileWriteBufferDigestTest, ::testing::ValuesIn(digestCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileWriteBufferTest, BytesLeftPastTheWrittenEndAreNotCounted)
{
    // Writing from the start does not cut the file: the digest covers only what was written.
    writeFile(path, PatternBytes(30000, 5));
    FileWriteBuffer buffer;
    ASSERT_TRUE(buffer.Open(path, 0, true));
    std::ostream(&buffer).write("new bytes", 9);
    ASSERT_TRUE(buffer.Close());
    EXPECT_EQ(buffer.DigestedSize(), 9);
    EXPECT_EQ(FileSizeOrZero(path), 30000);
    EXPECT_EQ(buffer.DigestHex(), "83afa1ab818370731da1157d27957304" /* MD5 of "new bytes" */);
}

TEST_F(FileWriteBufferTest, FailedWriteLeavesNoDigest)
{
    // /dev/full takes the open and refuses every write.
    if (!boost::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    FileWriteBuffer buffer;
    ASSERT_TRUE(buffer.Open("/dev/full", 0, true));
    std::ostream out(&buffer);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    EXPECT_FALSE(buffer.Close());
    EXPECT_EQ(buffer.DigestHex(), "");
}

TEST_F(FileWriteBufferTest, ReopeningForgetsTheLastDigest)
{
    writeFile(path, "");
    FileWriteBuffer buffer;
    ASSERT_TRUE(buffer.Open(path, 0, true));
    std::ostream(&buffer).write("abc", 3);
    ASSERT_TRUE(buffer.Close());
    EXPECT_EQ(buffer.DigestHex(), "900150983cd24fb0d6963f7d28e17f72");

    ASSERT_TRUE(buffer.Open(path, 1, true));
    ASSERT_TRUE(buffer.Close());
    EXPECT_EQ(buffer.DigestHex(), "");
}
} // namespace
