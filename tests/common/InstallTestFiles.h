#pragma once
// Files for installation tests: installer programs that record how they were
// started, and zip archives built byte by byte (so a test can put any entry name,
// or damage, into one); with the scratch folder and file helpers at hand.

#include "common/ScratchFolder.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace InstallTestFiles
{
using testkit::ScratchFolder;
using testkit::readFile;
using testkit::writeFile;

// A shell installer (without execute permission, as a download would be) whose
// n-th run exits with exitCodes[n] (the last code repeats) and appends its
// arguments to runLog, one line per run: the arguments joined by '|'.
void writeRecordingInstaller(const boost::filesystem::path& script, const boost::filesystem::path& runLog,
                             const std::vector<int>& exitCodes);

// The runs recorded by writeRecordingInstaller, each as its argument list.
std::vector<std::vector<std::string>> recordedRuns(const boost::filesystem::path& runLog);

struct ZipEntry
{
    std::string name;     // stored as given (may hold "..", "/", "\\")
    std::string content;  // empty with a name ending in "/" for a folder
};

// A zip archive of stored (uncompressed) entries.
std::string buildZip(const std::vector<ZipEntry>& entries);
} // namespace InstallTestFiles
