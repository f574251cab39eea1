/*
 * Downloads a list of items, or one item, on a background task started with std::async. It resumes
 * partly present files and checks size and MD5 afterwards. DownloadList drops items whose hash is
 * in skipHashes, sums the expected sizes and starts at index 0. DownloadOne stops any running
 * task, measures what is already on disk and launches Transfer. For a list, Transfer keeps calling
 * TransferItem while currentIndex is valid and status stays Idle or Downloading; each successful
 * item moves currentIndex on. runFlag is the pause signal: clearing it stops the transfer at its
 * next chunk, and StopAndWait clears it and joins the task.
 */
#include "BackgroundDownloader.h"

#include "FileHelpers.h"
#include "FileWriteBuffer.h"
#include "UrlMasking.h"
#include "support/CLog.h"

#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace Norvale::UpdateManager
{
namespace
{
constexpr const char* channel = "download";

// The destination in double quotes, with " and & escaped by & (Boost's path output).
std::string Quoted(const std::string& path)
{
    std::ostringstream text;
    text << boost::filesystem::path(path);
    return text.str();
}

// Returns a fraction from 0 to 1. For example, 300 of 1200 bytes gives 0.25 and more than expected
// gives 1. An unknown expected size or a negative count gives 0.
double FractionPresent(std::int64_t present, std::int64_t expectedSize)
{
    if (expectedSize < 1 || present < 0)
        return 0.0;
    return std::min(static_cast<double>(present) / static_cast<double>(expectedSize), 1.0);
}
} // namespace

BackgroundDownloader::BackgroundDownloader() = default;

// Joining the task here keeps it from running on a destroyed downloader.
BackgroundDownloader::~BackgroundDownloader()
{
    StopAndWait();
}

void BackgroundDownloader::DownloadList(const std::vector<DownloadItem>& given)
{
    // Stop first: the running task reads the list that is about to be replaced.
    runFlag = 0;
    // Waits without calling StopAndWait, which would also clear skipHashes before the filter below
    // uses them.
    if (task.valid())
        task.wait();

    items.clear();
    // The per-item checksum and extension slots are sized to the given list, before any item is
    // skipped.
    itemChecksums.assign(given.size(), std::string());
    itemExtensions.assign(given.size(), std::string());
    totalExpectedSize = 0;
    for (const auto& item : given)
    {
        if (std::find(skipHashes.begin(), skipHashes.end(), item.hash) != skipHashes.end())
            continue;
        items.push_back(item);
        // A negative expected size adds nothing to the total.
        totalExpectedSize += static_cast<std::uint64_t>(std::max<std::int64_t>(item.expectedSize, 0));
    }

    if (items.empty())
    {
        // Nothing of this list is ours to fetch: every item there is, is complete.
        skipHashes.clear();
        // With no current index, GetOverallProgress reports the 1.0 set here.
        currentIndex = -1;
        progress = 1.0;
        status = DownloadStatus::Done;
        logTo(channel, LogLevel::Notice, "Nothing to download in a list of ", given.size(), " items");
        return;
    }

    currentIndex = 0;
    // DownloadOne stops and waits again, which also clears skipHashes now that the filter has used
    // them.
    DownloadOne(items.front(), false);
}

void BackgroundDownloader::DownloadOne(const DownloadItem& item, bool single)
{
    // Stops any running task before currentIndex and progress change. A single download marks
    // itself with index -1.
    StopAndWait();
    if (single)
        currentIndex = -1;

    DownloadItem copy = item;
    boost::system::error_code error;
    // With the error_code overload, a failed check counts as absent, and present keeps the item's
    // own value.
    if (boost::filesystem::exists(copy.destination, error))
    {
        try
        {
            copy.present = static_cast<std::int64_t>(boost::filesystem::file_size(copy.destination));
        }
        catch (const std::exception& sizeError)
        {
            logTo(channel, LogLevel::Error, "Error while reading file size for", copy.destination, " : ",
                  sizeError.what());
        }
    }

    status = DownloadStatus::Idle;
    // Shows what is already on disk at once: 500 of 2000 bytes shows 0.25 before the transfer
    // starts.
    progress = copy.expectedSize < 1 ? 0.0 : FractionPresent(copy.present, copy.expectedSize);
    runFlag = 1;
    // The task gets its own copy of the item and a pointer to this object, which is why the
    // destructor waits for the task.
    task = std::async(std::launch::async, &BackgroundDownloader::Transfer, this, single, std::move(copy));
}

void BackgroundDownloader::Transfer(bool single, DownloadItem item)
{
    if (single)
    {
        TransferItem(item);
        return;
    }
    while (true)
    {
        // currentIndex and status are read once per round. TransferItem either moves currentIndex
        // on or leaves a status other than Downloading, and that ends the loop.
        const std::int32_t index = currentIndex;
        const DownloadStatus now = status;
        if (index < 0 || static_cast<std::size_t>(index) >= items.size() ||
            (now != DownloadStatus::Idle && now != DownloadStatus::Downloading))
            return;
        TransferItem(items[static_cast<std::size_t>(index)]);
    }
}

DownloadStatus BackgroundDownloader::FailedOrInterruptedBySize() const
{
    // If nothing beyond the resume overlap is kept, the transfer counts as failed; anything more
    // counts as an interruption.
    return currentSize <= resumeOverlap ? DownloadStatus::Failed : DownloadStatus::Interrupted;
}

void BackgroundDownloader::TransferItem(const DownloadItem& item)
{
    const std::string shownUrl = MaskUrlPassword(item.url);
    // Reset so that an early return or exception judges this item only by bytes written for it.
    currentSize = 0;

    // Nothing here speaks FTP; saying so beats a transfer that never starts.
    if (boost::algorithm::istarts_with(item.url, "ftp:") || boost::algorithm::istarts_with(item.url, "ftps:"))
    {
        logTo(channel, LogLevel::Error, "Download of ", shownUrl, " failed: FTP is not supported");
        status = DownloadStatus::Failed;
        return;
    }

    std::string url = item.url;
    if (!boost::algorithm::istarts_with(url, "http"))
        url = "http://" + url;

    logTo(channel, LogLevel::Notice, "Download start ", shownUrl);
    logTo(channel, LogLevel::Info, "Download -> ", Quoted(item.destination), " (expected size: ", item.expectedSize,
          ", checksum: ", item.checksum);

    try
    {
        Poco::URI uri(url);
        if (uri.getScheme().empty())
            uri.setScheme("http");
        const std::string requestUrl = uri.toString();

        status = DownloadStatus::Downloading;
        const auto started = std::chrono::steady_clock::now();

        const std::string& destination = item.destination;
        const bool exists = boost::filesystem::exists(destination);
        const std::int64_t onDisk = exists ? static_cast<std::int64_t>(boost::filesystem::file_size(destination)) : 0;
        std::int64_t offset = 0;
        // A file whose size differs from the item's present count is removed and fetched whole. If
        // the size matches and exceeds resumeOverlap, the transfer restarts resumeOverlap bytes
        // before the end. For example, 10,000 bytes on disk resume at 10,000 minus resumeOverlap,
        // so that tail is fetched again.
        if (item.present != onDisk)
            boost::filesystem::remove(destination);
        else if (onDisk > resumeOverlap)
            offset = onDisk - resumeOverlap;

        progress = FractionPresent(item.present, item.expectedSize);
        currentSize = offset;

        // Created empty so the buffer can open it even when nothing is present yet.
        if (!boost::filesystem::exists(destination))
        {
            std::ofstream create(destination, std::ios::out | std::ios::binary);
            if (!create)
                throw std::runtime_error("cannot create the file");
        }
        // A file written from its start is hashed as it is written, not read back after.
        FileWriteBuffer buffer;
        if (!buffer.Open(destination, offset, !item.checksum.empty()))
            throw std::runtime_error("cannot open the file for writing");
        std::ostream file(&buffer);

        request.resumeOffset = offset;
        request.Send(requestUrl, {});
        // Resuming at 8,000 with a 2,000-byte response expects 10,000 bytes in all; VerifyItem
        // compares the file's size with this.
        expectedTotal = offset + request.contentLength;

        if (request.ok)
        {
            // A server that ignores the Range sends the whole file: write it from the start,
            // leaving no stale tail behind it.
            if (offset > 0 && request.responseCode != 206 && request.responseCode != 416)
            {
                logTo(channel, LogLevel::Warning, "Range ignored by the server, downloading ", Quoted(destination),
                      " from its start");
                // Only 206 and 416 count as the server honouring the range. Any other success code
                // means the body starts at byte 0.
                if (!buffer.Truncate(0))
                    throw std::runtime_error("cannot truncate the file");
                offset = 0;
                request.resumeOffset = 0;
                currentSize = 0;
                expectedTotal = request.contentLength;
            }

            // The reply's extension goes to the single slot or to this item's slot in the list.
            const std::int32_t index = currentIndex;
            if (index == -1)
                singleExtension = request.extension;
            else if (static_cast<std::size_t>(index) < itemExtensions.size())
                itemExtensions[static_cast<std::size_t>(index)] = request.extension;
            progress = request.progress.load();

            while (request.HasMoreData())
            {
                const std::size_t count = request.ReadChunk(file);
                // A read of zero bytes is taken as a dropped connection.
                if (count == 0)
                {
                    logTo(channel, LogLevel::Warning, "Download probably interrupted");
                    status = DownloadStatus::Interrupted;
                    break;
                }
                if (!file)
                    throw std::runtime_error("writing the file failed");
                progress = request.progress.load();
                currentSize = request.bytesWritten.load();
                // A cleared runFlag is the pause request. exchange sets it back to 1, so each
                // request is acted on once.
                if (runFlag.exchange(1) == 0)
                {
                    logTo(channel, LogLevel::Warning, "Download paused (progress: ", progress.load(),
                          ", size: ", currentSize.load(), ")");
                    status = DownloadStatus::Paused;
                    break;
                }
            }

            // The loop ended without a pause or interruption, so the request's own status decides
            // between success and failure.
            if (status == DownloadStatus::Downloading)
            {
                if (request.status == HttpRequestStatus::Interrupted)
                {
                    logTo(channel, LogLevel::Warning, "Download in progress, connection interrupted");
                    status = DownloadStatus::Interrupted;
                }
                else if (request.status != HttpRequestStatus::Complete)
                {
                    logTo(channel, LogLevel::Warning, "Download in progress, error (size: ", currentSize.load(), ")");
                    status = FailedOrInterruptedBySize();
                }
            }
        }
        else if (request.status == HttpRequestStatus::ConnectionFailed)
        {
            logTo(channel, LogLevel::Warning, "Download connection failed");
            status = DownloadStatus::Interrupted;
        }
        else
        {
            logTo(channel, LogLevel::Warning, "Download unknown error (size: ", currentSize.load(), ")");
            status = FailedOrInterruptedBySize();
        }

        // Closed on every path that returns normally, so whatever was written stays on disk.
        if (!buffer.Close())
            throw std::runtime_error("writing the file failed");

        // Paused, interrupted and failed transfers end here without verification.
        if (status != DownloadStatus::Downloading)
            return;

        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        logTo(channel, LogLevel::Notice, "Download complete (", Quoted(destination), ") ", elapsed, " ms");
        const std::int32_t index = currentIndex;
        const DownloadStatus verified =
            VerifyItem(item, destination, index, {buffer.DigestHex(), buffer.DigestedSize()});
        // A failed check, or any single download, ends with the verified status. A listed item
        // that passed moves on to the next index; the last one sets Done with no index.
        if (verified != DownloadStatus::Done || index == -1)
        {
            if (verified == DownloadStatus::Failed && boost::filesystem::exists(destination))
            {
                logTo(channel, LogLevel::Notice, "Download failed, remove file ", Quoted(destination));
                boost::system::error_code ignored;
                // Removal errors are ignored; the status is Failed either way.
                boost::filesystem::remove(destination, ignored);
            }
            status = verified;
        }
        else if (static_cast<std::size_t>(index) + 1 < items.size())
        {
            status = DownloadStatus::Downloading;
            currentIndex = index + 1;
        }
        else
        {
            currentIndex = -1;
            status = DownloadStatus::Done;
        }
    }
    catch (const std::exception& error)
    {
        logTo(channel, LogLevel::Error, "Error while downloading ", shownUrl, " to ", item.destination, " : ",
              MaskPasswordIn(error.what(), item.url));
        // A thrown error, whether from file handling or from the request, is judged by the bytes
        // already kept, like the other failures.
        status = FailedOrInterruptedBySize();
    }
}

// Checks the size first, then the MD5. An expected total below 1 is only logged and skips the size
// check. A missing expected checksum passes without hashing. The slot for the computed checksum is
// cleared before either check, so a failed size check leaves it empty.
DownloadStatus BackgroundDownloader::VerifyItem(const DownloadItem& item, const std::string& path, std::int32_t index,
                                                const WrittenDigest& written)
{
    const std::int64_t onDisk = FileSizeOrZero(path);
    if (expectedTotal < 1)
    {
        logTo(channel, LogLevel::Error, "Invalid expected size for ", item.destination, " (", expectedTotal, ")");
    }
    else
    {
        currentSize = onDisk;
        if (currentSize != expectedTotal)
        {
            logTo(channel, LogLevel::Error, "The size of ", path, " is ", currentSize.load(), " while ", expectedTotal,
                  " is expected");
            return DownloadStatus::Failed;
        }
    }

    const bool listed = index != -1 && static_cast<std::size_t>(index) < itemChecksums.size();
    singleChecksum.clear();
    if (listed)
        itemChecksums[static_cast<std::size_t>(index)].clear();

    if (item.checksum.empty())
    {
        logTo(channel, LogLevel::Warning, "No expected checksum for ", path, ". Can't verify download.");
        return DownloadStatus::Done;
    }

    // The digest taken while writing holds for the file only if nothing else is in it.
    const bool writtenIsWhole = !written.md5.empty() && written.size == onDisk;
    // A resumed file was only partly hashed while being written. Its digested size then falls
    // short of the file, so the whole file is read again.
    const std::string computed = writtenIsWhole ? written.md5 : ComputeFileMd5(path);
    if (index == -1)
        singleChecksum = computed;
    else if (listed)
        itemChecksums[static_cast<std::size_t>(index)] = computed;
    logTo(channel, LogLevel::Debug, "Checksum : '", computed, "'. Expected: '", item.checksum, "'");
    if (computed != item.checksum)
    {
        logTo(channel, LogLevel::Error, "Bad checksum for ", path);
        return DownloadStatus::Failed;
    }
    return DownloadStatus::Done;
}

// Moving the future out leaves task empty, so a second call does not wait again. skipHashes are
// cleared on every stop.
void BackgroundDownloader::StopAndWait()
{
    runFlag = 0;
    if (task.valid())
    {
        auto running = std::move(task);
        running.wait();
    }
    skipHashes.clear();
}

// For items of 100, 300 and 600 bytes at index 1, with the current file half done, the result is
// (100 + 150) / 1000 = 0.25. A single download or a finished list returns the current file's
// fraction.
double BackgroundDownloader::GetOverallProgress() const
{
    const std::int32_t index = currentIndex;
    if (index == -1 || static_cast<std::size_t>(index) >= items.size())
        return progress;
    // Sizes are unknown: the current file's fraction is the best there is to show.
    if (totalExpectedSize == 0)
        return progress;
    double done = 0.0;
    for (std::int32_t k = 0; k < index; ++k)
        done += static_cast<double>(items[static_cast<std::size_t>(k)].expectedSize);
    done += static_cast<double>(items[static_cast<std::size_t>(index)].expectedSize) * progress;
    return done / static_cast<double>(totalExpectedSize);
}
} // namespace Norvale::UpdateManager
