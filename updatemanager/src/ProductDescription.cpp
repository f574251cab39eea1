/*
 * Fills a product description from one product object of the resources answer, writes its
 * release-notes page, picks its uninstaller and packs dotted versions into numbers.
 * AddResourceServerInfo reads the sku, name, permalink, version and links into locals before
 * storing any of them, so a missing required field among these leaves them unchanged. A component
 * that fails to parse can still throw after those fields are stored.
 */
#include "ProductDescription.h"

#include "ReleaseNotesPage.h"

#include "support/CLog.h"
#include "support/Resources.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>

#include <charconv>
#include <exception>

namespace Norvale::UpdateManager
{
namespace
{
using boost::property_tree::ptree;

constexpr const char* functionName = "Norvale::UpdateManager::ProductDescription::AddResourceServerInfo";

// Decimal digits only, nothing around them, within range. Stricter than a stream
// read, which would take "-5" as a huge unsigned value.
template <typename Number>
std::optional<Number> parseUnsigned(const std::string& text)
{
    // from_chars rejects a sign or leading spaces, the stop check rejects trailing text such as
    // "12a", and an out-of-range value fails; for example, "70000" is rejected for uint16_t.
    Number value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

std::string optionalText(const ptree& tree, const char* path)
{
    return tree.get<std::string>(path, std::string());
}

ProductComponent readComponent(const ptree& entry)
{
    ProductComponent component;
    // Every field except version is required: a missing one throws, and the catch in
    // AddResourceServerInfo then returns false for the whole product object.
    component.name = entry.get<std::string>("name");
    component.checksum = entry.get<std::string>("checksum");
    component.kind = entry.get<std::string>("kind");
    component.hash = entry.get<std::string>("hash");
    component.version = optionalText(entry, "version");
    const std::string size = entry.get<std::string>("size");
    const auto bytes = parseUnsigned<std::uint64_t>(size);
    if (!bytes)
        throw boost::property_tree::ptree_bad_data("conversion of data to type \"std::uint64_t\" failed", size);
    component.size = *bytes;
    component.permalink = entry.get<std::string>("permalink");
    return component;
}

bool isUsable(const ProductComponent& component)
{
    // Components that fail this test, including kind "qor", are dropped without an error.
    return !component.permalink.empty() && !component.checksum.empty() && !component.hash.empty() &&
           !component.kind.empty() && component.kind != "qor";
}
} // namespace

std::string ProductDescription::resourcesFolder() const
{
    // A set override wins, even when it is empty.
    if (resourcesFolderOverride)
        return *resourcesFolderOverride;
    // This updater keeps no resources folder, so it writes no release-notes page.
    return Norvale::Resources::instance().getResourcesFolder();
}

bool ProductDescription::AddResourceServerInfo(const ptree& product)
{
    try
    {
        // A missing product_sku throws before anything is stored.
        const std::string sku = product.get<std::string>("product_sku");
        const std::string id = optionalText(product, "product_id");
        // An absent id names no product, not one whose key is empty.
        if (key != sku && (id.empty() || key != id))
            return false;

        // A name that is already set is kept; the server's name is read, and required, only when
        // it is empty.
        const std::string newName = name.empty() ? product.get<std::string>("name") : name;
        const std::string newPermalink = product.get<std::string>("permalink");
        const std::string newVersion = product.get<std::string>("version");

        std::string newProductPage = optionalText(product, "links.product_page.href");
        const std::string newFaq = optionalText(product, "links.faq_page.href");
        const std::string newBuy = optionalText(product, "links.buy.href");
        const std::string newProductResources = optionalText(product, "links.product_resources.href");
        // resources_site_link is required only when the product-page link is absent.
        if (newProductPage.empty())
            newProductPage = product.get<std::string>("resources_site_link");

        // The notes are written as received (UTF-8); quotes are replaced on the bytes,
        // so notes that are not valid UTF-8 still give a page instead of losing the object.
        const std::string notes = optionalText(product, "release_notes_html");
        std::string newReleaseNotesUrl;
        if (!notes.empty())
            newReleaseNotesUrl = WriteReleaseNotesPage(resourcesFolder(), type, key, notes);

        platformMinVersion = optionalText(product, "platform_min_version");
        platformMaxVersion = optionalText(product, "platform_max_version");
        platformDisplayVersion = optionalText(product, "platform_display_version");

        const std::string first64BitVersion = readTextProperty("first_64bit_only");
        const bool only64Bit = readBoolProperty("64bit_only");
        is64BitOnly =
            only64Bit || (!first64BitVersion.empty() && PackVersion(newVersion) >= PackVersion(first64BitVersion));
        // The suffix is added only when "64" is not already in the text, so repeated calls do not
        // append it twice.
        if (is64BitOnly && platformDisplayVersion.find("64") == std::string::npos)
            platformDisplayVersion += " 64 bit";

        // A missing or malformed size becomes 0 instead of an error.
        installerSize = parseUnsigned<std::uint64_t>(optionalText(product, "size")).value_or(0);
        installerChecksum = optionalText(product, "checksum");

        name = newName;
        permalink = newPermalink;
        latestVersion = newVersion;
        productPageUrl = newProductPage;
        buyUrl = newBuy;
        releaseNotesUrl = newReleaseNotesUrl;
        productResourcesUrl = newProductResources;
        faqUrl = newFaq;

        params = product.get_child("params", ptree());

        // Components are rebuilt on every call; an object without "components" leaves the list
        // empty.
        components.clear();
        if (const auto entries = product.get_child_optional("components"))
        {
            for (const auto& [unusedName, entry] : *entries)
            {
                ProductComponent component = readComponent(entry);
                if (isUsable(component))
                    components.push_back(std::move(component));
            }
        }
        return true;
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        logTo("description", LogLevel::Error, functionName, "Parse error: ", error.what());
    }
    catch (const std::exception& error)
    {
        logTo("description", LogLevel::Error, functionName, error.what());
    }
    return false;
}

void ProductDescription::SelectUninstaller()
{
    // The index is reset even when nothing is found, so callers must check uninstallerFound.
    uninstallerIndex = 0;
    // An empty or unreadable local version packs to 0 and therefore falls below any usable minimum
    // version.
    if (uninstallerPaths.empty() || localVersion == "not_installed" ||
        (!uninstallerMinVersion.empty() && PackVersion(localVersion) < PackVersion(uninstallerMinVersion)))
    {
        uninstallerFound = false;
        return;
    }
    for (std::size_t index = 0; index < uninstallerPaths.size(); ++index)
    {
        // The error_code overload makes an inaccessible path count as missing instead of throwing.
        boost::system::error_code error;
        if (boost::filesystem::exists(uninstallerPaths[index], error))
        {
            uninstallerFound = true;
            uninstallerIndex = index;
            return;
        }
    }
    uninstallerFound = false;
}

std::string ProductDescription::readTextProperty(const std::string& propertyName) const
{
    return properties.get<std::string>(propertyName, std::string());
}

bool ProductDescription::readBoolProperty(const std::string& propertyName) const
{
    return properties.get_optional<bool>(propertyName).value_or(false);
}

std::uint64_t PackVersion(const std::string& version)
{
    std::vector<std::string> parts;
    boost::algorithm::split(parts, version, [](char c) { return c == '.'; });
    if (parts.size() < 2)
        return 0;
    std::uint64_t packed = 0;
    // Always four 16-bit fields, with missing parts as 0 and parts past the fourth ignored. For
    // example, "1.2.3" gives 0x0001000200030000, while "1..2" gives 0 because its empty part fails
    // to parse.
    for (std::size_t index = 0; index < 4; ++index)
    {
        std::uint16_t number = 0;
        if (index < parts.size())
        {
            const auto parsed = parseUnsigned<std::uint16_t>(parts[index]);
            if (!parsed)
                return 0;
            number = *parsed;
        }
        packed = (packed << 16) | number;
    }
    return packed;
}
} // namespace Norvale::UpdateManager
