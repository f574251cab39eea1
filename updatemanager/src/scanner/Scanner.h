#pragma once
// The scanner definition file: which products may be installed here and the
// rules by which their installed versions are found.

#include "ProductDescription.h"
#include "ProductKey.h"
#include "scanner/VersionFinderSet.h"

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <map>
#include <string>
#include <vector>

namespace Norvale::UpdateManager
{
class Scanner
{
public:
    // platformWord selects the "rules_<word>" lists and the platform texts ("windows").
    explicit Scanner(std::string platformWord);

    // Reads the definition file. False when it is missing (old content kept) or
    // not valid JSON (content cleared). Throws CException for a product naming
    // an unknown macro.
    bool Load(const boost::filesystem::path& definitionFile);

    // True when the file defines the product (Search then gives its definition).
    bool Defines(const ProductKey& key) const;

    // Runs the product's version finders and returns its definition with the
    // installed version; a product the file does not define is "not_installed".
    LocalProductData Search(const ProductKey& key);

    // Replaces "<name>", "<sku>", "<product_id>", "<type>" and "<property>"
    // tokens; inserted text is not scanned again, other tokens stay.
    static std::string ExpandProductMacros(const std::string& text, const LocalProductData& description);

    bool IsLoaded() const { return loaded; }
    const std::vector<ProductDescription>& Products() const { return products; }
    const ProductKey& SelfKey() const { return selfKey; }
    const std::string& DefinitionVersion() const { return definitionVersion; }
    // The product's finders; nullptr when the file does not define it.
    const VersionFinderSet* Finders(const ProductKey& key) const;

private:
    using Tree = boost::property_tree::ptree;

    void Clear();
    void ReadProduct(const Tree& element);
    static ProductKey ReadProductKey(const Tree& object, const Tree* macro);
    std::string ReadPlatformText(const std::string& key, const Tree& element, const Tree* macro,
                                 const LocalProductData& description) const;
    void AddRule(const Tree& rule, VersionFinderSet& set, const LocalProductData& description);
    void SortAndReportDuplicates();

    std::string platformWord;
    std::vector<ProductDescription> products;
    std::map<ProductKey, VersionFinderSet> finderSets;
    bool loaded = false;
    ProductKey selfKey;
    std::string definitionVersion;
    std::map<std::string, Tree> macros;
};
} // namespace Norvale::UpdateManager
