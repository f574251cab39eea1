#pragma once
// The "version" member of a JSON file.

#include "scanner/FileVersionFinder.h"

namespace Norvale::UpdateManager
{
class JsonVersionFinder : public FileVersionFinder
{
public:
    explicit JsonVersionFinder(const std::string& ruleText) : FileVersionFinder(ruleText) {}
    ~JsonVersionFinder() override = default;

    // An empty "version" member empties version and counts as not found.
    bool find(std::string& version, bool& exists) const override;
};
} // namespace Norvale::UpdateManager
