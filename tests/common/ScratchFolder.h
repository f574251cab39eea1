#pragma once
// A private folder for one test's files, and whole-file reads and writes.

#include <boost/filesystem/path.hpp>

#include <string>

namespace testkit
{
// A fresh folder below the system's temporary folder, removed with the object.
class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& prefix = "test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const boost::filesystem::path& path() const { return root; }
    boost::filesystem::path operator/(const std::string& name) const { return root / name; }

private:
    boost::filesystem::path root;
};

// Throws when the file cannot be written, so a test never goes on with a missing fixture.
void writeFile(const boost::filesystem::path& path, const std::string& content);
// Empty when the file cannot be read.
std::string readFile(const boost::filesystem::path& path);
} // namespace testkit
