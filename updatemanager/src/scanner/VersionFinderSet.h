#pragma once
// The ordered version finders of one product: the first that reads a version wins.

#include "scanner/VersionFinder.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace Norvale::UpdateManager
{
class VersionFinderSet : public VersionFinder
{
public:
    VersionFinderSet() = default;
    ~VersionFinderSet() override = default;
    VersionFinderSet(const VersionFinderSet&) = delete;
    VersionFinderSet& operator=(const VersionFinderSet&) = delete;

    void Add(std::unique_ptr<VersionFinder> finder) { finders.push_back(std::move(finder)); }
    std::size_t Size() const { return finders.size(); }
    const VersionFinder& At(std::size_t index) const { return *finders.at(index); }

    // version becomes the first version read; else "unknown" when some finder's
    // place exists, else "not_installed".
    bool find(std::string& version, bool& exists) const override;

private:
    std::vector<std::unique_ptr<VersionFinder>> finders;
};
} // namespace Norvale::UpdateManager
