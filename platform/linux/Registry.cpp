/*
 * Answers registry reads from a snapshot parsed from the export files. currentSources stats the
 * Wine files and the UPDATER_REGISTRY_DIR files in their override order. currentSnapshot compares
 * that list with the previous one and rebuilds only when it changed. RegistryKey::open picks the
 * first existing candidate path and keeps the snapshot it saw, so one key reads the same data even
 * if the files change later.
 */
#include "platform/Registry.h"

#include "RegistryFileParser.h"
#include "RegistryText.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

namespace Norvale::Platform
{
namespace
{
namespace fs = std::filesystem;

// Larger files are not registry exports worth reading.
constexpr std::uintmax_t maximumFileSize = 256u * 1024 * 1024;

// Identity of one backing file in one state. Any change of path, root, size or write time makes
// the lists differ and forces a rebuild.
struct SourceFile
{
    fs::path path;
    std::optional<RegistryRoot> wineRoot;
    std::uintmax_t size = 0;
    fs::file_time_type modified;

    bool operator==(const SourceFile& other) const
    {
        return path == other.path && wineRoot == other.wineRoot && size == other.size && modified == other.modified;
    }
};

std::optional<RegistryRoot> wineRootFromFileName(const fs::path& file)
{
    // The name is folded, so SYSTEM.REG also counts.
    const auto name = RegistryText::fold(file.filename().string());
    if (name == "system.reg")
        return RegistryRoot::LocalMachine;
    if (name == "user.reg")
        return RegistryRoot::CurrentUser;
    return std::nullopt;
}

void addSource(std::vector<SourceFile>& sources, const fs::path& path, std::optional<RegistryRoot> wineRoot)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error))
        return;
    SourceFile source{path, wineRoot, fs::file_size(path, error), {}};
    // Missing, non-regular, unsized or oversized files are left out of the list, so they never
    // reach the parser.
    if (error || source.size > maximumFileSize)
        return;
    source.modified = fs::last_write_time(path, error);
    if (!error)
        sources.push_back(std::move(source));
}

std::vector<SourceFile> currentSources()
{
    std::vector<SourceFile> sources;
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
    {
        addSource(sources, fs::path(prefix) / "system.reg", RegistryRoot::LocalMachine);
        addSource(sources, fs::path(prefix) / "user.reg", RegistryRoot::CurrentUser);
    }
    if (const char* folder = std::getenv("UPDATER_REGISTRY_DIR"); folder && *folder)
    {
        std::vector<fs::path> files;
        std::error_code error;
        // The extension is compared folded, so .REG files count; an iteration error stops the scan
        // and keeps the files found so far.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (RegistryText::fold(it->path().extension().string()) == ".reg")
                files.push_back(it->path());
        // Sorting fixes the order, so the later name's values win in the same way on every
        // rebuild.
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            addSource(sources, file, wineRootFromFileName(file));
    }
    return sources;
}

std::shared_ptr<const RegistrySnapshot> buildSnapshot(const std::vector<SourceFile>& sources)
{
    auto snapshot = std::make_shared<RegistrySnapshot>();
    for (const auto& source : sources)
    {
        std::ifstream in(source.path, std::ios::binary);
        if (!in)
            continue;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // All files write into one snapshot, so a later file replaces the values of an earlier one
        // and can delete its keys.
        parseRegistryFile(decodeRegistryFileBytes(bytes), source.wineRoot, *snapshot);
    }
    return snapshot;
}

// The files are parsed again only when the set of files or one of them changed.
std::shared_ptr<const RegistrySnapshot> currentSnapshot()
{
    static std::mutex mutex;
    static std::vector<SourceFile> cachedSources;
    static std::shared_ptr<const RegistrySnapshot> cached;
    // The files are stat-ed on every call, before the lock is taken; only the comparison and the
    // rebuild run under it.
    auto sources = currentSources();
    std::lock_guard<std::mutex> lock(mutex);
    if (!cached || sources != cachedSources)
    {
        cached = buildSnapshot(sources);
        cachedSources = std::move(sources);
    }
    return cached;
}

// A key exists when a file names it or a key below it.
bool keyExists(const RegistrySnapshot& snapshot, const std::string& path)
{
    if (snapshot.keys.count(path))
        return true;
    // The trailing backslash keeps "...\software2" from counting as below "...\software"; the
    // ordered map puts every descendant right after the prefix.
    const std::string prefix = path + "\\";
    const auto it = snapshot.keys.lower_bound(prefix);
    return it != snapshot.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::string foldedKeyPath(RegistryRoot root, std::string_view subKey)
{
    std::string path = rootPathName(root);
    if (!subKey.empty())
        path += "\\" + RegistryText::fold(subKey);
    return path;
}
} // namespace

RegistryKey::RegistryKey(std::shared_ptr<const RegistrySnapshot> data, std::string path)
    : snapshot(std::move(data)), keyPath(std::move(path))
{
}

std::optional<RegistryKey> RegistryKey::open(RegistryRoot root, std::string_view subKey, RegistryView)
{
    // The view argument is ignored, because both views read the same snapshot.
    auto snapshot = currentSnapshot();
    // The root itself opens even when no file names any key under it.
    if (subKey.empty())
        return RegistryKey(snapshot, rootPathName(root));
    std::vector<std::string> candidates{foldedKeyPath(root, subKey)};
    // HKEY_CLASSES_ROOT falls back to the user's Software\Classes, then to the machine's.
    if (root == RegistryRoot::ClassesRoot)
    {
        const std::string classes = "Software\\Classes\\" + std::string(subKey);
        candidates.push_back(foldedKeyPath(RegistryRoot::CurrentUser, classes));
        candidates.push_back(foldedKeyPath(RegistryRoot::LocalMachine, classes));
    }
    for (auto& candidate : candidates)
        if (keyExists(*snapshot, candidate))
            return RegistryKey(snapshot, std::move(candidate));
    return std::nullopt;
}

RegistryQueryResult RegistryKey::queryString(std::string_view valueName, std::size_t bufferBytes,
                                             std::string& out) const
{
    const auto key = snapshot->keys.find(keyPath);
    // A key that exists only because a subkey is stored has no values.
    if (key == snapshot->keys.end())
        return RegistryQueryResult::NotFound;
    const auto value = key->second.values.find(RegistryText::fold(valueName));
    if (value == key->second.values.end())
        return RegistryQueryResult::NotFound;
    if (!value->second.isString)
        return RegistryQueryResult::WrongType;
    // dataBytes counts the UTF-16 data with its terminator: "abc" has 8, so a buffer of 8 gives Ok
    // and a buffer of 6 gives MoreData.
    if (value->second.dataBytes > bufferBytes)
        return RegistryQueryResult::MoreData;
    out = value->second.text;
    return RegistryQueryResult::Ok;
}
} // namespace Norvale::Platform
