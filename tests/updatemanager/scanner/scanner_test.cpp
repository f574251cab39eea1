// The scanner definition file: reading products, macros and rules, and
// searching installed versions on a temporary machine.

#include "scanner/FileVersionFinder.h"
#include "scanner/JsonVersionFinder.h"
#include "scanner/RegKeyVersionFinder.h"
#include "scanner/Scanner.h"
#include "support/CException.h"

#include "common/CapturedLog.h"
#include "updatemanager/scanner/ScanFolders.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Norvale::UpdateManager;
namespace fs = std::filesystem;

namespace
{
// Adds helpers that write definition files into the fixture's tree and read back the scanner's
// results.
class ScannerTest : public scantest::ScanFolders
{
protected:
    // Writes the definition below root and returns its path for Scanner::Load.
    std::string definition(const std::string& json, const std::string& name = "scanner.json")
    {
        const auto path = root / name;
        writeText(path, json);
        return path.string();
    }

    // Gives each product as "key/type" in the order Products() returns them.
    static std::vector<std::string> keys(const Scanner& scanner)
    {
        std::vector<std::string> result;
        for (const auto& product : scanner.Products())
            result.push_back(product.key + "/" + product.type);
        return result;
    }

    // Returns "<absent>" when the property path does not exist.
    static std::string property(const LocalProductData& product, const std::string& path)
    {
        return product.properties.get<std::string>(path, "<absent>");
    }
};

// The synths macro supplies the folder property, the uninstaller paths and two rule lists; Drums
// overrides rules_windows with an empty list, so only the macro's json rule applies to it.
const char* const machineDefinition = R"({
  "version": "7",
  "self": {"sku": "updater"},
  "macros": {
    "synths": {
      "properties": {"folder": "Norvale"},
      "uninstaller": {"windows": "<pf86>/<folder>/<name>/unins000.exe;<pf86>/<folder>/<name>/uninstall.exe",
                      "mac": "/Applications/<name>.app"},
      "uninstaller_min_version": "1.0",
      "rules_windows": [{"file": "<pf86>/<folder>/<name>/<name>.exe"}],
      "rules": [{"json": "<data>/<folder>/<sku>.json"}]
    }
  },
  "scanner": [
    {"macro": "synths", "sku": "SYN-1", "name": "Synth"},
    {"macro": "synths", "product_id": 42, "name": "Drums", "rules_windows": []},
    {"sku": "FW-1", "type": "firmware", "name": "Pad", "get_resources": false, "macARM_patch_needed": "1",
     "prefs_path": "<user>/<name>.prefs",
     "rules": [{"regkey": ["HKEY_LOCAL_MACHINE\\Software\\Norvale\\Pad\\Path", "pad.exe", "bin"]}]},
    {"sku": "ABSENT", "name": "Absent", "rules": [{"file": "<pf64>/nothing.exe"}]},
    {"sku": "UNK", "name": "Unknown", "rules": [{"file": "<pf64>/plain.txt"}, {"file": "<pf64>/nothing.exe"}]}
  ]
})";
} // namespace

TEST_F(ScannerTest, FindsTheVersionsOfInstalledProducts)
{
    // Synth.exe matches the macro's windows file rule once <pf86>, <folder> and <name> are
    // expanded.
    writeProgram(root / "pf86" / "Norvale" / "Synth" / "Synth.exe", {1, 2, 3, 4});
    writeText(root / "pf86" / "Norvale" / "Synth" / "uninstall.exe", "#!/bin/sh\n");
    writeText(root / "data" / "Norvale" / "42.json", R"({"version": "2.5"})");
    writeProgram(root / "pf64" / "Pad" / "bin" / "pad.exe", {0, 9, 1, 0});
    // The registry file spells the key SOFTWARE while the rule says Software, and the lookup still
    // succeeds; the Path value plus the rule's "bin" and "pad.exe" leads to pf64/Pad/bin/pad.exe.
    writeRegistry("pad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvale\\Pad]\n"
                             "\"Path\"=\"" + pf64() + "/Pad\"\n");
    writeText(root / "pf64" / "plain.txt", "no version");

    Scanner scanner("windows");
    ASSERT_TRUE(scanner.Load(definition(machineDefinition)));
    EXPECT_TRUE(scanner.IsLoaded());
    EXPECT_EQ(scanner.DefinitionVersion(), "7");
    EXPECT_EQ(scanner.SelfKey(), (ProductKey{"updater", "soft"}));
    // Products come back sorted by key, not in file order.
    EXPECT_EQ(keys(scanner),
              (std::vector<std::string>{"42/soft", "ABSENT/soft", "FW-1/firmware", "SYN-1/soft", "UNK/soft"}));
    for (const auto& product : scanner.Products())
        EXPECT_EQ(product.localVersion, "not_installed") << product.key;

    ASSERT_TRUE(scanner.Defines({"SYN-1", "soft"}));
    const auto synth = scanner.Search({"SYN-1", "soft"});
    EXPECT_EQ(synth.name, "Synth");
    EXPECT_EQ(synth.localVersion, "1.2.3.4");
    EXPECT_EQ(synth.uninstallerPaths, (std::vector<std::string>{pf86() + "/Norvale/Synth/unins000.exe",
                                                                pf86() + "/Norvale/Synth/uninstall.exe"}));
    EXPECT_EQ(synth.uninstallerMinVersion, "1.0");
    EXPECT_TRUE(synth.uninstallerFound);
    // Index 1 means the second listed uninstaller, uninstall.exe, is the one that exists.
    EXPECT_EQ(synth.uninstallerIndex, 1u);
    EXPECT_EQ(property(synth, "folder"), "Norvale");
    EXPECT_TRUE(synth.getResources);
    // Two finders: the macro's rules_windows file rule and its general json rule.
    EXPECT_EQ(scanner.Finders({"SYN-1", "soft"})->Size(), 2u);

    const auto drums = scanner.Search({"42", "soft"});
    EXPECT_EQ(drums.localVersion, "2.5");
    EXPECT_EQ(scanner.Finders({"42", "soft"})->Size(), 1u); // its own empty platform list wins

    const auto pad = scanner.Search({"FW-1", "firmware"});
    // The four version parts are joined with dots, zeros included.
    EXPECT_EQ(pad.localVersion, "0.9.1.0");
    EXPECT_FALSE(pad.getResources);
    EXPECT_TRUE(pad.macArmPatchNeeded);
    EXPECT_EQ(pad.prefsPath, user() + "/Pad.prefs");
    EXPECT_TRUE(pad.uninstallerPaths.empty());

    EXPECT_EQ(scanner.Search({"ABSENT", "soft"}).localVersion, "not_installed");
    // UNK's file exists but has no version resource, so it reads as unknown rather than
    // not_installed.
    EXPECT_EQ(scanner.Search({"UNK", "soft"}).localVersion, "unknown");

    // The stored entry keeps the latest result; every search looks at the disk again.
    EXPECT_EQ(scanner.Products()[3].localVersion, "1.2.3.4");
    fs::remove(root / "pf86" / "Norvale" / "Synth" / "Synth.exe");
    const auto removed = scanner.Search({"SYN-1", "soft"});
    // After the program is deleted, a new search finds no version and no uninstaller.
    EXPECT_EQ(removed.localVersion, "not_installed");
    EXPECT_FALSE(removed.uninstallerFound);
}

TEST_F(ScannerTest, UnknownKeysAreNotInstalled)
{
    Scanner fresh("windows");
    EXPECT_FALSE(fresh.IsLoaded());
    EXPECT_FALSE(fresh.Defines({"SYN-1", "soft"}));

    Scanner scanner("windows");
    ASSERT_TRUE(scanner.Load(definition(machineDefinition)));
    testkit::CapturedLog log;
    // An unloaded scanner and a loaded one give the same default answer for a key neither defines.
    for (Scanner* s : {&fresh, &scanner})
    {
        const auto product = s->Search({"NOPE", "manual"});
        EXPECT_EQ(product.key, "NOPE");
        EXPECT_EQ(product.type, "manual");
        EXPECT_EQ(product.name, "");
        EXPECT_EQ(product.localVersion, "not_installed");
        EXPECT_TRUE(product.uninstallerPaths.empty());
        EXPECT_FALSE(product.uninstallerFound);
        // Unknown products default to getResources true.
        EXPECT_TRUE(product.getResources);
        EXPECT_FALSE(product.macArmPatchNeeded);
        EXPECT_TRUE(product.properties.empty());
    }
    EXPECT_FALSE(scanner.Defines({"SYN-1", "firmware"}));
}

TEST_F(ScannerTest, ReportsEveryKindOfBadDefinition)
{
    struct Case
    {
        const char* title;
        std::optional<std::string> content; // nothing: the file is missing
        bool loadResult;
        std::string message;
        std::vector<std::string> products;
    };
    const std::string missingPath = (root / "case.json").string();
    // Before each case, old.json is loaded with product OLD. The case then shows whether that list
    // survives: a missing file keeps OLD, while every other case replaces it. A bad entry is
    // skipped while the entries after it still load.
    const Case cases[] = {
        {"missing file", std::nullopt, false, "Could not find scanner definition file: " + missingPath, {"OLD/soft"}},
        {"syntax error", R"({"scanner": [)", false, " Caught exception while parsing json file " + missingPath + ": ", {}},
        {"no scanner member", R"({"version": "1"})", true,
         "'scanner' node not found in scanner definition file: No such node (scanner)", {}},
        {"bad self", R"({"self": {"name": "x"}, "scanner": [{"sku": "A", "name": "A"}]})", true,
         "'scanner' node not found in scanner definition file: product requires product_id (int) OR sku (string).", {}},
        {"both identifiers",
         R"({"scanner": [{"sku": "A", "product_id": 1, "name": "Both"}, {"sku": "B", "name": "B"}]})", true,
         "Bad scanner definition for product 'Both': product requires product_id (int) OR sku (string).", {"B/soft"}},
        {"identifier with a letter", R"({"scanner": [{"product_id": "4a", "name": "Odd"}]})", true,
         "Bad scanner definition for product 'Odd': product requires product_id (int) OR sku (string).", {}},
        {"no name", R"({"scanner": [{"sku": "A"}]})", true, "Bad scanner definition for product '': No such node (name)",
         {}},
        {"unreadable bool", R"({"scanner": [{"sku": "A", "name": "A", "get_resources": "yes"}]})", true,
         "Bad scanner definition for product 'A': ", {}},
        {"short regkey", R"({"scanner": [{"sku": "A", "name": "A", "rules": [{"regkey": ["HKEY_LOCAL_MACHINE\\X"]}]}]})",
         true, "Missing a string in RegkeyVersionFinder definition in json 'regkey'", {"A/soft"}},
        {"unknown rule", R"({"scanner": [{"sku": "A", "name": "A", "rules": [{"exe": "a.exe"}]}]})", true,
         "Could not add Unknown Rule 'exe'", {"A/soft"}},
        {"duplicate",
         R"({"scanner": [{"sku": "A", "name": "First", "rules": [{"file": "a"}]},
                         {"sku": "A", "name": "Second", "rules": [{"file": "b"}]}]})",
         true, "Duplicate product in scanner file! sku: A type: soft", {"A/soft", "A/soft"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        Scanner scanner("windows");
        ASSERT_TRUE(scanner.Load(definition(R"({"scanner": [{"sku": "OLD", "name": "Old"}]})", "old.json")));
        // Removes the previous case's file, so the missing-file case finds nothing.
        fs::remove(root / "case.json");
        if (c.content)
            definition(*c.content, "case.json");
        testkit::CapturedLog log;
        // Every case loads from the same path; only the file's content differs.
        EXPECT_EQ(scanner.Load(missingPath), c.loadResult);
        EXPECT_EQ(scanner.IsLoaded(), c.loadResult);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_EQ(keys(scanner), c.products);
    }
}

TEST_F(ScannerTest, DuplicatesShareTheirFindersAndSearchTakesTheFirst)
{
    Scanner scanner("windows");
    ASSERT_TRUE(scanner.Load(definition(R"({"scanner": [
        {"sku": "A", "name": "First", "rules": [{"file": "a"}]},
        {"sku": "B", "name": "Other"},
        {"sku": "A", "name": "Second", "rules": [{"file": "b"}, {"file": "c"}]}]})")));
    // The two A entries share one finder list: 1 rule from First plus 2 from Second gives 3.
    EXPECT_EQ(scanner.Finders({"A", "soft"})->Size(), 3u);
    EXPECT_EQ(scanner.Search({"A", "soft"}).name, "First");
}

TEST_F(ScannerTest, UnknownMacroStopsTheLoad)
{
    Scanner scanner("windows");
    testkit::CapturedLog log;
    const auto path = definition(R"({"macros": {"known": {"type": "soft"}}, "scanner": [
        {"sku": "A", "name": "A"},
        {"macro": "nope", "sku": "B", "name": "B"},
        {"sku": "C", "name": "C"}]})");
    try
    {
        // Load throws instead of returning false when a macro name is unknown.
        scanner.Load(path);
        FAIL() << "no exception";
    }
    catch (const Norvale::CException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Scanner definition file: Unknown macro nope"), std::string::npos);
    }
    EXPECT_TRUE(log.contains("Scanner definition file: Unknown macro nope"));
    // A was added before the bad entry and stays; C after it is never read.
    EXPECT_EQ(keys(scanner), (std::vector<std::string>{"A/soft"}));
    EXPECT_FALSE(scanner.IsLoaded());
}

TEST_F(ScannerTest, ProductKeysAndInheritedMembers)
{
    Scanner scanner("windows");
    ASSERT_TRUE(scanner.Load(definition(R"({
      "macros": {
        "typed": {"type": "firmware", "sku": "FROM-MACRO", "name": "Macro name", "get_resources": "0",
                  "properties": {"a": "1", "b": "2", "n": {"x": "deep"}}},
        "plain": {"name": "Plain"},
        "numbered": {"product_id": -7}
      },
      "scanner": [
        {"product_id": 42, "name": "Number"},
        {"product_id": "43", "name": "Text number"},
        {"macro": "plain", "sku": "P"},
        {"macro": "typed", "properties": {"b": "3", "c.d": "4"}},
        {"macro": "typed", "sku": "OWN", "type": "manual", "name": "Own", "get_resources": true},
        {"macro": "numbered", "name": "Negative"}
      ]})")));
    // The numbered macro supplies the id -7, the string "43" is accepted as an id, and the typed
    // macro supplies both sku and type.
    EXPECT_EQ(keys(scanner), (std::vector<std::string>{"-7/soft", "42/soft", "43/soft", "FROM-MACRO/firmware",
                                                       "OWN/manual", "P/soft"}));
    const auto fromMacro = scanner.Search({"FROM-MACRO", "firmware"});
    EXPECT_EQ(fromMacro.name, "Macro name");
    EXPECT_FALSE(fromMacro.getResources);
    EXPECT_EQ(property(fromMacro, "a"), "1");
    // Entry properties are merged over the macro's: b is overridden, c.d is added as a path, and
    // n.x is inherited.
    EXPECT_EQ(property(fromMacro, "b"), "3");
    EXPECT_EQ(property(fromMacro, "c.d"), "4");
    EXPECT_EQ(property(fromMacro, "n.x"), "deep");
    const auto own = scanner.Search({"OWN", "manual"});
    EXPECT_EQ(own.name, "Own");
    // The entry's own boolean true overrides the macro's "0".
    EXPECT_TRUE(own.getResources);
    EXPECT_EQ(scanner.Search({"P", "soft"}).name, "Plain");
}

TEST_F(ScannerTest, PlatformTextsAndUninstallerLists)
{
    Scanner scanner("windows");
    ASSERT_TRUE(scanner.Load(definition(R"({"scanner": [
        {"sku": "A", "name": "A", "uninstaller": "a.exe;;b.exe"},
        {"sku": "B", "name": "B", "uninstaller": {"mac": "/Applications/b"}},
        {"sku": "C", "name": "C", "uninstaller": "a.exe; b.exe;", "prefs_path": {"windows": "<data>/<name>", "mac": "m"}},
        {"sku": "D", "name": "D", "uninstaller": {}, "prefs_path": {"windows": {}}, "uninstaller_min_version": {"windows": "2.0"}}
    ]})")));
    const auto& products = scanner.Products();
    ASSERT_EQ(products.size(), 4u);
    // Splitting on ';' drops empty pieces, so a.exe;;b.exe gives two paths.
    EXPECT_EQ(products[0].uninstallerPaths, (std::vector<std::string>{"a.exe", "b.exe"}));
    EXPECT_TRUE(products[1].uninstallerPaths.empty());
    // Spaces are kept: " b.exe" keeps its leading blank, and the trailing ';' adds nothing.
    EXPECT_EQ(products[2].uninstallerPaths, (std::vector<std::string>{"a.exe", " b.exe"}));
    // A per-platform object picks the windows text, and <data> expands to the fixture's data
    // folder.
    EXPECT_EQ(products[2].prefsPath, data() + "/C");
    EXPECT_TRUE(products[3].uninstallerPaths.empty());
    // A platform value that is an object instead of text leaves the path empty.
    EXPECT_EQ(products[3].prefsPath, "");
    EXPECT_EQ(products[3].uninstallerMinVersion, "2.0");
}

TEST_F(ScannerTest, RuleListsAndTheirOrder)
{
    Scanner scanner("windows");
    ASSERT_TRUE(scanner.Load(definition(R"({
      "macros": {"m": {"rules": [{"file": "macro-a"}, {"file": "macro-b"}], "rules_windows": [{"json": "macro-w"}]}},
      "scanner": [
        {"sku": "THREE", "name": "Synth", "rules_windows": [{"file": "<pf86>/platform.exe"}],
         "rules": [{"json": "<pf86>/<name>/<missing>.json"}, {"regkey": ["HKEY_CURRENT_USER\\S\\V", "f.exe"]}]},
        {"macro": "m", "sku": "OWN", "name": "Own", "rules": [{"file": "own"}]},
        {"macro": "m", "sku": "INHERIT", "name": "Inherit"},
        {"sku": "EMPTY", "name": "Empty", "rules": [{}, "text", {"file": "x", "json": "ignored"}]}
      ]})")));

    const auto* three = scanner.Finders({"THREE", "soft"});
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->Size(), 3u);
    const auto* first = dynamic_cast<const FileVersionFinder*>(&three->At(0));
    ASSERT_NE(first, nullptr);
    // The platform list comes first, followed by the general rules in file order.
    EXPECT_EQ(first->Path().string(), pf86() + "/platform.exe");
    const auto* json = dynamic_cast<const JsonVersionFinder*>(&three->At(1));
    ASSERT_NE(json, nullptr);
    // A token with no value, such as <missing>, is left as written.
    EXPECT_EQ(json->Path().string(), pf86() + "/Synth/<missing>.json");
    const auto* registry = dynamic_cast<const RegKeyVersionFinder*>(&three->At(2));
    ASSERT_NE(registry, nullptr);
    // The key path drops the last component, which names the value.
    EXPECT_EQ(registry->KeyPath(), "HKEY_CURRENT_USER\\S");

    EXPECT_EQ(scanner.Finders({"OWN", "soft"})->Size(), 2u);     // own rules + the macro's platform rule
    EXPECT_EQ(scanner.Finders({"INHERIT", "soft"})->Size(), 3u); // the macro's lists
    EXPECT_EQ(scanner.Finders({"EMPTY", "soft"})->Size(), 1u);   // only the first member of a rule counts

    Scanner noPlatform("");
    ASSERT_TRUE(noPlatform.Load(definition(R"({"scanner": [
        {"sku": "A", "name": "A", "rules_": [{"file": "a"}], "rules_windows": [{"file": "w"}], "rules": [{"file": "r"}]}]})",
                                           "noplatform.json")));
    // With an empty platform name, the three lists together yield a single finder.
    EXPECT_EQ(noPlatform.Finders({"A", "soft"})->Size(), 1u);
}

TEST_F(ScannerTest, ProductTokensAreReplacedOnce)
{
    // Properties cover a value that itself holds a token, a nested child, and a name given twice,
    // so each replacement rule can be tested.
    LocalProductData product;
    product.key = "SYN-1";
    product.type = "soft";
    product.name = "Synth";
    product.properties.put("dir", "<name>");
    product.properties.put("folder", "Norvale");
    product.properties.put("nested.deep", "x");
    product.properties.add("twice", "1");
    product.properties.add("twice", "2");
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // <sku> and <product_id> both expand to the key, and folder tokens such as <pf86> are not
    // expanded by this call.
    const Case cases[] = {
        {"<name>/<sku>/<product_id>/<type>", "Synth/SYN-1/SYN-1/soft"},
        {"<dir>/x", "<name>/x"},      // inserted text is not scanned again
        {"<folder>/<pf86>/<missing>", "Norvale/<pf86>/<missing>"},
        {"<nested.deep>", "<nested.deep>"}, // not a direct member
        {"<nested>", ""},                   // a direct member without text of its own
        {"<twice>", "<twice>"},             // not exactly one member
        {"<<name>>", "<<name>>"},
        {"a<>b<name", "a<>b<name"},
        {"<NAME>", "<NAME>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Scanner::ExpandProductMacros(c.text, product), c.expected) << c.text;
}
