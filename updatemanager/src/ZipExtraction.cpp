#include "ZipExtraction.h"

#include "support/CLog.h"

#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <fstream>
#include <optional>
#include <vector>

namespace Norvale::UpdateManager
{
namespace fs = boost::filesystem;

namespace
{
struct PlannedEntry
{
    const Poco::Zip::ZipLocalFileHeader* header;
    fs::path destination;
};

bool isBelow(const fs::path& root, const fs::path& candidate)
{
    auto rootPart = root.begin();
    auto candidatePart = candidate.begin();
    for (; rootPart != root.end(); ++rootPart, ++candidatePart)
    {
        if (candidatePart == candidate.end() || *candidatePart != *rootPart)
            return false;
    }
    return true;
}

// Where the entry goes, or nothing when it would leave root or overwrite the archive.
std::optional<fs::path> safeDestination(const fs::path& root, const fs::path& archive, std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || (name.size() >= 2 && name[1] == ':'))
        return std::nullopt;
    const fs::path relative(name);
    // Follow the path as the writes will: a link already on disk may only lead
    // to an existing place inside root (a dangling one could be created anywhere).
    fs::path reached = root;
    for (const auto& part : relative)
    {
        if (part == "..")
            return std::nullopt;
        if (part == "." || part.empty())
            continue;
        reached /= part;
        if (!fs::is_symlink(fs::symlink_status(reached)))
            continue;
        boost::system::error_code error;
        reached = fs::canonical(reached, error);
        if (error || !isBelow(root, reached))
            return std::nullopt;
    }
    const fs::path destination = root / relative;
    if (fs::exists(destination) && fs::equivalent(destination, archive))
        return std::nullopt;
    return destination;
}

// The number of entries the archive's end record announces; nothing when the
// end record is missing (not a zip archive, or cut short).
std::optional<std::uint16_t> announcedEntryCount(std::istream& archive)
{
    constexpr std::streamoff endRecordSize = 22;
    constexpr std::streamoff longestComment = 0xffff;
    archive.clear();
    archive.seekg(0, std::ios::end);
    const std::streamoff size = archive.tellg();
    if (size < endRecordSize)
        return std::nullopt;
    const std::streamoff tailSize = std::min(size, endRecordSize + longestComment);
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    archive.seekg(size - tailSize);
    archive.read(tail.data(), tailSize);
    if (!archive)
        return std::nullopt;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(tail[at]); };
    for (std::size_t at = tail.size() - endRecordSize + 1; at-- > 0;)
    {
        if (tail.compare(at, 4, "PK\x05\x06") != 0)
            continue;
        const std::size_t commentLength = byteAt(at + 20) | (byteAt(at + 21) << 8);
        if (at + endRecordSize + commentLength != tail.size())
            continue;
        return static_cast<std::uint16_t>(byteAt(at + 10) | (byteAt(at + 11) << 8));
    }
    return std::nullopt;
}

bool extractEntry(std::istream& archiveStream, const PlannedEntry& entry)
{
    if (entry.header->isDirectory())
    {
        fs::create_directories(entry.destination);
        return true;
    }
    fs::create_directories(entry.destination.parent_path());
    try
    {
        archiveStream.clear();
        Poco::Zip::ZipInputStream data(archiveStream, *entry.header, true);
        fs::ofstream out(entry.destination, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        Poco::StreamCopier::copyStream64(data, out);
        out.close();
        if (!out || data.bad())
            throw std::runtime_error("write failed");
        return true;
    }
    catch (...)
    {
        boost::system::error_code ignored;
        fs::remove(entry.destination, ignored);
        throw;
    }
}
} // namespace

bool ExtractZipArchive(const std::string& archive, const std::string& target)
{
    std::ifstream archiveStream(archive, std::ios::binary);
    if (!archiveStream)
        return false;
    try
    {
        Poco::Zip::ZipArchive contents(archiveStream);
        // The parser skips what it cannot read; the end record tells whether
        // it found the whole archive.
        const auto announced = announcedEntryCount(archiveStream);
        const auto found = static_cast<std::size_t>(std::distance(contents.headerBegin(), contents.headerEnd()));
        if (!announced || (*announced != 0xffff && *announced != found))
        {
            logTo("install", LogLevel::Error, "Damaged archive ", archive);
            return false;
        }
        fs::create_directories(target);
        const fs::path root = fs::canonical(target);
        const fs::path archivePath = fs::canonical(archive);

        std::vector<PlannedEntry> plan;
        for (auto it = contents.headerBegin(); it != contents.headerEnd(); ++it)
        {
            const auto& header = it->second;
            const std::string& name = header.getFileName();
            auto destination = safeDestination(root, archivePath, name);
            if (!destination || header.isEncrypted())
            {
                logTo("install", LogLevel::Error, "Refused archive entry ", name, " of ", archive);
                return false;
            }
            plan.push_back({&header, *destination});
        }
        for (const auto& entry : plan)
        {
            if (!extractEntry(archiveStream, entry))
                return false;
        }
        return true;
    }
    catch (const std::exception& error)
    {
        logTo("install", LogLevel::Error, "Failed to extract ", archive, ": ", error.what());
        return false;
    }
}
} // namespace Norvale::UpdateManager
