/*
 * Writes and checks the JSON record kept beside a downloaded file, at its path plus ".confirm".
 * WriteConfirmation stores size, checksum and extension, filling empty arguments from the file
 * itself. VerifyConfirmation compares only the size and deletes a record that does not match.
 * ReadConfirmedExtension prefers the recorded extension over the one in the file's name.
 */
#include "ConfirmationFile.h"

#include "FileHelpers.h"
#include "Installer.h"

#include "support/CLog.h"
#include "support/JsonReading.h"

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <fstream>

namespace Norvale::UpdateManager
{
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

boost::filesystem::path ConfirmationPath(const std::string& file)
{
    // The suffix is appended, not swapped in: "setup.exe" gives "setup.exe.confirm".
    return fs::path(file + ".confirm");
}

std::string FileNameExtension(const boost::filesystem::path& file)
{
    const std::string name = file.filename().string();
    // Only the file name is searched, so a dot in a folder name is ignored. "pkg.tar.gz" gives
    // ".gz", and "README" gives an empty string.
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

void WriteConfirmation(const Installer& installer, const std::string& checksum, const std::string& extension,
                       const std::string& path)
{
    const std::string file = path.empty() ? installer.installerFile.string() : path;
    pt::ptree record;
    // A missing file records size 0, which VerifyConfirmation later always rejects.
    record.put("size", std::to_string(FileSizeOrZero(file)));
    // An empty checksum makes the whole file be read back. An unreadable file then records an
    // empty checksum.
    record.put("checksum", checksum.empty() ? ComputeFileMd5(file) : checksum);
    record.put("extension", extension.empty() ? FileNameExtension(file) : extension);
    pt::write_json(ConfirmationPath(file).string(), record);
}

bool VerifyConfirmation(const std::string& file, const std::string& confirmation)
{
    const std::int64_t actual = FileSizeOrZero(file);
    std::int64_t recorded = 0;
    std::ifstream stream(confirmation);
    if (!stream)
    {
        logTo("update_manager", LogLevel::Error, "Error reading confirm file ", confirmation);
    }
    else
    {
        try
        {
            pt::ptree record;
            readJsonBounded(stream, record);
            // A "size" that is missing or does not convert counts as 0, which never matches a
            // non-empty file.
            recorded = record.get_optional<std::int64_t>("size").value_or(0);
        }
        catch (const pt::ptree_error& error)
        {
            logTo("update_manager", LogLevel::Error, "Error reading confirm file ", confirmation, "(",
                  error.what(), ")");
            recorded = 0;
        }
    }
    // The stream is closed before the record may be removed below, so it is not held open during
    // removal.
    stream.close();

    // Only the size is compared; the checksum is not. For example, a 1000-byte file with a
    // recorded 999 loses its record and gives false.
    if (actual == 0 || actual != recorded)
    {
        boost::system::error_code error;
        // A failed removal is only logged; the result is false either way.
        fs::remove(confirmation, error);
        if (error)
            logTo("update_manager", LogLevel::Error, "Failed to remove ", confirmation, "(", error.message(), ")");
        return false;
    }
    return true;
}

std::string ReadConfirmedExtension(const boost::filesystem::path& file)
{
    const std::string own = FileNameExtension(file);
    std::string narrow = file.string();
    // Backslashes become slashes before ".confirm" is appended. ConfirmationPath leaves separators
    // as given.
    std::replace(narrow.begin(), narrow.end(), '\\', '/');
    std::ifstream stream(narrow + ".confirm");
    if (!stream)
        return own;
    try
    {
        pt::ptree record;
        readJsonBounded(stream, record);
        // An empty or absent recorded extension, like a parse error, falls back to the name's own.
        const std::string recorded = record.get<std::string>("extension", "");
        return recorded.empty() ? own : recorded;
    }
    catch (const pt::ptree_error&)
    {
        return own;
    }
}
} // namespace Norvale::UpdateManager
