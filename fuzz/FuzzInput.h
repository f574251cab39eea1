#pragma once
// Small helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace Norvale::Fuzzing
{
inline std::string asText(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The input cut at every NUL byte: a list of arguments.
inline std::vector<std::string> splitAtNul(std::string_view text)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= text.size(); ++at)
    {
        if (at == text.size() || text[at] == '\0')
        {
            pieces.emplace_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    return pieces;
}

// A folder of this process's own below $TMPDIR (or /tmp), made on first use and
// removed at exit.
inline const std::string& workFolder()
{
    // Kept alive past static destruction: the exit handler below still needs it.
    static const std::string* folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/updater-fuzz-" +
                                     std::to_string(getpid()));
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(workFolder(), ignored);
        });
        return path;
    }();
    return *folder;
}

// Writes the bytes to a file in the work folder (replaced on every call) and returns its path.
inline std::string writeFile(const std::string& name, std::string_view bytes)
{
    const std::string path = workFolder() + "/" + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}
} // namespace Norvale::Fuzzing
