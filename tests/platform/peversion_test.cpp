/*
 * Checks readPeFileVersion against PE images from buildPeFile: a valid image yields its four-part
 * fixed file version, while a missing or wrong version resource, every truncation, one damaged
 * header or resource field, random bytes, a missing file, a folder and a named pipe all yield
 * nullopt. Every image goes through versionOf, which writes the bytes to a real file in a scratch
 * folder before reading it. Damage offsets come from PeFixtureLayout, so they follow the fixture's
 * layout.
 */
#include "platform/PeVersion.h"

#include "common/PeFixture.h"
#include "common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Norvale::Platform::readPeFileVersion;
using TestKit::buildPeFile;
using TestKit::PeFixtureLayout;
using TestKit::PeFixtureOptions;
using TestKit::writeBinaryFile;
using Version = std::array<std::uint16_t, 4>;
using Bytes = std::vector<unsigned char>;

namespace
{
class PeVersion : public ::testing::Test
{
protected:
    // Every call rewrites the same file.exe, so each case reads only its own bytes.
    std::optional<Version> versionOf(const Bytes& bytes)
    {
        const std::string path = (folder / "file.exe").string();
        writeBinaryFile(path, bytes);
        return readPeFileVersion(path);
    }
    // Writes value little-endian, lowest byte first: 0x10000 becomes the bytes 00 00 01 00; the
    // caller must keep at + 3 inside bytes.
    static void put32(Bytes& bytes, std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }

    testkit::ScratchFolder scratch{"pe-version"};
    // scratch is declared first, so its folder exists when folder is initialised.
    fs::path folder = scratch.path().string();
};

TEST_F(PeVersion, ReadsTheFixedFileVersion)
{
    EXPECT_EQ(versionOf(buildPeFile()), (Version{300, 2, 3, 4}));
    // The PE32 variant is checked as well, and 65535 shows that a part may use the full 16 bits.
    PeFixtureOptions pe32;
    pe32.pe32Plus = false;
    pe32.fileVersion = {1, 0, 65535, 7};
    EXPECT_EQ(versionOf(buildPeFile(pe32)), (Version{1, 0, 65535, 7}));
}

TEST_F(PeVersion, OtherResourceIdsUnderTheVersionTypeStillCount)
{
    PeFixtureOptions otherId;
    // A version resource under any id of its type is accepted, not only the fixture's default id.
    otherId.resourceId = 2;
    EXPECT_EQ(versionOf(buildPeFile(otherId)), (Version{300, 2, 3, 4}));
}

TEST_F(PeVersion, NoVersionWithoutAValidVersionResource)
{
    // Both images are otherwise intact: one has a resource of another type only, the other a
    // fixed-info signature that differs from the one expected.
    PeFixtureOptions iconOnly;
    iconOnly.resourceType = 3;
    EXPECT_EQ(versionOf(buildPeFile(iconOnly)), std::nullopt);
    PeFixtureOptions badSignature;
    badSignature.signature = 0xFEEF04BE;
    EXPECT_EQ(versionOf(buildPeFile(badSignature)), std::nullopt);
}

// Every prefix of a valid file lacks some part of the tree or the fixed info.
TEST_F(PeVersion, TruncatedFilesGiveNoVersion)
{
    const Bytes whole = buildPeFile();
    // cut runs from 0 to size - 1, so the empty file and every strict prefix are tried.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_EQ(versionOf(Bytes(whole.begin(), whole.begin() + cut)), std::nullopt) << "cut at " << cut;
}

TEST_F(PeVersion, DamagedFieldsGiveNoVersion)
{
    using L = PeFixtureLayout;
    struct Damage
    {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        bool word; // 16 bits instead of 32
    };
    // Each entry damages one field of a fresh image; several fields are tried with both too small
    // and too large values.
    const Damage damages[] = {
        {"no MZ", 0, 0x5A4E, true},
        {"PE offset far away", 0x3C, 0xFFFFFFF0, false},
        {"PE offset past the end", 0x3C, 0x10000, false},
        {"no PE signature", L::peHeader, 0x00004550 + 1, false},
        {"no sections", L::sectionCount, 0, true},
        {"65535 sections", L::sectionCount, 0xFFFF, true},
        {"unknown optional magic", L::optionalHeader, 0x0107, true},
        {"optional header too small", L::peHeader + 20, 8, true},
        {"optional header huge", L::peHeader + 20, 0xFFFF, true},
        {"two data directories", L::optionalHeader + 108, 2, false},
        {"resource RVA outside every section", L::optionalHeader + 112 + 16, 0x9000, false},
        {"resource RVA wraps", L::optionalHeader + 112 + 16, 0xFFFFFFFF, false},
        {"section raw data past the end", 0x148 + 20, 0xFFFFFF00, false},
        {"65535 id entries", L::rawData + 14, 0xFFFF, true},
        {"type entry not a subdirectory", L::rawData + 20, 0x18, false},
        {"type subdirectory far away", L::rawData + 20, 0xFFFFFFFF, false},
        {"language entry points into itself as a directory", L::rawData + 0x30 + 20, 0x80000030, false},
        {"data entry RVA outside", L::dataEntry, 0x7FFFFFFF, false},
        {"data entry size huge", L::dataEntry + 4, 0xFFFFFFFF, false},
        {"data entry size too small", L::dataEntry + 4, 60, false},
        {"fixed info length too small", L::versionBlock + 2, 10, true},
        {"wrong key", L::versionBlock + 6, 'X', true},
    };
    for (const auto& damage : damages)
    {
        Bytes bytes = buildPeFile();
        // A 16-bit field gets its two bytes low first, matching the little-endian layout put32
        // uses.
        if (damage.word)
        {
            bytes[damage.at] = static_cast<unsigned char>(damage.value);
            bytes[damage.at + 1] = static_cast<unsigned char>(damage.value >> 8);
        }
        else
        {
            put32(bytes, damage.at, damage.value);
        }
        EXPECT_EQ(versionOf(bytes), std::nullopt) << damage.name;
    }
}

// Random garbage and random damage must never crash (run under the sanitizers to
// see out-of-bounds reads); the answer for a damaged file may be anything.
TEST_F(PeVersion, GarbageNeverCrashes)
{
    // A fixed seed gives the same bytes on every run, so a failing round can be replayed.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round)
    {
        Bytes garbage(static_cast<std::size_t>(random() % 2048));
        for (auto& b : garbage)
            b = static_cast<unsigned char>(byte(random));
        // Even rounds start with the bytes 'M' 'Z', so half of the garbage files begin like a
        // valid image rather than failing on their first two bytes.
        if (garbage.size() > 2 && round % 2 == 0)
        {
            garbage[0] = 'M';
            garbage[1] = 'Z';
        }
        EXPECT_EQ(versionOf(garbage), std::nullopt);
    }
    const Bytes whole = buildPeFile();
    for (int round = 0; round < 500; ++round)
    {
        Bytes damaged = whole;
        // Round 0 changes one byte, round 3 changes four, then the cycle repeats; the result is
        // discarded because only the absence of a crash is checked.
        for (int hits = 0; hits < 1 + round % 4; ++hits)
            damaged[random() % damaged.size()] = static_cast<unsigned char>(byte(random));
        (void)versionOf(damaged);
    }
}

TEST_F(PeVersion, NoVersionForFilesThatAreNotReadablePeFiles)
{
    // A missing path and a folder must both yield nullopt.
    EXPECT_EQ(readPeFileVersion((folder / "missing.exe").string()), std::nullopt);
    EXPECT_EQ(readPeFileVersion(folder.string()), std::nullopt);
    EXPECT_EQ(versionOf({}), std::nullopt);
    // A named pipe must not block the reader.
    const fs::path pipe = folder / "pipe.exe";
    // Opening a named pipe for reading can wait for a writer that never comes; the check expects
    // the reader to return nullopt instead.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(readPeFileVersion(pipe.string()), std::nullopt);
}
} // namespace
