/*
 * Writes a minimal PE image into a byte vector. A DOS header points at the PE header, whose
 * optional header has a resource data directory that points at one section; that section holds a
 * three-level resource tree ending in a version block with fixed file info. put16 and put32 write
 * little-endian values at absolute offsets and grow the vector as needed, so writes past its
 * current end extend the file. Offsets come from PeFixtureLayout, so tests can find and damage
 * single fields, and the options change the machine, the optional-header size, the resource ids,
 * the signature and the version.
 */
#include "common/PeFixture.h"

#include <fstream>

namespace TestKit
{
namespace
{
void put16(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    // Growing on demand lets writes into the section extend the file; any bytes skipped over
    // become zero.
    if (bytes.size() < at + 2)
        bytes.resize(at + 2);
    bytes[at] = static_cast<unsigned char>(value & 0xFF);
    bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}

void put32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// One resource directory with a single id entry.
void putDirectory(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t id, std::uint32_t target)
{
    // Each directory is 16 header bytes followed by one 8-byte entry, 24 bytes in all, which is
    // why the three directories sit 0x18 apart.
    put32(bytes, at, 0);      // characteristics
    put32(bytes, at + 4, 0);  // time stamp
    put32(bytes, at + 8, 0);  // major and minor version
    put16(bytes, at + 12, 0); // named entries
    put16(bytes, at + 14, 1); // id entries
    put32(bytes, at + 16, id);
    put32(bytes, at + 20, target);
}
} // namespace

std::vector<unsigned char> buildPeFile(const PeFixtureOptions& options)
{
    using L = PeFixtureLayout;
    constexpr std::uint32_t sectionRva = 0x1000;
    // The high bit in an entry's target marks it as pointing to a further directory rather than to
    // a data entry.
    constexpr std::uint32_t subdirectory = 0x80000000;
    // The optional header is 240 bytes for PE32+ and 224 for PE32, and its data directories start
    // 112 or 96 bytes into it; each directory is 8 bytes.
    const std::size_t optionalSize = options.pe32Plus ? 240 : 224;
    const std::size_t directoriesAt = L::optionalHeader + (options.pe32Plus ? 112 : 96);
    const std::size_t sectionTable = L::optionalHeader + optionalSize;
    // The version block is 40 header bytes (lengths, type, key and padding) plus 52 bytes of fixed
    // file info.
    const std::size_t versionSize = 40 + 52;
    // The section runs from the start of .rsrc to the end of the version block: 0x58 + 92 = 180
    // bytes.
    const std::size_t sectionSize = L::versionBlock + versionSize - L::rawData;

    // The vector starts out as the zero-filled header area up to the section's file offset; the
    // section is added by the writes below.
    std::vector<unsigned char> bytes(L::rawData, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Offset 0x3C of the DOS header holds the file offset of the PE header.
    put32(bytes, 0x3C, L::peHeader);

    bytes[L::peHeader] = 'P';
    bytes[L::peHeader + 1] = 'E';
    put16(bytes, L::peHeader + 4, options.pe32Plus ? 0x8664 : 0x14C);
    put16(bytes, L::sectionCount, 1);
    put16(bytes, L::peHeader + 20, static_cast<std::uint32_t>(optionalSize));
    put16(bytes, L::peHeader + 22, 0x22);

    put16(bytes, L::optionalHeader, options.pe32Plus ? 0x20B : 0x10B);
    // The count of data directories sits in the four bytes just before the directories.
    put32(bytes, directoriesAt - 4, 16); // number of data directories
    // Directory 2 (RVA, then size) is the resource directory; a reader reaches the tree through
    // it.
    put32(bytes, directoriesAt + 2 * 8, sectionRva);
    put32(bytes, directoriesAt + 2 * 8 + 4, static_cast<std::uint32_t>(sectionSize));

    const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
    for (std::size_t i = 0; i < 8; ++i)
        bytes[sectionTable + i] = static_cast<unsigned char>(name[i]);
    put32(bytes, sectionTable + 8, static_cast<std::uint32_t>(sectionSize));
    put32(bytes, sectionTable + 12, sectionRva);
    put32(bytes, sectionTable + 16, static_cast<std::uint32_t>(sectionSize));
    // The section's bytes start at file offset rawData, so RVA 0x1000 maps to file offset 0x200.
    put32(bytes, sectionTable + 20, L::rawData);
    put32(bytes, sectionTable + 36, 0x40000040);

    // Three levels: type, then id, then language. Targets are offsets within the section, e.g.
    // 0x18 for the second directory, and the last one points at the data entry at 0x48 without the
    // high bit.
    putDirectory(bytes, L::rawData, options.resourceType, subdirectory | 0x18);
    putDirectory(bytes, L::rawData + 0x18, options.resourceId, subdirectory | 0x30);
    putDirectory(bytes, L::rawData + 0x30, 0x409, 0x48);
    // The data entry holds an RVA, not a file offset: 0x1000 + 0x58 = 0x1058.
    put32(bytes, L::dataEntry, sectionRva + static_cast<std::uint32_t>(L::versionBlock - L::rawData));
    put32(bytes, L::dataEntry + 4, static_cast<std::uint32_t>(versionSize));
    put32(bytes, L::dataEntry + 8, 0);
    put32(bytes, L::dataEntry + 12, 0);

    put16(bytes, L::versionBlock, static_cast<std::uint32_t>(versionSize));
    // 52 is the value length, the size of the fixed info that follows the key.
    put16(bytes, L::versionBlock + 2, 52);
    put16(bytes, L::versionBlock + 4, 0);
    const std::string key = "VS_VERSION_INFO";
    // The key is written as 16-bit characters with a terminating zero: 16 units of 2 bytes fill
    // bytes 6 to 37, and bytes 38 and 39 pad the header to 40.
    for (std::size_t i = 0; i <= key.size(); ++i)
        put16(bytes, L::versionBlock + 6 + 2 * i, i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
    put16(bytes, L::versionBlock + 38, 0); // padding to four bytes

    const auto& v = options.fileVersion;
    put32(bytes, L::fixedInfo, options.signature);
    put32(bytes, L::fixedInfo + 4, 0x00010000);
    // Each version dword packs two 16-bit parts, the first in the high half: {300, 2, 3, 4} gives
    // 0x012C0002 and 0x00030004.
    put32(bytes, L::fixedInfo + 8, (std::uint32_t{v[0]} << 16) | v[1]);
    put32(bytes, L::fixedInfo + 12, (std::uint32_t{v[2]} << 16) | v[3]);
    put32(bytes, L::fixedInfo + 16, (std::uint32_t{v[0]} << 16) | v[1]); // product version
    put32(bytes, L::fixedInfo + 20, (std::uint32_t{v[2]} << 16) | v[3]);
    // Until this loop the vector ends 24 bytes into the fixed info; the loop extends it to the
    // full 52 bytes, which is the end of the version block.
    for (std::size_t at = L::fixedInfo + 24; at < L::fixedInfo + 52; at += 4)
        put32(bytes, at, 0);
    return bytes;
}

void writeBinaryFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
} // namespace TestKit
