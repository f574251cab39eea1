// The background downloader against the local test server: complete, failed and
// interrupted transfers, resume after a dropped connection, pause, verification,
// lists, and the statuses of the failure table.
#include "BackgroundDownloader.h"

#include "FileHelpers.h"
#include "common/CapturedLog.h"
#include "common/ServedFiles.h"
#include "common/TestServer.h"
#include "support/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <memory>
#include <thread>

using namespace Norvale::UpdateManager;
using namespace Norvale::Testing;
using testkit::readFile;
using testkit::writeFile;

namespace
{
constexpr std::size_t fileSize = 200000;
const std::string fileContent = PatternBytes(fileSize, 7);

// Waits until the transfer settled (or 20 s passed), then lets the task end.
DownloadStatus Settle(BackgroundDownloader& downloader)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        const DownloadStatus now = downloader.status;
        if (now != DownloadStatus::Idle && now != DownloadStatus::Downloading)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    downloader.StopAndWait();
    return downloader.status;
}

class BackgroundDownloaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        TestServer::TrustTestCa();
        tls = std::make_unique<Poco::Norvale::SSLContextInitializer>();
        files = std::make_unique<ServedFiles>();
        files->Add("file.bin", fileContent);
        files->Add("small.bin", fileContent.substr(0, 100000));
        files->Add("setup.exe", fileContent.substr(0, 100));
        files->Add("part2.zip", fileContent.substr(100, 100));
        files->Add("part3.msi", fileContent.substr(200, 200));
        server = std::make_unique<TestServer>(files->Folder(), TestServerOptions{.tls = true});
        fileMd5 = ComputeFileMd5(files->PathOf("file.bin"));
    }
    static void TearDownTestSuite()
    {
        server.reset();
        files.reset();
        tls.reset();
    }

    void SetUp() override { server->ClearRequests(); }

    std::string Target(const std::string& name = "file.bin") const { return downloads + "/" + name; }

    DownloadItem Item(const std::string& url, const std::string& checksum = fileMd5, std::int64_t present = 0) const
    {
        DownloadItem item;
        item.url = url;
        item.destination = Target();
        item.checksum = checksum;
        item.expectedSize = static_cast<std::int64_t>(fileSize);
        item.present = present;
        return item;
    }

    DownloadStatus Run(BackgroundDownloader& downloader, const DownloadItem& item)
    {
        downloader.DownloadOne(item, true);
        return Settle(downloader);
    }

    std::string RangeOfLastRequest() const
    {
        const auto requests = server->Requests();
        return requests.empty() ? "<none>" : requests.back().Header("Range");
    }

    static std::unique_ptr<Poco::Norvale::SSLContextInitializer> tls;
    static std::unique_ptr<ServedFiles> files;
    static std::unique_ptr<TestServer> server;
    static std::string fileMd5;
    testkit::ScratchFolder scratch{"dl"};
    std::string downloads = scratch.path().string();
};
std::unique_ptr<Poco::Norvale::SSLContextInitializer> BackgroundDownloaderTest::tls;
std::unique_ptr<ServedFiles> BackgroundDownloaderTest::files;
std::unique_ptr<TestServer> BackgroundDownloaderTest::server;
std::string BackgroundDownloaderTest::fileMd5;

// ---------------------------------------------------------------------------------------
// Fresh downloads: status, file kept or removed, message.

struct OutcomeCase
{
    const char* name;
    const char* pathAndQuery;
    bool withChecksum;
    DownloadStatus status;
    bool fileKept;
    const char* message; // a warning or error that must be logged; nullptr: none to check
};

const OutcomeCase outcomeCases[] = {
    {"verified", "/file.bin", true, DownloadStatus::Done, true, nullptr},
    {"no checksum", "/file.bin", false, DownloadStatus::Done, true, "No expected checksum for "},
    {"wrong bytes", "/file.bin?corrupt=5000", true, DownloadStatus::Failed, false, "Bad checksum for "},
    {"redirect body", "/file.bin?status=302&location=/elsewhere", true, DownloadStatus::Done, true, nullptr},
    {"404", "/missing.bin", true, DownloadStatus::Failed, true, "Download unknown error (size: 0)"},
    {"no length", "/file.bin?no_length=1", true, DownloadStatus::Done, true, "Invalid expected size for "},
    {"orderly close", "/file.bin?drop=50000", true, DownloadStatus::Interrupted, true,
     "Download in progress, connection interrupted"},
    // A reset may discard bytes in flight, so the read that meets it may bring nothing
    // ("Download probably interrupted"); either way the transfer is Interrupted.
    {"reset", "/file.bin?drop=50000&rst=1", true, DownloadStatus::Interrupted, true, nullptr},
    {"too short without length", "/file.bin?no_length=1&drop=50000", true, DownloadStatus::Failed, false,
     "Bad checksum for "},
};

class DownloaderOutcomeTest : public BackgroundDownloaderTest,
                              public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>>
{
};

TEST_P(DownloaderOutcomeTest, EndsWithTheStatusOfTheFailureTable)
{
    const auto& [c, secure] = GetParam();
    testkit::CapturedLog log;
    BackgroundDownloader downloader;
    const std::string url = secure ? server->TlsUrl(c.pathAndQuery) : server->Url(c.pathAndQuery);
    EXPECT_EQ(Run(downloader, Item(url, c.withChecksum ? fileMd5 : "")), c.status) << log.text();
    EXPECT_EQ(boost::filesystem::exists(Target()), c.fileKept);
    if (c.message)
    {
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    if (c.status == DownloadStatus::Done)
    {
        EXPECT_EQ(readFile(Target()), fileContent);
        EXPECT_EQ(downloader.singleChecksum, c.withChecksum ? fileMd5 : "");
        EXPECT_EQ(downloader.singleExtension, ".bin");
    }
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, DownloaderOutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(outcomeCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) +
                                                (std::get<1>(info.param) ? "_https" : "_http");
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// ---------------------------------------------------------------------------------------
// A connection lost mid-body keeps the partial file, and the next attempt resumes it.

struct DropCase
{
    const char* name;
    const char* query;
    bool secure;
};

class DownloaderResumeAfterDropTest : public BackgroundDownloaderTest, public ::testing::WithParamInterface<DropCase>
{
};

TEST_P(DownloaderResumeAfterDropTest, ResumesBeforeTheEndAndFinishesIdentical)
{
    const auto& c = GetParam();
    const auto url = [&](const std::string& pathAndQuery) {
        return c.secure ? server->TlsUrl(pathAndQuery) : server->Url(pathAndQuery);
    };
    BackgroundDownloader downloader;
    ASSERT_EQ(Run(downloader, Item(url(std::string("/file.bin") + c.query))), DownloadStatus::Interrupted);
    const std::int64_t partial = FileSizeOrZero(Target());
    ASSERT_GT(partial, BackgroundDownloader::resumeOverlap);
    ASSERT_LT(partial, static_cast<std::int64_t>(fileSize));
    EXPECT_EQ(readFile(Target()), fileContent.substr(0, static_cast<std::size_t>(partial)));

    server->ClearRequests();
    EXPECT_EQ(Run(downloader, Item(url("/file.bin"), fileMd5, partial)), DownloadStatus::Done);
    EXPECT_EQ(RangeOfLastRequest(), "bytes=" + std::to_string(partial - 32768) + "-");
    EXPECT_EQ(readFile(Target()), fileContent);
    EXPECT_EQ(downloader.singleChecksum, fileMd5);
}

INSTANTIATE_TEST_SUITE_P(Drops, DownloaderResumeAfterDropTest,
                         ::testing::Values(DropCase{"fin_http", "?drop=90000", false},
                                           DropCase{"rst_http", "?drop=90000&rst=1", false},
                                           DropCase{"fin_https", "?drop=90000", true},
                                           DropCase{"rst_https", "?drop=90000&rst=1", true},
                                           DropCase{"cut_https", "?drop=90000&cut=1", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Failed when at most 32768 bytes are on disk, else Interrupted: for a stream that fails
// without an announced length, and for an answer that is not accepted.

struct BySizeCase
{
    int bytes;
    DownloadStatus status;
};

class DownloaderBySizeTest : public BackgroundDownloaderTest, public ::testing::WithParamInterface<BySizeCase>
{
};

TEST_P(DownloaderBySizeTest, StreamFailingWithoutLength)
{
    testkit::CapturedLog log;
    BackgroundDownloader downloader;
    // TLS cut without close_notify: every byte sent arrives, then the stream fails.
    const std::string url =
        server->TlsUrl("/file.bin?no_length=1&piece=1024&cut=1&drop=" + std::to_string(GetParam().bytes));
    EXPECT_EQ(Run(downloader, Item(url)), GetParam().status);
    EXPECT_EQ(FileSizeOrZero(Target()), GetParam().bytes);
    EXPECT_TRUE(log.contains("Download in progress, error (size: " + std::to_string(GetParam().bytes) + ")"))
        << log.text();
}

// The failing read lands inside a piece (a failure at a piece boundary reads nothing
// and is Interrupted whatever the size).
INSTANTIATE_TEST_SUITE_P(Sizes, DownloaderBySizeTest,
                         ::testing::Values(BySizeCase{30000, DownloadStatus::Failed},
                                           BySizeCase{32769, DownloadStatus::Interrupted},
                                           BySizeCase{40000, DownloadStatus::Interrupted}),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.bytes); });

class DownloaderRejectedBySizeTest : public BackgroundDownloaderTest, public ::testing::WithParamInterface<BySizeCase>
{
};

TEST_P(DownloaderRejectedBySizeTest, AnswerNotAccepted)
{
    // A partial file of `bytes` + 32768 resumes from `bytes`: that is the size on disk
    // when the 404 comes back.
    testkit::CapturedLog log;
    const auto onDisk = static_cast<std::size_t>(GetParam().bytes) + 32768;
    writeFile(Target(), fileContent.substr(0, onDisk));
    BackgroundDownloader downloader;
    EXPECT_EQ(Run(downloader, Item(server->Url("/missing.bin"), fileMd5, static_cast<std::int64_t>(onDisk))),
              GetParam().status);
    EXPECT_TRUE(log.contains("Download unknown error (size: " + std::to_string(GetParam().bytes) + ")")) << log.text();
    EXPECT_EQ(FileSizeOrZero(Target()), static_cast<std::int64_t>(onDisk));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloaderRejectedBySizeTest,
                         ::testing::Values(BySizeCase{32767, DownloadStatus::Failed},
                                           BySizeCase{32768, DownloadStatus::Failed},
                                           BySizeCase{32769, DownloadStatus::Interrupted}),
                         [](const auto& info) { return "bytes" + std::to_string(info.param.bytes); });

// ---------------------------------------------------------------------------------------
// Where a transfer starts, given the partial file on disk and what the caller believes.

struct ResumeCase
{
    const char* name;
    std::size_t onDisk;
    std::int64_t present;
    const char* range; // expected Range header; "" for none
};

class DownloaderResumeOffsetTest : public BackgroundDownloaderTest, public ::testing::WithParamInterface<ResumeCase>
{
};

TEST_P(DownloaderResumeOffsetTest, StartsWhereThePartialFileAllows)
{
    const auto& c = GetParam();
    writeFile(Target(), fileContent.substr(0, c.onDisk));
    BackgroundDownloader downloader;
    // DownloadOne measures the file itself; the list path takes the caller's present.
    DownloadItem item = Item(server->Url("/file.bin"), fileMd5, c.present);
    downloader.DownloadList({item});
    EXPECT_EQ(Settle(downloader), DownloadStatus::Done);
    EXPECT_EQ(RangeOfLastRequest(), c.range);
    EXPECT_EQ(readFile(Target()), fileContent);
}

INSTANTIATE_TEST_SUITE_P(Offsets, DownloaderResumeOffsetTest,
                         ::testing::Values(ResumeCase{"resume_100000", 100000, 100000, "bytes=67232-"},
                                           ResumeCase{"small_partial_20000", 20000, 20000, ""},
                                           ResumeCase{"present_differs", 100000, 5000, ""},
                                           ResumeCase{"exactly_32768", 32768, 32768, ""},
                                           ResumeCase{"just_above_32768", 32769, 32769, "bytes=1-"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundDownloaderTest, PartialFileLargerThanTheServersIsInterruptedBy416)
{
    testkit::CapturedLog log;
    writeFile(Target(), fileContent); // 200000 bytes, server's small.bin has 100000
    BackgroundDownloader downloader;
    DownloadItem item = Item(server->Url("/small.bin"), "", 200000);
    EXPECT_EQ(Run(downloader, item), DownloadStatus::Interrupted);
    EXPECT_EQ(RangeOfLastRequest(), "bytes=167232-");
    EXPECT_TRUE(log.contains("Download unknown error (size: 167232)")) << log.text();
    EXPECT_EQ(FileSizeOrZero(Target()), 200000);
}

TEST_F(BackgroundDownloaderTest, IgnoredRangeIsWrittenFromTheStartWithoutStaleTail)
{
    for (const bool withChecksum : {true, false})
    {
        // A partial file whose bytes are all wrong, and longer than needed tails are not.
        writeFile(Target(), PatternBytes(150000, 99));
        BackgroundDownloader downloader;
        DownloadItem item = Item(server->Url("/small.bin?ignore_range=1"), withChecksum ? ComputeFileMd5(files->PathOf("small.bin")) : "", 150000);
        item.expectedSize = 100000;
        server->ClearRequests();
        EXPECT_EQ(Run(downloader, item), DownloadStatus::Done) << withChecksum;
        EXPECT_EQ(RangeOfLastRequest(), "bytes=117232-");
        EXPECT_EQ(readFile(Target()), fileContent.substr(0, 100000)) << withChecksum;
    }
}

TEST_F(BackgroundDownloaderTest, OldBytesPastTheNewEndFailTheChecksum)
{
    // A small partial file is written again from its start without being cut; with no
    // length to compare, only the file's own hash can see the old tail behind the body.
    testkit::CapturedLog log;
    writeFile(Target(), PatternBytes(20000, 99));
    BackgroundDownloader downloader;
    DownloadItem item = Item(server->Url("/setup.exe?no_length=1"), ComputeFileMd5(files->PathOf("setup.exe")), 20000);
    item.expectedSize = 100;
    EXPECT_EQ(Run(downloader, item), DownloadStatus::Failed) << log.text();
    EXPECT_TRUE(log.contains("Bad checksum for ")) << log.text();
    EXPECT_FALSE(boost::filesystem::exists(Target()));
}

TEST_F(BackgroundDownloaderTest, PauseKeepsThePartialFileAndTheNextAttemptResumesIt)
{
    testkit::CapturedLog log;
    BackgroundDownloader downloader;
    downloader.DownloadOne(Item(server->Url("/file.bin?slow=50&piece=8192")), true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (downloader.currentSize < 60000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    downloader.StopAndWait();
    EXPECT_EQ(downloader.status, DownloadStatus::Paused);
    EXPECT_TRUE(log.contains("Download paused (progress: ")) << log.text();
    const std::int64_t partial = FileSizeOrZero(Target());
    EXPECT_EQ(partial, downloader.currentSize);
    ASSERT_GT(partial, 32768);
    ASSERT_LT(partial, static_cast<std::int64_t>(fileSize));
    EXPECT_NEAR(downloader.progress, static_cast<double>(partial) / fileSize, 1e-9);

    // The body left unread on the connection does not spoil the very next attempt.
    server->ClearRequests();
    EXPECT_EQ(Run(downloader, Item(server->Url("/file.bin"), fileMd5, partial)), DownloadStatus::Done);
    EXPECT_EQ(RangeOfLastRequest(), "bytes=" + std::to_string(partial - 32768) + "-");
    EXPECT_EQ(readFile(Target()), fileContent);
}

TEST_F(BackgroundDownloaderTest, DestructorWaitsForTheTransferToPause)
{
    {
        BackgroundDownloader downloader;
        downloader.DownloadOne(Item(server->Url("/file.bin?slow=50&piece=8192")), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string partial = readFile(Target());
    EXPECT_LT(partial.size(), fileSize);
    EXPECT_EQ(partial, fileContent.substr(0, partial.size()));
}

TEST_F(BackgroundDownloaderTest, ChecksumCaseMatters)
{
    std::string upper = fileMd5;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    BackgroundDownloader downloader;
    EXPECT_EQ(Run(downloader, Item(server->Url("/file.bin"), upper)), DownloadStatus::Failed);
    EXPECT_FALSE(boost::filesystem::exists(Target()));
}

TEST_F(BackgroundDownloaderTest, ConnectionRefusedKeepsThePartialFile)
{
    testkit::CapturedLog log;
    writeFile(Target(), fileContent.substr(0, 50000));
    BackgroundDownloader downloader;
    EXPECT_EQ(Run(downloader, Item("http://127.0.0.1:1/file.bin", fileMd5, 50000)), DownloadStatus::Interrupted);
    EXPECT_TRUE(log.contains("Download connection failed")) << log.text();
    EXPECT_EQ(FileSizeOrZero(Target()), 50000);
}

struct BadItemCase
{
    const char* name;
    const char* url;
    const char* message;
};

class DownloaderBadItemTest : public BackgroundDownloaderTest, public ::testing::WithParamInterface<BadItemCase>
{
};

TEST_P(DownloaderBadItemTest, FailsWithAClearMessage)
{
    testkit::CapturedLog log;
    BackgroundDownloader downloader;
    EXPECT_EQ(Run(downloader, Item(GetParam().url)), DownloadStatus::Failed) << log.text();
    EXPECT_TRUE(log.contains(GetParam().message)) << log.text();
    EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DownloaderBadItemTest,
    ::testing::Values(
        BadItemCase{"ftp", "ftp://user:s3cret@127.0.0.1/file.bin",
                    "Download of ftp://user:***@127.0.0.1/file.bin failed: FTP is not supported"},
        BadItemCase{"unparsable", "http://user:s3cret@127.0.0.1:port/file.bin",
                    "Error while downloading http://user:***@127.0.0.1:port/file.bin to "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundDownloaderTest, DestinationThatIsAFolderFails)
{
    testkit::CapturedLog log;
    boost::filesystem::create_directories(Target());
    BackgroundDownloader downloader;
    EXPECT_EQ(Run(downloader, Item(server->Url("/file.bin"))), DownloadStatus::Failed);
    EXPECT_TRUE(log.contains("Error while reading file size for" + Target() + " : ")) << log.text();
    EXPECT_TRUE(boost::filesystem::is_directory(Target()));
}

// ---------------------------------------------------------------------------------------
// Lists.

TEST_F(BackgroundDownloaderTest, ListFetchesEveryItemAndRecordsChecksumsAndExtensions)
{
    std::vector<DownloadItem> list;
    for (const std::string name : {"setup.exe", "part2.zip", "part3.msi"})
    {
        DownloadItem item;
        item.url = server->Url("/" + name);
        item.destination = Target(name);
        item.checksum = ComputeFileMd5(files->PathOf(name));
        item.expectedSize = static_cast<std::int64_t>(FileSizeOrZero(files->PathOf(name)));
        item.hash = "hash-" + name;
        list.push_back(item);
    }
    BackgroundDownloader downloader;
    downloader.DownloadList(list);
    EXPECT_EQ(Settle(downloader), DownloadStatus::Done);
    EXPECT_EQ(downloader.currentIndex, -1);
    EXPECT_EQ(downloader.totalExpectedSize, 400u);
    ASSERT_EQ(downloader.itemChecksums.size(), 3u);
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(downloader.itemChecksums[i], list[i].checksum);
        EXPECT_EQ(readFile(list[i].destination), readFile(files->PathOf(list[i].destination.substr(downloads.size() + 1))));
    }
    EXPECT_EQ(downloader.itemExtensions, (std::vector<std::string>{".exe", ".zip", ".msi"}));
    EXPECT_DOUBLE_EQ(downloader.GetOverallProgress(), 1.0);

    // A skipped component is not fetched; the filter lasts for one list.
    boost::filesystem::remove(list[1].destination);
    downloader.skipHashes = {"hash-part2.zip"};
    downloader.DownloadList(list);
    EXPECT_EQ(Settle(downloader), DownloadStatus::Done);
    EXPECT_EQ(downloader.items.size(), 2u);
    EXPECT_EQ(downloader.totalExpectedSize, 300u);
    EXPECT_TRUE(downloader.skipHashes.empty());
    EXPECT_FALSE(boost::filesystem::exists(list[1].destination));
}

TEST_F(BackgroundDownloaderTest, ListWithNothingToFetchIsDoneAtOnce)
{
    BackgroundDownloader downloader;
    downloader.DownloadList({});
    EXPECT_EQ(downloader.status, DownloadStatus::Done);

    DownloadItem item = Item(server->Url("/file.bin"));
    item.hash = "taken-care-of";
    downloader.skipHashes = {"taken-care-of"};
    downloader.DownloadList({item});
    EXPECT_EQ(Settle(downloader), DownloadStatus::Done);
    EXPECT_TRUE(downloader.items.empty());
    EXPECT_EQ(downloader.currentIndex, -1);
    EXPECT_DOUBLE_EQ(downloader.GetOverallProgress(), 1.0);
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_FALSE(boost::filesystem::exists(Target()));
}

TEST_F(BackgroundDownloaderTest, ListStopsAtAFailedItem)
{
    std::vector<DownloadItem> list{Item(server->Url("/file.bin")), Item(server->Url("/missing.bin"), ""),
                                   Item(server->Url("/small.bin"), "")};
    list[1].destination = Target("missing.bin");
    list[2].destination = Target("small.bin");
    BackgroundDownloader downloader;
    downloader.DownloadList(list);
    EXPECT_EQ(Settle(downloader), DownloadStatus::Failed);
    EXPECT_EQ(downloader.currentIndex, 1);
    EXPECT_FALSE(boost::filesystem::exists(Target("small.bin")));
}

TEST(BackgroundDownloaderProgressTest, OverallProgressWeighsItemsBySize)
{
    BackgroundDownloader downloader;
    downloader.items.resize(3);
    downloader.items[0].expectedSize = 100;
    downloader.items[1].expectedSize = 100;
    downloader.items[2].expectedSize = 200;
    downloader.totalExpectedSize = 400;
    downloader.currentIndex = 1;
    downloader.progress = 0.5;
    EXPECT_DOUBLE_EQ(downloader.GetOverallProgress(), 0.375);

    // Sizes unknown: the current file's fraction, never a division by zero.
    downloader.totalExpectedSize = 0;
    EXPECT_DOUBLE_EQ(downloader.GetOverallProgress(), 0.5);

    downloader.currentIndex = -1;
    downloader.progress = 0.25;
    EXPECT_DOUBLE_EQ(downloader.GetOverallProgress(), 0.25);
}
} // namespace
