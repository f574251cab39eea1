/*
 * Creates a uniquely named folder below the system's temporary folder for one test and removes it
 * with all its contents on destruction, and provides whole-file write and read helpers.
 */
#include "common/ScratchFolder.h"

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testkit
{
namespace fs = boost::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix)
    : root(fs::temp_directory_path() / fs::unique_path(prefix + "-%%%%-%%%%-%%%%"))
{
    fs::create_directories(root);
}

ScratchFolder::~ScratchFolder()
{
    boost::system::error_code ignored;
    // Errors are swallowed here because a destructor must not throw.
    fs::remove_all(root, ignored);
}

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path)
{
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
} // namespace testkit
