#pragma once
// Fetches one installer file, or a list of component files, on a worker task:
// resumes a partial file 32768 bytes before its end, pauses on request between two
// 8192-byte pieces, and verifies size and MD5 of every complete file (hashed as it
// is written when it is written from its start).

#include "DownloadItem.h"
#include "HttpRequest.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

namespace Norvale::UpdateManager
{
class BackgroundDownloader
{
public:
    // Bytes fetched again before the end of a partial file; also the size up to which
    // a failed transfer counts as Failed rather than Interrupted.
    static constexpr std::int64_t resumeOverlap = 32768;

    BackgroundDownloader();
    // Asks a running transfer to pause and waits for it.
    virtual ~BackgroundDownloader();
    BackgroundDownloader(const BackgroundDownloader&) = delete;
    BackgroundDownloader& operator=(const BackgroundDownloader&) = delete;

    // Starts a list download (items whose hash is in skipHashes are left out). A list
    // with nothing to fetch ends at once with Done.
    void DownloadList(const std::vector<DownloadItem>& given);
    // single: fetch this item alone; otherwise run the list from currentIndex.
    void DownloadOne(const DownloadItem& item, bool single);
    // Asks a running transfer to pause after its current piece and waits until it ended.
    void StopAndWait();
    // Progress over all items of a list, or of the single file; 0 to 1.
    double GetOverallProgress() const;

    // Read by the engine. status and progress may be read at any time; the checksums
    // and extensions once status is Done.
    std::atomic<DownloadStatus> status{DownloadStatus::Idle};
    std::atomic<double> progress{0.0};          // fraction of the current file present
    std::atomic<std::int32_t> currentIndex{-1}; // item of the list in transfer; -1: single or finished
    std::atomic<std::int64_t> currentSize{0};   // bytes of the current file on disk, as last seen
    std::int64_t expectedTotal = 0;             // resume offset + content length of the current answer
    std::string singleChecksum;
    std::vector<std::string> itemChecksums;
    std::string singleExtension;
    std::vector<std::string> itemExtensions;
    std::vector<DownloadItem> items;
    std::uint64_t totalExpectedSize = 0;
    std::vector<std::string> skipHashes; // components another product fetches; filters one list

private:
    // The MD5 of the bytes written in one transfer from the file's start, and their count.
    struct WrittenDigest
    {
        std::string md5; // empty: the file must be read back to be hashed
        std::int64_t size = 0;
    };

    void Transfer(bool single, DownloadItem item);
    void TransferItem(const DownloadItem& item);
    DownloadStatus VerifyItem(const DownloadItem& item, const std::string& path, std::int32_t index,
                              const WrittenDigest& written);
    DownloadStatus FailedOrInterruptedBySize() const;

    std::future<void> task;
    std::atomic<std::uint32_t> runFlag{0};
    HttpRequest request;
};
} // namespace Norvale::UpdateManager
