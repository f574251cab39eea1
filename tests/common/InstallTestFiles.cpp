/*
 * Builds installation fixtures. writeRecordingInstaller writes a shell script that counts its runs
 * in a side file, appends each run's arguments to a log and exits with a per-run code;
 * recordedRuns parses that log back into argument lists. buildZip assembles a stored zip archive
 * by hand: it writes each entry's local header and data into the archive while collecting the
 * matching central directory record separately, then appends the directory and the end record.
 */
#include "common/InstallTestFiles.h"

#include <Poco/Checksum.h>

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <fstream>
#include <sstream>

namespace InstallTestFiles
{
namespace fs = boost::filesystem;

void writeRecordingInstaller(const fs::path& script, const fs::path& runLog, const std::vector<int>& exitCodes)
{
    // The run counter sits next to the log as runLog plus ".count"; while it does not exist, cat
    // fails and echo 0 makes the first run count 1.
    const std::string counter = runLog.string() + ".count";
    std::ostringstream text;
    text << "#!/bin/sh\n"
         << "count=$(cat '" << counter << "' 2>/dev/null || echo 0)\n"
         << "count=$((count + 1))\n"
         << "echo $count > '" << counter << "'\n"
         << "line=run\n"
         << "for a in \"$@\"; do line=\"$line|$a\"; done\n"
         << "printf '%s\\n' \"$line\" >> '" << runLog.string() << "'\n"
         << "case $count in\n";
    // Only the first size-1 codes get their own case arm, and the last code goes to the catch-all
    // arm so it repeats. Example: {3, 0} gives "1) exit 3" and "*) exit 0", so run 1 exits 3 and
    // every later run exits 0; an empty list exits 0 on every run.
    for (std::size_t run = 0; run + 1 < exitCodes.size(); ++run)
        text << "  " << run + 1 << ") exit " << exitCodes[run] << ";;\n";
    text << "  *) exit " << (exitCodes.empty() ? 0 : exitCodes.back()) << ";;\n"
         << "esac\n";
    writeFile(script, text.str());
    // Sets the permissions to exactly owner read and write, which leaves no execute bit, so the
    // code under test has to make the script executable itself.
    fs::permissions(script, fs::owner_read | fs::owner_write);
}

std::vector<std::vector<std::string>> recordedRuns(const fs::path& runLog)
{
    std::vector<std::vector<std::string>> runs;
    std::istringstream lines(readFile(runLog));
    std::string line;
    while (std::getline(lines, line))
    {
        std::vector<std::string> arguments;
        std::istringstream parts(line);
        std::string part;
        // Each line starts with the marker, so once it is dropped only the arguments remain; a run
        // without arguments yields an empty list.
        std::getline(parts, part, '|'); // the "run" marker
        while (std::getline(parts, part, '|'))
            arguments.push_back(part);
        runs.push_back(arguments);
    }
    return runs;
}

namespace
{
// Zip fields are little-endian, low byte first: put16(out, 0x1234) appends 0x34 and then 0x12.
void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value & 0xffff));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}
} // namespace

std::string buildZip(const std::vector<ZipEntry>& entries)
{
    std::string archive;
    std::string directory;
    for (const auto& entry : entries)
    {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(entry.content);
        const auto size = static_cast<std::uint32_t>(entry.content.size());
        // Offset of this entry's local header, stored in its central directory record so a reader
        // can find the entry.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        const auto nameLength = static_cast<std::uint16_t>(entry.name.size());

        put32(archive, 0x04034b50);
        put16(archive, 20);     // version needed
        put16(archive, 0);      // flags
        put16(archive, 0);      // stored
        put16(archive, 0);      // time
        put16(archive, 0x21);   // date (1980-01-01)
        put32(archive, crc.checksum());
        // Compressed and uncompressed sizes are equal because every entry is stored.
        put32(archive, size);
        put32(archive, size);
        put16(archive, nameLength);
        put16(archive, 0);
        archive += entry.name;
        archive += entry.content;

        put32(directory, 0x02014b50);
        put16(directory, 0x0314); // made by: Unix, 2.0
        put16(directory, 20);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc.checksum());
        put32(directory, size);
        put32(directory, size);
        put16(directory, nameLength);
        put16(directory, 0); // extra
        put16(directory, 0); // comment
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        put32(directory, 0); // external attributes
        put32(directory, offset);
        directory += entry.name;
    }
    // The central directory starts right after the last entry's data, and the end record points at
    // it by this offset and the directory's size.
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // The entry count on this disk and the total count are the same because the archive is a
    // single disk; the count is cut to 16 bits.
    put16(archive, static_cast<std::uint16_t>(entries.size()));
    put16(archive, static_cast<std::uint16_t>(entries.size()));
    put32(archive, static_cast<std::uint32_t>(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}
} // namespace InstallTestFiles
