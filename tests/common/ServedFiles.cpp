/*
 * Writes files into the served folder, creating any subfolders the name needs, and makes
 * reproducible pseudo-random byte strings from a seed.
 */
#include "common/ServedFiles.h"

#include <boost/filesystem/operations.hpp>

#include <random>

namespace Norvale::Testing
{
std::string ServedFiles::Add(const std::string& name, const std::string& content)
{
    const std::string path = PathOf(name);
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    testkit::writeFile(path, content);
    return path;
}

std::string PatternBytes(std::size_t size, unsigned seed)
{
    // The same seed gives the same bytes on every run, so a test can rebuild the expected content.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}
} // namespace Norvale::Testing
