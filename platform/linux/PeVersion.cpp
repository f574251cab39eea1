/*
 * Finds the file version of a Windows PE file. It walks the headers to the resource directory,
 * then the resource tree to the version block, and takes the numbers from its VS_FIXEDFILEINFO.
 * PeFile::readHeaders must run before versionResource, because it sets the resource address and
 * the section table that readRva uses to map addresses to file offsets. Every read goes through
 * read, which checks the range against the file size and a size cap, so a truncated or damaged
 * file ends in an empty result.
 */
#include "platform/PeVersion.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Layout of the Windows structures read here (all little-endian):
//   DOS header: "MZ", offset of the PE header at 0x3C.
//   PE header: "PE\0\0", file header (20 bytes), optional header with the data
//   directories (entry 2 is the resource directory), then the section table.
//   Resource tree: type (16 = version) -> name (1) -> language -> data entry.
//   VS_VERSIONINFO: lengths, type, key "VS_VERSION_INFO", padding to 4 bytes,
//   then VS_FIXEDFILEINFO (signature 0xFEEF04BD, struct version, MS, LS, ...).
namespace Norvale::Platform
{
namespace
{
constexpr std::uint32_t resourceTypeVersion = 16;
constexpr std::uint32_t versionResourceId = 1;
constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t subdirectoryFlag = 0x80000000;
// Far above any real version resource or header; bounds every allocation.
constexpr std::uint64_t maximumBlockSize = 1 << 20;
// Upper bound on the section count a header may declare; a larger count rejects the file.
constexpr std::uint16_t maximumSections = 96 * 8;

std::uint16_t u16(const std::vector<unsigned char>& bytes, std::size_t at)
{
    // Little-endian 16-bit read; the caller must have checked that bytes holds at least at+2
    // bytes.
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t u32(const std::vector<unsigned char>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8)
        | (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// One row of the section table: where the section lies in memory and where its raw bytes lie in
// the file.
struct Section
{
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t rawSize = 0;
    std::uint32_t rawOffset = 0;
};

class PeFile
{
public:
    explicit PeFile(const std::string& path)
    {
        // Non-blocking, so that a named pipe cannot hold the caller up; only
        // regular files are read.
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat info{};
        // fileSize stays 0 for anything but a regular file, so every later non-empty read fails.
        if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode))
            fileSize = static_cast<std::uint64_t>(info.st_size);
    }
    ~PeFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    PeFile(const PeFile&) = delete;
    PeFile& operator=(const PeFile&) = delete;

    // Exactly size bytes at offset, or nothing.
    std::optional<std::vector<unsigned char>> read(std::uint64_t offset, std::uint64_t size) const
    {
        // The test size > fileSize - offset runs only after offset <= fileSize has held, so the
        // subtraction cannot wrap. Example: fileSize 100, offset 90, size 16 is refused.
        if (descriptor < 0 || size > maximumBlockSize || offset > fileSize || size > fileSize - offset)
            return std::nullopt;
        std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < bytes.size())
        {
            auto got = ::pread(descriptor, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
            // pread may return fewer bytes than asked, so the loop goes on; 0 means the file ended
            // early, and a negative value means an error.
            if (got <= 0)
                return std::nullopt;
            done += static_cast<std::size_t>(got);
        }
        return bytes;
    }

    bool readHeaders()
    {
        auto dos = read(0, 64);
        if (!dos || (*dos)[0] != 'M' || (*dos)[1] != 'Z')
            return false;
        // e_lfanew; a value past the end of the file makes the next read fail.
        const std::uint64_t peOffset = u32(*dos, 0x3C);
        auto fileHeader = read(peOffset, 24);
        if (!fileHeader || std::memcmp(fileHeader->data(), "PE\0\0", 4) != 0)
            return false;
        // Offsets count from the PE signature. The file header starts at 4, so NumberOfSections is
        // at 6 and SizeOfOptionalHeader is at 20.
        const std::uint16_t sectionCount = u16(*fileHeader, 6);
        const std::uint16_t optionalSize = u16(*fileHeader, 20);
        if (sectionCount == 0 || sectionCount > maximumSections)
            return false;

        auto optional = read(peOffset + 24, optionalSize);
        if (!optional || optionalSize < 2)
            return false;
        std::size_t countAt = 0;
        // The magic decides where NumberOfRvaAndSizes lies. For PE32, countAt 92 puts the
        // directories at 96 and the resource entry (index 2, 8 bytes each) at 112. The header
        // therefore needs 120 bytes and at least 3 directories.
        switch (u16(*optional, 0))
        {
        case 0x10B: countAt = 92; break;  // PE32
        case 0x20B: countAt = 108; break; // PE32+
        default: return false;
        }
        const std::size_t directoriesAt = countAt + 4;
        const std::size_t resourceEntryAt = directoriesAt + 2 * 8;
        if (optional->size() < resourceEntryAt + 8 || u32(*optional, countAt) < 3)
            return false;
        resourceRva = u32(*optional, resourceEntryAt);
        // A zero address or size means the file has no resources, hence no version.
        if (resourceRva == 0 || u32(*optional, resourceEntryAt + 4) == 0)
            return false;

        // The section table follows the optional header. Each row is 40 bytes, with VirtualSize at
        // 8, VirtualAddress at 12, SizeOfRawData at 16 and PointerToRawData at 20.
        auto table = read(peOffset + 24 + optionalSize, std::uint64_t{sectionCount} * 40);
        if (!table)
            return false;
        for (std::size_t i = 0; i < sectionCount; ++i)
        {
            const std::size_t at = i * 40;
            sections.push_back({u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 16), u32(*table, at + 20)});
        }
        return true;
    }

    // Reads size bytes at a relative virtual address, only from a section's raw data.
    std::optional<std::vector<unsigned char>> readRva(std::uint64_t rva, std::uint64_t size) const
    {
        for (const auto& section : sections)
        {
            if (rva < section.virtualAddress)
                continue;
            const std::uint64_t inSection = rva - section.virtualAddress;
            // A zero virtual size is replaced by the raw size, so such a section still covers its
            // data.
            const std::uint64_t extent = section.virtualSize != 0 ? section.virtualSize : section.rawSize;
            if (inSection >= extent)
                continue;
            // The first section whose range holds rva decides. Bytes that run past its raw data
            // give nothing, and later sections are not searched.
            if (inSection > section.rawSize || size > section.rawSize - inSection)
                return std::nullopt;
            return read(std::uint64_t{section.rawOffset} + inSection, size);
        }
        return std::nullopt;
    }

    // The entry with the wanted id in a resource directory (at an offset in the
    // resource tree); with no wanted id, the first entry. Returns its offset field.
    std::optional<std::uint32_t> findEntry(std::uint32_t directoryOffset, std::optional<std::uint32_t> wantedId) const
    {
        auto header = readRva(std::uint64_t{resourceRva} + directoryOffset, 16);
        if (!header)
            return std::nullopt;
        // A directory header gives the number of named entries at 12 and of id entries at 14. Both
        // counts are added so that the id entries, which follow the named ones, are reached.
        const std::uint32_t count = std::uint32_t{u16(*header, 12)} + u16(*header, 14);
        if (count == 0)
            return std::nullopt;
        auto entries = readRva(std::uint64_t{resourceRva} + directoryOffset + 16, std::uint64_t{count} * 8);
        if (!entries)
            return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const std::uint32_t name = u32(*entries, i * 8);
            // A set top bit in the name field marks a string name, which never matches an id.
            const bool isNamed = (name & subdirectoryFlag) != 0;
            if (!wantedId || (!isNamed && name == *wantedId))
                return u32(*entries, i * 8 + 4);
        }
        return std::nullopt;
    }

    std::optional<std::vector<unsigned char>> versionResource() const
    {
        auto byType = findEntry(0, resourceTypeVersion);
        // The version type must lead to a name subdirectory; the offset below drops the flag bit.
        if (!byType || (*byType & subdirectoryFlag) == 0)
            return std::nullopt;
        const std::uint32_t namesAt = *byType & ~subdirectoryFlag;
        auto byName = findEntry(namesAt, versionResourceId);
        // Without a name 1 entry, the first name is taken.
        if (!byName)
            byName = findEntry(namesAt, std::nullopt);
        if (!byName || (*byName & subdirectoryFlag) == 0)
            return std::nullopt;
        auto byLanguage = findEntry(*byName & ~subdirectoryFlag, std::nullopt);
        // The language level must end in a data entry, not in another directory.
        if (!byLanguage || (*byLanguage & subdirectoryFlag) != 0)
            return std::nullopt;
        auto dataEntry = readRva(std::uint64_t{resourceRva} + *byLanguage, 16);
        if (!dataEntry)
            return std::nullopt;
        // The data entry's first field is an RVA from the image base, not from the resource
        // directory. It therefore goes straight to readRva, with the size taken from offset 4.
        return readRva(u32(*dataEntry, 0), u32(*dataEntry, 4));
    }

private:
    int descriptor = -1;
    std::uint64_t fileSize = 0;
    std::uint32_t resourceRva = 0;
    std::vector<Section> sections;
};

std::optional<std::array<std::uint16_t, 4>> fixedFileVersion(const std::vector<unsigned char>& block)
{
    static const char key[] = "VS_VERSION_INFO";
    constexpr std::size_t keyAt = 6;
    constexpr std::size_t keyBytes = sizeof(key) * 2; // UTF-16 with its terminator
    // The key is 16 UTF-16 units with its terminator, so 32 bytes starting at offset 6 end at 38.
    // Rounding up to 4 gives valueAt 40, so a block needs 92 bytes.
    constexpr std::size_t valueAt = (keyAt + keyBytes + 3) & ~std::size_t{3};
    constexpr std::size_t fixedInfoSize = 52;
    if (block.size() < valueAt + fixedInfoSize)
        return std::nullopt;
    // wValueLength must cover a whole VS_FIXEDFILEINFO.
    if (u16(block, 2) < fixedInfoSize)
        return std::nullopt;
    for (std::size_t i = 0; i < sizeof(key); ++i)
    {
        if (u16(block, keyAt + 2 * i) != static_cast<unsigned char>(key[i]))
            return std::nullopt;
    }
    if (u32(block, valueAt) != fixedInfoSignature)
        return std::nullopt;
    const std::uint32_t mostSignificant = u32(block, valueAt + 8);
    const std::uint32_t leastSignificant = u32(block, valueAt + 12);
    // Each 32-bit half holds two numbers, high word first: dwFileVersionMS 0x00010002 and LS
    // 0x00030004 give 1, 2, 3, 4.
    return std::array<std::uint16_t, 4>{static_cast<std::uint16_t>(mostSignificant >> 16),
                                        static_cast<std::uint16_t>(mostSignificant & 0xFFFF),
                                        static_cast<std::uint16_t>(leastSignificant >> 16),
                                        static_cast<std::uint16_t>(leastSignificant & 0xFFFF)};
}
} // namespace

std::optional<std::array<std::uint16_t, 4>> readPeFileVersion(const std::string& path)
{
    PeFile file(path);
    if (!file.readHeaders())
        return std::nullopt;
    auto block = file.versionResource();
    if (!block)
        return std::nullopt;
    return fixedFileVersion(*block);
}
} // namespace Norvale::Platform
