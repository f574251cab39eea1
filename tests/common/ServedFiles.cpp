#include "common/ServedFiles.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace Norvale::Testing
{
ServedFiles::ServedFiles()
    : folder((boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("served-%%%%-%%%%")).string())
{
    boost::filesystem::create_directories(folder);
}

ServedFiles::~ServedFiles()
{
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
}

std::string ServedFiles::Add(const std::string& name, const std::string& content)
{
    const std::string path = PathOf(name);
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    WriteWholeFile(path, content);
    return path;
}

std::string PatternBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}
} // namespace Norvale::Testing
