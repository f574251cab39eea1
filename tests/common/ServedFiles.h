#pragma once
// A temporary folder of files for the local test server to serve, removed with the object.

#include <cstddef>
#include <string>

namespace Norvale::Testing
{
class ServedFiles
{
public:
    ServedFiles();
    ~ServedFiles();
    ServedFiles(const ServedFiles&) = delete;
    ServedFiles& operator=(const ServedFiles&) = delete;

    const std::string& Folder() const { return folder; }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }

    // Writes name with content; returns its path.
    std::string Add(const std::string& name, const std::string& content);

private:
    std::string folder;
};

// size bytes that differ from place to place (so a misplaced range shows).
std::string PatternBytes(std::size_t size, unsigned seed = 1);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
} // namespace Norvale::Testing
