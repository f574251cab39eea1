#pragma once
// Builds small Windows PE files in memory for tests of the file-version reader:
// DOS header, PE header, one ".rsrc" section holding the resource tree
// version (16) -> id 1 -> language 0x409 -> data entry -> VS_VERSIONINFO.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace TestKit
{
struct PeFixtureOptions
{
    std::array<std::uint16_t, 4> fileVersion{300, 2, 3, 4};
    bool pe32Plus = true;                     // optional-header magic 0x20B, else 0x10B
    std::uint32_t resourceType = 16;          // 16 is the version resource
    std::uint32_t resourceId = 1;
    std::uint32_t signature = 0xFEEF04BD;
};

std::vector<unsigned char> buildPeFile(const PeFixtureOptions& options = {});

// Byte offsets inside the result of buildPeFile, for tests that damage one field.
struct PeFixtureLayout
{
    static constexpr std::size_t peHeader = 0x40;
    static constexpr std::size_t sectionCount = peHeader + 6;
    static constexpr std::size_t optionalHeader = peHeader + 24;
    static constexpr std::size_t rawData = 0x200;                // start of .rsrc in the file
    static constexpr std::size_t dataEntry = rawData + 0x48;     // RVA and size of the version block
    static constexpr std::size_t versionBlock = rawData + 0x58;  // VS_VERSIONINFO
    static constexpr std::size_t fixedInfo = versionBlock + 40;  // VS_FIXEDFILEINFO
};

void writeBinaryFile(const std::string& path, const std::vector<unsigned char>& bytes);
} // namespace TestKit
