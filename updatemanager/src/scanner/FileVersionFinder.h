#pragma once
// The version stamped into a file's version resource.

#include "scanner/VersionFinder.h"

#include <boost/filesystem/path.hpp>

namespace Norvale::UpdateManager
{
class FileVersionFinder : public VersionFinder
{
public:
    // The rule text's folder tokens are expanded here.
    explicit FileVersionFinder(const std::string& ruleText);
    ~FileVersionFinder() override = default;

    bool find(std::string& version, bool& exists) const override;

    const boost::filesystem::path& Path() const { return path; }

protected:
    boost::filesystem::path path;
};

// True when anything exists at path; a file-system error counts as "no".
bool PathExists(const boost::filesystem::path& path);
} // namespace Norvale::UpdateManager
