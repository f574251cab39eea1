/*
 * Tests ProductDescription: how AddResourceServerInfo copies a product object from the resource
 * server, held as a boost property tree parsed from JSON, into a description. The tests cover
 * which objects it accepts, what it logs and keeps when it fails, the 64-bit rule, and the release
 * notes page it writes under the resources folder. Most tests start from the complete fullProduct
 * object, edit it through withChange, and check the description's fields and the captured log.
 * Further tests cover how PackVersion packs dotted versions into 64 bits, how SelectUninstaller
 * picks among candidate paths, and WriteReleaseNotesPage with a relative folder.
 */
#include "ProductDescription.h"
#include "ReleaseNotesPage.h"

#include "common/CapturedLog.h"
#include "common/ScratchFolder.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace Norvale::UpdateManager;
namespace fs = boost::filesystem;
using boost::property_tree::ptree;

namespace
{
// Each logged parse error is expected to start with exactly this text. The rest is the boost
// property_tree exception message, such as "No such node (name)" or "conversion of data".
const std::string parseErrorPrefix = "Norvale::UpdateManager::ProductDescription::AddResourceServerInfoParse error: ";

// read_json throws on malformed text, so a bad literal makes the test fail with an exception
// rather than yield an empty tree.
ptree parseJson(const std::string& text)
{
    ptree tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

using testkit::readFile;
using testkit::ScratchFolder;

// The resources folder text, ending with its separator as the description expects.
std::string resourcesFolderOf(const ScratchFolder& folder)
{
    return folder.path().string() + "/";
}

// A complete product object for key ABC; tests drop or change members.
const char* const fullProduct = R"({
  "product_sku": "ABC",
  "product_id": 42,
  "name": "Server Name",
  "permalink": "http://127.0.0.1/setup.exe",
  "version": "2.1.0.7",
  "links": {
    "product_page": {"href": "http://page"},
    "faq_page": {"href": "http://faq"},
    "buy": {"href": "http://buy"},
    "product_resources": {"href": "http://resources"}
  },
  "resources_site_link": "http://site",
  "platform_min_version": "10",
  "platform_max_version": "11",
  "platform_display_version": "Windows 10",
  "size": 1234,
  "checksum": "0123456789abcdef0123456789abcdef",
  "params": {"a": "1", "b": ["x", "y"]},
  "components": [
    {"name": "lib", "permalink": "http://c1", "checksum": "c1sum", "hash": "h1", "version": "1.0", "kind": "data", "size": 10},
    {"name": "qor", "permalink": "http://c2", "checksum": "c2sum", "hash": "h2", "kind": "qor", "size": 20},
    {"name": "nohash", "permalink": "http://c3", "checksum": "c3sum", "hash": "", "kind": "data", "size": 30},
    {"name": "noversion", "permalink": "http://c4", "checksum": "c4sum", "hash": "h4", "kind": "data", "size": "40"}
  ]
})";

// The full product is reparsed on every call, so one case's change never reaches the next case.
ptree withChange(const std::function<void(ptree&)>& change)
{
    ptree product = parseJson(fullProduct);
    change(product);
    return product;
}

// The key is matched against the object's product_sku or product_id. The type "soft" becomes part
// of the release notes page name, as in soft_ABC.html.
ProductDescription describedAs(const std::string& key)
{
    ProductDescription description;
    description.key = key;
    description.type = "soft";
    return description;
}

// Captures the log for each test, so the tests can check which messages AddResourceServerInfo
// writes.
class ProductDescriptionTest : public ::testing::Test
{
protected:
    testkit::CapturedLog log;
};
} // namespace

// A property tree stores every value as text, so the JSON number 1234 and the string "40" are read
// the same way.
TEST_F(ProductDescriptionTest, TakesOverEveryFieldOfAMatchingObject)
{
    ProductDescription description = describedAs("ABC");
    ASSERT_TRUE(description.AddResourceServerInfo(parseJson(fullProduct)));

    EXPECT_EQ(description.name, "Server Name");
    EXPECT_EQ(description.permalink, "http://127.0.0.1/setup.exe");
    EXPECT_EQ(description.latestVersion, "2.1.0.7");
    EXPECT_EQ(description.productPageUrl, "http://page");
    EXPECT_EQ(description.faqUrl, "http://faq");
    EXPECT_EQ(description.buyUrl, "http://buy");
    EXPECT_EQ(description.productResourcesUrl, "http://resources");
    EXPECT_EQ(description.platformMinVersion, "10");
    EXPECT_EQ(description.platformMaxVersion, "11");
    EXPECT_EQ(description.platformDisplayVersion, "Windows 10");
    // No description properties are set, so the 64-bit rule does not apply.
    EXPECT_FALSE(description.is64BitOnly);
    EXPECT_EQ(description.installerSize, 1234u);
    EXPECT_EQ(description.installerChecksum, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(description.params.get<std::string>("a"), "1");
    EXPECT_EQ(description.params.get_child("b").size(), 2u);
    // The object has no release_notes_html, so no page is written and the URL stays empty.
    EXPECT_TRUE(description.releaseNotesUrl.empty());

    // "qor" and the empty hash are dropped; the rest keep document order.
    ASSERT_EQ(description.components.size(), 2u);
    EXPECT_EQ(description.components[0].name, "lib");
    EXPECT_EQ(description.components[0].permalink, "http://c1");
    EXPECT_EQ(description.components[0].checksum, "c1sum");
    EXPECT_EQ(description.components[0].hash, "h1");
    EXPECT_EQ(description.components[0].version, "1.0");
    EXPECT_EQ(description.components[0].kind, "data");
    EXPECT_EQ(description.components[0].size, 10u);
    EXPECT_EQ(description.components[1].name, "noversion");
    // The absent component version reads as an empty string, not as an error.
    EXPECT_EQ(description.components[1].version, "");
    EXPECT_EQ(description.components[1].size, 40u);
    // A successful take-over writes nothing mentioning the description.
    EXPECT_FALSE(log.contains("description"));
}

// Whether an object is taken over, and what is logged when it is not.
TEST_F(ProductDescriptionTest, AcceptsOrRejectsObjects)
{
    // localName is set on the description before the call; parseError is the text expected after
    // parseErrorPrefix.
    struct Case
    {
        const char* label;
        std::string key;
        std::string localName;
        std::function<void(ptree&)> change;
        bool accepted;
        std::string parseError; // empty: no message at all
    };
    // product_id is read as text, so key "42" matches it; an empty key is never matched by a
    // missing id. A missing product_sku rejects the object even when the id matches. A local name
    // makes the server name optional, and resources_site_link is needed only when the product page
    // link is empty.
    const std::vector<Case> cases = {
        {"sku matches", "ABC", "", [](ptree&) {}, true, ""},
        {"id matches, read as text", "42", "", [](ptree& p) { p.put("product_sku", "X"); }, true, ""},
        {"another product", "DEF", "", [](ptree&) {}, false, ""},
        {"absent id matches no empty key", "", "", [](ptree& p) { p.erase("product_id"); }, false, ""},
        {"no sku even though the id matches", "42", "", [](ptree& p) { p.erase("product_sku"); }, false,
         "No such node (product_sku)"},
        {"own name: server name not needed", "ABC", "Mine", [](ptree& p) { p.erase("name"); }, true, ""},
        {"no own name and none from the server", "ABC", "", [](ptree& p) { p.erase("name"); }, false,
         "No such node (name)"},
        {"no permalink", "ABC", "", [](ptree& p) { p.erase("permalink"); }, false, "No such node (permalink)"},
        {"no version", "ABC", "", [](ptree& p) { p.erase("version"); }, false, "No such node (version)"},
        {"empty product page, no site link", "ABC", "",
         [](ptree& p) {
             p.put("links.product_page.href", "");
             p.erase("resources_site_link");
         },
         false, "No such node (resources_site_link)"},
        {"product page given, site link not needed", "ABC", "", [](ptree& p) { p.erase("resources_site_link"); }, true,
         ""},
        {"component without kind", "ABC", "", [](ptree& p) { p.get_child("components").front().second.erase("kind"); },
         false, "No such node (kind)"},
        {"component size not a number", "ABC", "",
         [](ptree& p) { p.get_child("components").front().second.put("size", "abc"); }, false, "conversion of data"},
        {"component size negative", "ABC", "",
         [](ptree& p) { p.get_child("components").front().second.put("size", "-5"); }, false, "conversion of data"},
        {"component without size", "ABC", "", [](ptree& p) { p.get_child("components").front().second.erase("size"); },
         false, "No such node (size)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        log.clear();
        ProductDescription description = describedAs(c.key);
        description.name = c.localName;
        // Each case uses a fresh description and a freshly edited object.
        EXPECT_EQ(description.AddResourceServerInfo(withChange(c.change)), c.accepted);
        if (c.parseError.empty())
            EXPECT_FALSE(log.contains("AddResourceServerInfo")) << log.text();
        else
        {
            // The message is expected exactly once, along with the log's formatted line for
            // category description at level error.
            EXPECT_EQ(log.count(parseErrorPrefix + c.parseError), 1u) << log.text();
            EXPECT_TRUE(log.contains("| description | error   |")) << log.text();
        }
    }
}

TEST_F(ProductDescriptionTest, ResourcesSiteLinkStandsInForAnEmptyProductPage)
{
    ProductDescription description = describedAs("ABC");
    // With no links member the product page is empty, so the site link fills it, and the missing
    // faq and buy links become empty strings without any error.
    ASSERT_TRUE(description.AddResourceServerInfo(withChange([](ptree& p) { p.erase("links"); })));
    EXPECT_EQ(description.productPageUrl, "http://site");
    EXPECT_EQ(description.faqUrl, "");
    EXPECT_EQ(description.buyUrl, "");
}

TEST_F(ProductDescriptionTest, ObjectForAnotherProductChangesNothing)
{
    ProductDescription description = describedAs("DEF");
    description.latestVersion = "1.0";
    description.platformDisplayVersion = "old";
    // An object for another product is refused before any field is written, so the earlier values
    // stay.
    EXPECT_FALSE(description.AddResourceServerInfo(parseJson(fullProduct)));
    EXPECT_EQ(description.latestVersion, "1.0");
    EXPECT_EQ(description.platformDisplayVersion, "old");
}

TEST_F(ProductDescriptionTest, ErrorBeforeTheFieldsAreStoredLeavesTheDescriptionUnchanged)
{
    ProductDescription description = describedAs("ABC");
    ASSERT_TRUE(description.AddResourceServerInfo(parseJson(fullProduct)));
    const ProductDescription before = description;

    // The permalink is checked before any field is stored, so none of the three other changes
    // reaches the description.
    ASSERT_FALSE(description.AddResourceServerInfo(withChange([](ptree& p) {
        p.put("version", "9.9");
        p.put("platform_display_version", "new");
        p.put("size", "1");
        p.erase("permalink");
    })));
    EXPECT_EQ(description.latestVersion, before.latestVersion);
    EXPECT_EQ(description.platformDisplayVersion, before.platformDisplayVersion);
    EXPECT_EQ(description.installerSize, before.installerSize);
    EXPECT_EQ(description.components.size(), before.components.size());
}

TEST_F(ProductDescriptionTest, ErrorInAComponentKeepsEverythingBeforeIt)
{
    ProductDescription description = describedAs("ABC");
    // The fourth component (the second kept one) fails.
    ASSERT_FALSE(description.AddResourceServerInfo(withChange([](ptree& p) {
        p.put("version", "3.0");
        auto& components = p.get_child("components");
        std::next(components.begin(), 3)->second.put("size", "x");
    })));
    EXPECT_EQ(description.latestVersion, "3.0");
    EXPECT_EQ(description.name, "Server Name");
    EXPECT_EQ(description.installerSize, 1234u);
    EXPECT_EQ(description.params.get<std::string>("a"), "1");
    ASSERT_EQ(description.components.size(), 1u);
    EXPECT_EQ(description.components[0].name, "lib");
}

TEST_F(ProductDescriptionTest, InstallerSizeIsZeroUnlessAnUnsignedNumber)
{
    // Only a whole unsigned decimal up to 18446744073709551615 is taken. One more than that, a
    // sign, a fraction or empty text gives 0, and the object is still accepted.
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"123", 123},          {"abc", 0}, {"-5", 0}, {"1.5", 0}, {"", 0},
        {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 0},
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        ProductDescription description = describedAs("ABC");
        ASSERT_TRUE(description.AddResourceServerInfo(withChange([&](ptree& p) { p.put("size", text); })));
        EXPECT_EQ(description.installerSize, expected);
    }
    ProductDescription description = describedAs("ABC");
    // A missing size gives 0 too, and the object is still accepted.
    ASSERT_TRUE(description.AddResourceServerInfo(withChange([](ptree& p) { p.erase("size"); })));
    EXPECT_EQ(description.installerSize, 0u);
}

TEST_F(ProductDescriptionTest, SixtyFourBitRule)
{
    struct Case
    {
        const char* label;
        std::string propertiesJson;
        std::string version;
        std::string display;
        bool is64;
        std::string expectedDisplay;
    };
    const std::vector<Case> cases = {
        {"no properties", "{}", "2.0", "Windows 10", false, "Windows 10"},
        {"64bit_only true", R"({"64bit_only": true})", "1.0", "Windows 10", true, "Windows 10 64 bit"},
        {"64bit_only as 1", R"({"64bit_only": "1"})", "1.0", "Windows 10", true, "Windows 10 64 bit"},
        {"already says 64", R"({"64bit_only": true})", "1.0", "Windows 10 64-bit", true, "Windows 10 64-bit"},
        {"64bit_only false", R"({"64bit_only": false})", "1.0", "Windows 10", false, "Windows 10"},
        {"64bit_only not a boolean", R"({"64bit_only": "yes"})", "1.0", "Windows 10", false, "Windows 10"},
        {"below first 64-bit version", R"({"first_64bit_only": "2.0"})", "1.9.9", "W", false, "W"},
        {"at first 64-bit version", R"({"first_64bit_only": "2.0"})", "2.0", "W", true, "W 64 bit"},
        {"above first 64-bit version", R"({"first_64bit_only": "2.0"})", "2.0.0.1", "W", true, "W 64 bit"},
        {"empty display gets the suffix", R"({"64bit_only": true})", "1.0", "", true, " 64 bit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        ProductDescription description = describedAs("ABC");
        // The properties belong to the local description and are set before the call; the server
        // object has no say in them.
        description.properties = parseJson(c.propertiesJson);
        ASSERT_TRUE(description.AddResourceServerInfo(withChange([&](ptree& p) {
            p.put("version", c.version);
            p.put("platform_display_version", c.display);
        })));
        EXPECT_EQ(description.is64BitOnly, c.is64);
        EXPECT_EQ(description.platformDisplayVersion, c.expectedDisplay);
    }
}

// A missing text property reads as empty. A string "false", a word or a missing key reads as false
// for a boolean, with no exception.
TEST_F(ProductDescriptionTest, PropertyReaders)
{
    ProductDescription description;
    description.properties = parseJson(R"({"text": "value", "yes": true, "no": "false", "word": "maybe"})");
    EXPECT_EQ(description.readTextProperty("text"), "value");
    EXPECT_EQ(description.readTextProperty("missing"), "");
    EXPECT_TRUE(description.readBoolProperty("yes"));
    EXPECT_FALSE(description.readBoolProperty("no"));
    EXPECT_FALSE(description.readBoolProperty("word"));
    EXPECT_FALSE(description.readBoolProperty("missing"));
}

// Each of the first four parts takes 16 bits, the major part highest, e.g. "1.2" = 2^48 + 2·2^32 =
// 281483566645248. At least two parts are needed; parts after the fourth are ignored even when not
// numeric. Leading zeros are accepted, but a part above 65535, an empty part, a sign, a space or a
// letter gives 0.
TEST(PackVersionTest, PacksSixteenBitsPerPart)
{
    constexpr std::uint64_t p48 = 1ull << 48, p32 = 1ull << 32, p16 = 1ull << 16;
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"2.8.1.2731", 2 * p48 + 8 * p32 + 1 * p16 + 2731},
        {"1.2", p48 + 2 * p32},
        {"1.2.3", p48 + 2 * p32 + 3 * p16},
        {"1.2.3.4.5", p48 + 2 * p32 + 3 * p16 + 4},
        {"1.2.3.4.x", p48 + 2 * p32 + 3 * p16 + 4},
        {"65535.65535.65535.65535", ~0ull},
        {"01.02", p48 + 2 * p32},
        {"1", 0},
        {"", 0},
        {"1.70000", 0},
        {"1..2", 0},
        {"1.2.", 0},
        {".1", 0},
        {"1.-2", 0},
        {"1.+2", 0},
        {"1. 2", 0},
        {"a.b", 0},
        {"not_installed", 0},
    };
    for (const auto& [version, expected] : cases)
        EXPECT_EQ(PackVersion(version), expected) << version;
    // 3·2^48 is larger than 2·2^48 + 99·2^32 + 99·2^16 + 99, so packed values order like versions
    // as long as each part fits in 16 bits.
    EXPECT_GT(PackVersion("3.0"), PackVersion("2.99.99.99"));
}

// Each call searches the candidate paths again from the first one: 1 while only the second path
// exists, not found with index 0 once it is removed, and 0 again when a folder appears at the
// first path.
TEST(SelectUninstallerTest, PicksTheFirstExistingCandidateOnEveryCall)
{
    ScratchFolder folder{"desc-test"};
    const fs::path missing = folder.path() / "p0-uninstall";
    const fs::path present = folder.path() / "p1-uninstall";
    std::ofstream(present.string()) << "x";

    ProductDescription description;
    description.localVersion = "1.0";
    description.uninstallerPaths = {missing.string(), present.string()};
    for (int call = 0; call < 2; ++call)
    {
        description.SelectUninstaller();
        EXPECT_TRUE(description.uninstallerFound);
        EXPECT_EQ(description.uninstallerIndex, 1u);
    }
    fs::remove(present);
    description.SelectUninstaller();
    EXPECT_FALSE(description.uninstallerFound);
    EXPECT_EQ(description.uninstallerIndex, 0u);

    // A folder counts as an existing entry too.
    fs::create_directory(missing);
    description.SelectUninstaller();
    EXPECT_TRUE(description.uninstallerFound);
    EXPECT_EQ(description.uninstallerIndex, 0u);
}

TEST(SelectUninstallerTest, InstalledVersionDecidesWhetherToLook)
{
    ScratchFolder folder{"desc-test"};
    const fs::path present = folder.path() / "uninstall";
    std::ofstream(present.string()) << "x";
    // Candidates are searched only when the local version is installed and, if
    // uninstallerMinVersion is set, at least that version: "1.9" is below "2.0", "not_installed"
    // is never searched, and "garbage" fails the minimum check.
    struct Case
    {
        std::string localVersion;
        std::string minVersion;
        bool found;
    };
    const std::vector<Case> cases = {
        {"1.0", "", true},          {"not_installed", "", false}, {"1.9", "2.0", false},
        {"2.0", "2.0", true},       {"2.1", "2.0", true},         {"garbage", "2.0", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.localVersion + " / " + c.minVersion);
        ProductDescription description;
        description.localVersion = c.localVersion;
        description.uninstallerMinVersion = c.minVersion;
        description.uninstallerPaths = {present.string()};
        // Preset to the opposite result and an index of 7, so every case shows that
        // SelectUninstaller writes both fields.
        description.uninstallerFound = !c.found;
        description.uninstallerIndex = 7;
        description.SelectUninstaller();
        EXPECT_EQ(description.uninstallerFound, c.found);
        EXPECT_EQ(description.uninstallerIndex, 0u);
    }
    // With no candidate paths, an earlier found flag is cleared.
    ProductDescription none;
    none.localVersion = "1.0";
    none.uninstallerFound = true;
    none.SelectUninstaller();
    EXPECT_FALSE(none.uninstallerFound);
}

TEST_F(ProductDescriptionTest, ReleaseNotesPageHasTheStyleBlockAndPlainQuotes)
{
    ScratchFolder folder{"desc-test"};
    ProductDescription description = describedAs("ABC");
    description.setResourcesFolder(resourcesFolderOf(folder));
    const std::string notes = "<p>\xE2\x80\x9CNew\xE2\x80\x9D \xE2\x80\x98sound\xE2\x80\x99 engine \xC3\xA9</p>";
    ASSERT_TRUE(description.AddResourceServerInfo(withChange([&](ptree& p) { p.put("release_notes_html", notes); })));

    const fs::path page = folder.path() / "temp" / "soft_ABC.html";
    ASSERT_TRUE(fs::exists(page));
    EXPECT_EQ(description.releaseNotesUrl, "file://" + page.string());
    // Typographic quotes become plain ASCII quotes, while other non-ASCII bytes pass through
    // unchanged; the style block and a blank line come first.
    const std::string expected = std::string(RELEASE_NOTES_STYLE) + "\n\n" + "<p>\"New\" 'sound' engine \xC3\xA9</p>";
    EXPECT_EQ(readFile(page), expected);

    // The style block is seven lines, the first three ending with a space.
    const std::string style = RELEASE_NOTES_STYLE;
    EXPECT_EQ(std::count(style.begin(), style.end(), '\n'), 6);
    EXPECT_EQ(style.rfind("<style type=\"text/css\"> \n", 0), 0u);
    EXPECT_EQ(style.substr(style.size() - 8), "</style>");

    // The next description of the same product overwrites the page.
    ASSERT_TRUE(description.AddResourceServerInfo(withChange([](ptree& p) { p.put("release_notes_html", "short"); })));
    EXPECT_EQ(readFile(page), std::string(RELEASE_NOTES_STYLE) + "\n\nshort");

    // Without notes there is no URL (the old page stays on disk).
    ASSERT_TRUE(description.AddResourceServerInfo(parseJson(fullProduct)));
    EXPECT_EQ(description.releaseNotesUrl, "");
}

// Invalid bytes and a sequence cut off at the end are copied as they are, the quotes are still
// replaced, and the rest of the object is taken over as usual.
TEST_F(ProductDescriptionTest, ReleaseNotesThatAreNotUtf8StillGiveAPage)
{
    ScratchFolder folder{"desc-test"};
    ProductDescription description = describedAs("ABC");
    description.setResourcesFolder(resourcesFolderOf(folder));
    const std::string notes = "bad \xFF\xFE bytes \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80";
    ASSERT_TRUE(description.AddResourceServerInfo(withChange([&](ptree& p) { p.put("release_notes_html", notes); })));
    EXPECT_FALSE(description.releaseNotesUrl.empty());
    EXPECT_EQ(readFile(folder.path() / "temp" / "soft_ABC.html"),
              std::string(RELEASE_NOTES_STYLE) + "\n\nbad \xFF\xFE bytes \"quoted\" \xE2\x80");
    EXPECT_EQ(description.latestVersion, "2.1.0.7");
}

TEST_F(ProductDescriptionTest, ReleaseNotesPageNeedsAnExistingResourcesFolder)
{
    ScratchFolder folder{"desc-test"};
    const auto withNotes = withChange([](ptree& p) { p.put("release_notes_html", "notes"); });

    // The updater's own resources folder is never set: no page, only the resources' complaint.
    ProductDescription plain = describedAs("ABC");
    // With no resources folder set, one complaint is logged but no parse error, and the object is
    // still accepted without a page.
    EXPECT_TRUE(plain.AddResourceServerInfo(withNotes));
    EXPECT_EQ(plain.releaseNotesUrl, "");
    EXPECT_TRUE(log.contains("Resources Folder not yet defined")) << log.text();
    EXPECT_FALSE(log.contains("AddResourceServerInfo")) << log.text();

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty resources folder", ""},
        {"resources folder missing", (folder.path() / "absent").string() + "/"},
    };
    // A folder that is set but empty or missing gives no page and no log lines, and a missing
    // folder is not created.
    for (const auto& [label, resources] : cases)
    {
        SCOPED_TRACE(label);
        log.clear();
        ProductDescription description = describedAs("ABC");
        description.setResourcesFolder(resources);
        EXPECT_TRUE(description.AddResourceServerInfo(withNotes));
        EXPECT_EQ(description.releaseNotesUrl, "");
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
    EXPECT_FALSE(fs::exists(folder.path() / "absent"));
}

TEST_F(ProductDescriptionTest, FolderThatCannotBeMadeIsLoggedAndTheObjectStillTaken)
{
    ScratchFolder folder{"desc-test"};
    // A plain file named temp stops the page folder from being made.
    std::ofstream((folder.path() / "temp").string()) << "a file where the folder should be";
    ProductDescription description = describedAs("ABC");
    description.setResourcesFolder(resourcesFolderOf(folder));
    EXPECT_TRUE(description.AddResourceServerInfo(withChange([](ptree& p) { p.put("release_notes_html", "n"); })));
    EXPECT_EQ(description.releaseNotesUrl, "");
    EXPECT_EQ(description.latestVersion, "2.1.0.7");
    // One error line from AddResourceServerInfo and a line with the folder it tried to make are
    // logged, yet the object's fields are still stored.
    EXPECT_EQ(log.count("Norvale::UpdateManager::ProductDescription::AddResourceServerInfo"), 1u) << log.text();
    EXPECT_TRUE(log.contains("\n[LOG] ## dest_dir = " + folder.path().string() + "/temp")) << log.text();
}

TEST_F(ProductDescriptionTest, PageThatCannotBeOpenedGivesNoUrlAndNoMessage)
{
    ScratchFolder folder{"desc-test"};
    // A folder in the page's place cannot be opened as a file.
    fs::create_directories(folder.path() / "temp" / "soft_ABC.html");
    ProductDescription description = describedAs("ABC");
    description.setResourcesFolder(resourcesFolderOf(folder));
    EXPECT_TRUE(description.AddResourceServerInfo(withChange([](ptree& p) { p.put("release_notes_html", "n"); })));
    EXPECT_EQ(description.releaseNotesUrl, "");
    EXPECT_FALSE(log.contains("AddResourceServerInfo")) << log.text();
}

TEST(ReleaseNotesPageTest, RelativeResourcesFolderGivesAnAbsoluteUrl)
{
    ScratchFolder folder{"desc-test"};
    const fs::path previous = fs::current_path();
    // The relative folder "res/" is resolved against the working directory at call time, so the
    // URL still carries an absolute path.
    fs::current_path(folder.path());
    fs::create_directory("res");
    const std::string url = WriteReleaseNotesPage("res/", "soft", "ABC", "n");
    // The previous working directory is restored before the comparison, so the tests after this
    // one run from the usual folder.
    fs::current_path(previous);
    EXPECT_EQ(url, "file://" + (folder.path() / "res" / "temp" / "soft_ABC.html").string());
}
