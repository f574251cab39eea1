#pragma once
// The engine's record of one product: the part from its definition (identity,
// installed version, uninstaller candidates, properties) and the part from the
// resources server (latest version, links, installer, components).

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Norvale::UpdateManager
{
struct ProductComponent
{
    std::string name;
    std::string permalink;
    std::string checksum;
    std::string hash;
    std::string version;
    std::string kind;
    std::uint64_t size = 0;
};

// The leading, locally supplied part: what a product's definition gives.
struct LocalProductData
{
    std::string key;
    std::string type;
    std::string name;
    std::string localVersion;
    std::vector<std::string> uninstallerPaths;
    bool uninstallerFound = false;
    std::string uninstallerMinVersion;
    std::uint64_t uninstallerIndex = 0;
    std::string launchDefault;
    bool getResources = true;
    bool macArmPatchNeeded = false;
    boost::property_tree::ptree properties;
    std::string prefsPath;
};

class ProductDescription : public LocalProductData
{
public:
    // Server part.
    std::string latestVersion;
    std::string permalink;
    std::string productPageUrl;
    std::string releaseNotesUrl;
    std::string platformMinVersion;
    std::string platformMaxVersion;
    std::string platformDisplayVersion;
    bool is64BitOnly = false;
    std::string productResourcesUrl;
    std::string faqUrl;
    std::uint64_t installerSize = 0;
    std::string installerChecksum;
    std::string buyUrl;
    boost::property_tree::ptree params;
    std::vector<ProductComponent> components;

    // Takes over one product object of the resources answer; false when it is
    // for another product or malformed (a parse error keeps what was stored before it).
    bool AddResourceServerInfo(const boost::property_tree::ptree& product);
    // Picks the first existing candidate of uninstallerPaths, when the installed
    // version calls for an uninstaller at all.
    void SelectUninstaller();
    // properties.name as text; empty when absent.
    std::string readTextProperty(const std::string& name) const;
    // properties.name as a boolean; false when absent or not a boolean.
    bool readBoolProperty(const std::string& name) const;

    // The resources folder under whose "temp" folder the release-notes page goes.
    // Unset, it is the one that Norvale::Resources keeps (empty in this updater:
    // no page is written); tools and tests set their own.
    void setResourcesFolder(const std::string& folder) { resourcesFolderOverride = folder; }

    LocalProductData& definition() { return *this; }
    const LocalProductData& definition() const { return *this; }

private:
    std::string resourcesFolder() const;

    std::optional<std::string> resourcesFolderOverride;
};

// A dotted version as a number, 16 bits per part; 0 when the text holds no usable version.
std::uint64_t PackVersion(const std::string& version);

// The fixed style block that heads every release-notes page.
extern const char* const RELEASE_NOTES_STYLE;
} // namespace Norvale::UpdateManager
