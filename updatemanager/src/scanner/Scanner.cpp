#include "scanner/Scanner.h"

#include "scanner/FileVersionFinder.h"
#include "scanner/JsonVersionFinder.h"
#include "scanner/PathMacros.h"
#include "scanner/RegKeyVersionFinder.h"
#include "support/CException.h"
#include "support/CLog.h"
#include "support/JsonReading.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace Norvale::UpdateManager
{
namespace
{
using Tree = boost::property_tree::ptree;

const char* const channel = "update_manager";
const char* const keyError = "product requires product_id (int) OR sku (string).";

// A direct member (the first of that name); nullptr when absent.
const Tree* member(const Tree& object, const std::string& name)
{
    const auto it = object.find(name);
    return it == object.not_found() ? nullptr : &it->second;
}

// The product's own member, else the macro's.
const Tree* inherited(const Tree& element, const Tree* macro, const std::string& name)
{
    if (const Tree* own = member(element, name))
        return own;
    return macro ? member(*macro, name) : nullptr;
}

std::optional<std::int32_t> readInt32(const Tree* node)
{
    if (!node)
        return std::nullopt;
    const std::string& text = node->data();
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// true/false or 1/0; anything else is an unreadable value (a tree error).
std::optional<bool> readBool(const Tree* node)
{
    if (!node)
        return std::nullopt;
    const std::string& text = node->data();
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    throw boost::property_tree::ptree_bad_data("conversion of data to type \"bool\" failed", text);
}

bool isEmptyTree(const Tree& node)
{
    return node.empty() && node.data().empty();
}

// Member names of "properties" are paths with "." as separator.
void putProperty(Tree& properties, const std::string& name, const Tree& value)
{
    if (name.empty())
    {
        // An empty path would name the tree itself; keep it as a member named "".
        const auto it = properties.find(name);
        if (it != properties.not_found())
            it->second = value;
        else
            properties.push_back({name, value});
        return;
    }
    properties.put_child(Tree::path_type(name, '.'), value);
}

bool keyLess(const LocalProductData& product, const ProductKey& key)
{
    return ProductKey{product.key, product.type} < key;
}
} // namespace

Scanner::Scanner(std::string platformWord) : platformWord(std::move(platformWord)) {}

void Scanner::Clear()
{
    products.clear();
    finderSets.clear();
    selfKey = {};
    definitionVersion.clear();
    macros.clear();
}

bool Scanner::Load(const boost::filesystem::path& definitionFile)
{
    loaded = false;
    // A missing file is reported; any other error while asking is not.
    boost::system::error_code error;
    const auto status = boost::filesystem::status(definitionFile, error);
    if (status.type() != boost::filesystem::file_not_found && (error || !boost::filesystem::exists(status)))
        return false;
    if (status.type() == boost::filesystem::file_not_found)
    {
        logTo(channel, LogLevel::Warning, "Could not find scanner definition file: ", definitionFile.string());
        return false;
    }
    Clear();

    Tree root;
    try
    {
        readJsonBounded(definitionFile.string(), root);
    }
    catch (const boost::property_tree::ptree_error& parseError)
    {
        logTo(channel, LogLevel::Error, " Caught exception while parsing json file ", definitionFile.string(), ": ",
              parseError.what());
        return false;
    }

    try
    {
        definitionVersion = member(root, "version") ? member(root, "version")->data() : std::string();
        if (const Tree* self = member(root, "self"))
            selfKey = ReadProductKey(*self, nullptr);
        if (const Tree* definedMacros = member(root, "macros"))
            for (const auto& [name, macro] : *definedMacros)
                macros[name] = macro;
        const Tree* list = member(root, "scanner");
        if (!list)
            throw boost::property_tree::ptree_bad_path("No such node", Tree::path_type("scanner"));
        for (const auto& entry : *list)
        {
            const Tree& element = entry.second;
            try
            {
                ReadProduct(element);
            }
            catch (const boost::property_tree::ptree_error& productError)
            {
                const Tree* name = member(element, "name");
                logTo(channel, LogLevel::Warning, "Bad scanner definition for product '",
                      name ? name->data() : std::string(), "': ", productError.what());
            }
        }
    }
    catch (const boost::property_tree::ptree_error& fileError)
    {
        logTo(channel, LogLevel::Error, "'scanner' node not found in scanner definition file: ", fileError.what());
    }

    SortAndReportDuplicates();
    loaded = true;
    return true;
}

void Scanner::SortAndReportDuplicates()
{
    // Stable: of two definitions with one key, the earlier in the file comes first
    // and is the one Search returns.
    std::stable_sort(products.begin(), products.end(), [](const auto& a, const auto& b) {
        return ProductKey{a.key, a.type} < ProductKey{b.key, b.type};
    });
    const auto duplicate = std::adjacent_find(products.begin(), products.end(), [](const auto& a, const auto& b) {
        return a.key == b.key && a.type == b.type;
    });
    if (duplicate != products.end())
        logTo(channel, LogLevel::Error, "Duplicate product in scanner file! ", "sku: ", duplicate->key,
              " type: ", duplicate->type);
}

ProductKey Scanner::ReadProductKey(const Tree& object, const Tree* macro)
{
    auto id = readInt32(member(object, "product_id"));
    if (!id && macro)
        id = readInt32(member(*macro, "product_id"));
    const Tree* sku = inherited(object, macro, "sku");
    if (id.has_value() == (sku != nullptr))
        throw boost::property_tree::ptree_error(keyError);

    ProductKey key;
    key.key = id ? std::to_string(*id) : sku->data();
    if (const Tree* type = member(object, "type"))
        key.type = type->data();
    else if (const Tree* macroType = macro ? member(*macro, "type") : nullptr)
        key.type = macroType->data();
    else
        key.type = "soft";
    return key;
}

void Scanner::ReadProduct(const Tree& element)
{
    const Tree* macroName = member(element, "macro");
    const std::string name = macroName ? macroName->data() : std::string();
    const Tree* macro = nullptr;
    if (!name.empty())
    {
        const auto found = macros.find(name);
        if (found == macros.end())
        {
            const std::string message = "Scanner definition file: Unknown macro " + name;
            logTo(channel, LogLevel::Error, message);
            NORVALE_THROW(message);
        }
        macro = &found->second;
    }

    ProductDescription description;
    const ProductKey key = ReadProductKey(element, macro);
    description.key = key.key;
    description.type = key.type;

    const Tree* productName = inherited(element, macro, "name");
    if (!productName)
        throw boost::property_tree::ptree_bad_path("No such node", Tree::path_type("name"));
    description.name = productName->data();

    description.getResources = readBool(inherited(element, macro, "get_resources")).value_or(true);
    description.macArmPatchNeeded = readBool(inherited(element, macro, "macARM_patch_needed")).value_or(false);
    description.localVersion = VERSION_NOT_INSTALLED;

    if (const Tree* macroProperties = macro ? member(*macro, "properties") : nullptr)
        description.properties = *macroProperties;
    if (const Tree* ownProperties = member(element, "properties"))
        for (const auto& [propertyName, value] : *ownProperties)
            putProperty(description.properties, propertyName, value);

    std::vector<std::string> pieces;
    const std::string uninstaller = ReadPlatformText("uninstaller", element, macro, description);
    boost::algorithm::split(pieces, uninstaller, boost::algorithm::is_any_of(";"));
    for (auto& piece : pieces)
        if (!piece.empty())
            description.uninstallerPaths.push_back(std::move(piece));
    description.uninstallerMinVersion = ReadPlatformText("uninstaller_min_version", element, macro, description);
    description.prefsPath = ReadPlatformText("prefs_path", element, macro, description);

    description.SelectUninstaller();
    products.push_back(description);

    VersionFinderSet& set = finderSets[key];
    if (!platformWord.empty())
        if (const Tree* platformRules = inherited(element, macro, "rules_" + platformWord))
            for (const auto& rule : *platformRules)
                AddRule(rule.second, set, description);
    if (const Tree* rules = inherited(element, macro, "rules"))
        for (const auto& rule : *rules)
            AddRule(rule.second, set, description);

    logTo(channel, LogLevel::Info, set.Size(), " scan rules to find (", key.key, ",", key.type, ")");
}

std::string Scanner::ReadPlatformText(const std::string& key, const Tree& element, const Tree* macro,
                                      const LocalProductData& description) const
{
    const Tree* node = inherited(element, macro, key);
    if (!node || isEmptyTree(*node))
        return {};
    const Tree* forPlatform = member(*node, platformWord);
    const std::string& text = forPlatform && !isEmptyTree(*forPlatform) ? forPlatform->data() : node->data();
    return ExpandProductMacros(ExpandPathMacros(text), description);
}

void Scanner::AddRule(const Tree& rule, VersionFinderSet& set, const LocalProductData& description)
{
    if (rule.empty())
        return;
    const auto& [kind, value] = rule.front();
    if (kind == "file")
        set.Add(std::make_unique<FileVersionFinder>(ExpandProductMacros(value.data(), description)));
    else if (kind == "json")
        set.Add(std::make_unique<JsonVersionFinder>(ExpandProductMacros(value.data(), description)));
    else if (kind == "regkey")
    {
        if (value.size() != 2 && value.size() != 3)
        {
            logTo(channel, LogLevel::Warning, "Missing a string in RegkeyVersionFinder definition in json '", kind,
                  "'");
            return;
        }
        std::vector<std::string> texts;
        for (const auto& element : value)
            texts.push_back(element.second.data());
        texts.resize(3);
        set.Add(std::make_unique<RegKeyVersionFinder>(texts[0], texts[1], texts[2]));
    }
    else
        logTo(channel, LogLevel::Warning, "Could not add Unknown Rule '", kind, "'");
}

std::string Scanner::ExpandProductMacros(const std::string& text, const LocalProductData& description)
{
    return ExpandTokens(text, [&description](const std::string& word) -> std::optional<std::string> {
        if (word == "name")
            return description.name;
        if (word == "sku" || word == "product_id")
            return description.key;
        if (word == "type")
            return description.type;
        if (description.properties.count(word) == 1)
            return description.properties.find(word)->second.data();
        return std::nullopt;
    });
}

bool Scanner::Defines(const ProductKey& key) const
{
    return finderSets.count(key) > 0;
}

const VersionFinderSet* Scanner::Finders(const ProductKey& key) const
{
    const auto it = finderSets.find(key);
    return it == finderSets.end() ? nullptr : &it->second;
}

LocalProductData Scanner::Search(const ProductKey& key)
{
    logTo(channel, LogLevel::Info, "Searching for (", key.key, ", ", key.type, ")");
    const auto it = std::lower_bound(products.begin(), products.end(), key, keyLess);
    if (it == products.end() || it->key != key.key || it->type != key.type)
    {
        LocalProductData unknown;
        unknown.key = key.key;
        unknown.type = key.type;
        unknown.localVersion = VERSION_NOT_INSTALLED;
        return unknown;
    }
    ProductDescription& entry = *it;
    entry.localVersion = VERSION_NOT_INSTALLED;
    if (const auto set = finderSets.find(key); set != finderSets.end())
    {
        bool exists = false;
        set->second.find(entry.localVersion, exists);
        logTo(channel, LogLevel::Info, "Searching for ", key.key, ", Found ", entry.name, "/", entry.localVersion);
    }
    entry.SelectUninstaller();
    return entry.definition();
}
} // namespace Norvale::UpdateManager
