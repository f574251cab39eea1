#include "ZipExtraction.h"

#include "support/CLog.h"

#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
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

std::set<std::string> symbolicLinkNames(const Poco::Zip::ZipArchive& archive)
{
    std::set<std::string> names;
    for (auto info = archive.fileInfoBegin(); info != archive.fileInfoEnd(); ++info)
    {
        const auto unixMode = info->second.getExternalFileAttributes() >> 16;
        if ((unixMode & S_IFMT) == S_IFLNK)
            names.insert(info->second.getFileName());
    }
    return names;
}

// Where the entry goes, or nothing when it would leave root or overwrite the archive.
std::optional<fs::path> safeDestination(const fs::path& root, const fs::path& archive, std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/' || (name.size() >= 2 && name[1] == ':'))
        return std::nullopt;
    const fs::path relative(name);
    for (const auto& part : relative)
    {
        if (part == "..")
            return std::nullopt;
    }
    const fs::path destination = root / relative;
    // Resolves links that already exist on the way (and at the end).
    if (!isBelow(root, fs::weakly_canonical(destination)))
        return std::nullopt;
    if (fs::exists(destination) && fs::equivalent(destination, archive))
        return std::nullopt;
    return destination;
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
        fs::create_directories(target);
        const fs::path root = fs::canonical(target);
        const fs::path archivePath = fs::canonical(archive);

        const auto links = symbolicLinkNames(contents);
        std::vector<PlannedEntry> plan;
        for (auto it = contents.headerBegin(); it != contents.headerEnd(); ++it)
        {
            const auto& header = it->second;
            const std::string& name = header.getFileName();
            auto destination = safeDestination(root, archivePath, name);
            if (!destination || header.isEncrypted() || links.count(name) != 0)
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
