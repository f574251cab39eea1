#pragma once
// Files for installation tests: a private scratch folder, installer programs
// that record how they were started, and zip archives built byte by byte (so
// a test can put any entry name, or damage, into one).

#include <boost/filesystem/path.hpp>

#include <string>
#include <vector>

namespace InstallTestFiles
{
// A fresh folder below the system's temporary folder, removed with the object.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& prefix = "install-test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const boost::filesystem::path& path() const { return root; }
    boost::filesystem::path operator/(const std::string& name) const { return root / name; }

private:
    boost::filesystem::path root;
};

void writeFile(const boost::filesystem::path& path, const std::string& content);
std::string readFile(const boost::filesystem::path& path);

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
