#pragma once
// The engine's record of one product: the part from its definition (identity,
// installed version, uninstaller candidates, properties) and the part from the
// resources server (latest version, links, installer, components).

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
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
    // for another product or malformed.
    bool AddResourceServerInfo(const boost::property_tree::ptree& product);
    void SelectUninstaller();
    std::string readTextProperty(const std::string& name) const;
    bool readBoolProperty(const std::string& name) const;

    LocalProductData& definition() { return *this; }
    const LocalProductData& definition() const { return *this; }
};

// A dotted version as a number, 16 bits per part; 0 when the text holds no usable version.
std::uint64_t PackVersion(const std::string& version);

// The fixed style block that heads every release-notes page.
extern const char* const RELEASE_NOTES_STYLE;
} // namespace Norvale::UpdateManager
