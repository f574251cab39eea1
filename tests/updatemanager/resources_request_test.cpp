/*
 * Checks how resource requests are built, sent and read back, using a local TestServer that serves
 * the resources.json catalogue written into a scratch folder. The fixture keeps a map of product
 * descriptions and a pass list that records the order products were added. Fetch wraps these in a
 * ResourcesQuery and a lookup into the map, then calls FetchResources. Each test then checks three
 * things: the requests the server recorded, the latestVersion values written back into the map,
 * and the lines in the captured log. BuildResourcesUrl and GetResources are also called on their
 * own.
 */
#include "ResourcesRequest.h"

#include "common/CapturedLog.h"
#include "common/ScratchFolder.h"
#include "common/TestServer.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Norvale::UpdateManager;
using Norvale::Testing::TestServer;
namespace fs = boost::filesystem;

namespace
{
// These fragments are matched as substrings by log.count, so their spacing and punctuation must
// stay exactly as the code logs them.
const std::string couldNotConnect = " Could not connect to resources server.";
const std::string invalidResponse = ": invalid response (no response or invalid json format";

// A product object that AddResourceServerInfo takes over, as catalogue JSON.
std::string productJson(const std::string& sku, const std::string& version, const std::string& extra = "")
{
    return R"({"product_sku": ")" + sku + R"(", "version": ")" + version +
           R"(", "permalink": "http://127.0.0.1/)" + sku + R"(.exe", "resources_site_link": "http://site")" + extra +
           "}";
}

// A port on 127.0.0.1 where nothing listens.
int ClosedPort()
{
    // The address is zeroed, so sin_port is 0 and bind lets the kernel pick a free loopback port;
    // getsockname reads that port back, and close leaves nothing listening, so a connection to it
    // is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class ResourcesRequestTest : public ::testing::Test
{
protected:
    // scratch is declared before root, so it is constructed first and root can read its path.
    testkit::ScratchFolder scratch{"resources-test"};
    const fs::path root = scratch.path();
    // Lookup hands out pointers into this map; std::map keeps them valid while AddProduct inserts
    // more entries.
    std::map<ProductKey, ProductDescription> products;
    // Keys in the order AddProduct was called; within one request, the keys follow this order.
    std::vector<ProductKey> pass;
    testkit::CapturedLog log;


    // Adding the same key twice overwrites its description and appends it to pass a second time.
    void AddProduct(const std::string& key, const std::string& type, bool getResources = true)
    {
        ProductDescription& description = products[ProductKey{key, type}];
        description.key = key;
        description.type = type;
        description.name = key;
        description.getResources = getResources;
        pass.push_back(ProductKey{key, type});
    }

    const ProductDescription& Product(const std::string& key, const std::string& type = "soft")
    {
        return products.at(ProductKey{key, type});
    }

    ProductLookup Lookup()
    {
        // Captures this, so it must not outlive the fixture; a key missing from products gives
        // nullptr.
        return [this](const ProductKey& key) -> ProductDescription* {
            const auto it = products.find(key);
            return it == products.end() ? nullptr : &it->second;
        };
    }

    // Each call truncates the catalogue; a TestServer built afterwards serves the new content.
    void WriteCatalogue(const std::string& json) { std::ofstream((root / "resources.json").string()) << json; }

    // Query fields not set here keep ResourcesQuery's defaults.
    void Fetch(const std::string& serverUrl, std::map<std::string, std::string> headers = {},
               const std::string& platform = "windows")
    {
        ResourcesQuery query;
        query.serverUrl = serverUrl;
        query.platformName = platform;
        query.requestHeaders = std::move(headers);
        FetchResources(query, pass, Lookup());
    }
};
} // namespace

TEST(BuildResourcesUrlTest, ConcatenatesThePieces)
{
    struct Case
    {
        std::string base, type;
        std::vector<std::string> keys;
        std::string platform, expected;
    };
    // Keys are joined with ';', an empty platform drops its segment, a trailing slash in the base
    // is kept (giving "//"), duplicate keys are kept, and an empty key list leaves an empty
    // segment.
    const std::vector<Case> cases = {
        {"http://h", "soft", {"ABC", "DEF"}, "windows", "http://h/api/resources/soft/ABC;DEF/windows/latest"},
        {"http://h", "soft", {"A"}, "", "http://h/api/resources/soft/A/latest"},
        {"http://h/", "soft", {"A"}, "windows", "http://h//api/resources/soft/A/windows/latest"},
        {"http://h", "firmware", {"A", "A"}, "mac", "http://h/api/resources/firmware/A;A/mac/latest"},
        {"", "soft", {}, "windows", "/api/resources/soft//windows/latest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildResourcesUrl(c.base, c.type, c.keys, c.platform, "latest"), c.expected);
}

TEST_F(ResourcesRequestTest, OneRequestPerTypeInByteOrderOverOneConnection)
{
    // The third entry carries "type": "firmware", so C is answered only in the firmware request.
    WriteCatalogue(R"({"products": [)" + productJson("A", "1.1") + "," + productJson("B", "2.2") + "," +
                   R"({"type": "firmware", "product_sku": "C", "version": "3.3", "permalink": "p", "resources_site_link": "s"}]})");
    TestServer server(root.string());
    AddProduct("B", "soft");
    AddProduct("C", "firmware");
    AddProduct("A", "soft");
    AddProduct("D", "soft", false);

    // "firmware" sorts before "soft" byte by byte, so its request is sent first; D is never asked
    // for because getResources is false.
    Fetch(server.BaseUrl());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/resources/firmware/C/windows/latest");
    EXPECT_EQ(requests[1].target, "/api/resources/soft/B%3BA/windows/latest"); // keys in the order of the pass
    EXPECT_EQ(requests[0].method, "GET");
    // Both requests were recorded on the same connection id.
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    // With no headers passed, no Api-Affinity header is sent, so the server gives its plain
    // answer.
    EXPECT_EQ(requests[0].Header("Api-Affinity"), "");

    EXPECT_EQ(Product("A").latestVersion, "1.1");
    EXPECT_EQ(Product("B").latestVersion, "2.2");
    EXPECT_EQ(Product("C", "firmware").latestVersion, "3.3");
    EXPECT_EQ(Product("D").latestVersion, "");
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(ResourcesRequestTest, AffinityHeaderSelectsTheServersAnswer)
{
    // The catalogue holds two entries for A; the server picks the one tagged staging only when the
    // request carries that affinity.
    WriteCatalogue(R"({"products": [)" + productJson("A", "1.0") + "," +
                   R"({"affinity": "staging", "product_sku": "A", "version": "1.1-beta", "permalink": "p", "resources_site_link": "s"}]})");
    TestServer server(root.string());
    AddProduct("A", "soft");

    Fetch(server.BaseUrl(), {{"Api-Affinity", "staging"}});
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Api-Affinity"), "staging");
    EXPECT_EQ(Product("A").latestVersion, "1.1-beta");

    // A fetch without the header overwrites latestVersion with the plain entry's value.
    Fetch(server.BaseUrl());
    EXPECT_EQ(Product("A").latestVersion, "1.0");
}

TEST_F(ResourcesRequestTest, EmptyPlatformDropsItsPiece)
{
    WriteCatalogue(R"({"products": [)" + productJson("A", "1.0") + "]}");
    TestServer server(root.string());
    AddProduct("A", "soft");
    Fetch(server.BaseUrl(), {}, "");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "/api/resources/soft/A/latest");
    EXPECT_EQ(Product("A").latestVersion, "1.0");
}

TEST_F(ResourcesRequestTest, NothingToAskMeansNoRequest)
{
    TestServer server(root.string());
    // A does not want resources, so the pass has nothing to ask; then B wants them, but
    // fetchDescriptions = false suppresses the request.
    AddProduct("A", "soft", false);
    Fetch(server.BaseUrl());

    AddProduct("B", "soft");
    ResourcesQuery off;
    off.serverUrl = server.BaseUrl();
    off.fetchDescriptions = false;
    FetchResources(off, pass, Lookup());

    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(ResourcesRequestTest, RefusedConnectionEndsTheStepAfterOneMessage)
{
    AddProduct("A", "soft");
    AddProduct("C", "firmware");
    const std::string base = "http://127.0.0.1:" + std::to_string(ClosedPort());
    Fetch(base);
    // Two types are pending, yet only one connection message is logged, because a refused
    // connection ends the whole step.
    EXPECT_EQ(log.count(couldNotConnect), 1u) << log.text();
    // Only the first type in byte order was tried.
    EXPECT_EQ(log.count("Error connecting to "), 1u) << log.text();
    EXPECT_EQ(log.count("Error connecting to " + base + "/api/resources/firmware/C/windows/latest"), 1u) << log.text();
    // A refused connection is logged only as a connection error, never as an invalid response.
    EXPECT_EQ(log.count(invalidResponse), 0u) << log.text();
}

// A failing group loses only itself; the next type is still asked for.
TEST_F(ResourcesRequestTest, FailedGroupsAreReportedAndTheStepGoesOn)
{
    struct Case
    {
        const char* label;
        std::string fault;
        std::string webMessage;
    };
    // Each fault replaces the firmware answer: an unparsable body in one case, a 500 status in the
    // other.
    const std::vector<Case> cases = {
        {"not json", R"({"status": 200, "body": "this is not json"})", "Invalid json format Response: "},
        // The HTTP layer reports the refused answer itself.
        {"error status", R"({"status": 500, "body": "{\"resources\": []}"})",
         "Request /api/resources/firmware/C%3BD/windows/latest failed,"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The fixture persists across loop iterations, so products and pass are reset; each
        // iteration builds a new TestServer that reads the new catalogue.
        products.clear();
        pass.clear();
        // Only the firmware type gets the fault; the soft request is answered from products as
        // usual.
        WriteCatalogue(R"({"faults": {"firmware": )" + c.fault + R"(}, "products": [)" + productJson("A", "1.0") + "]}");
        TestServer server(root.string());
        AddProduct("C", "firmware");
        AddProduct("D", "firmware");
        AddProduct("A", "soft");
        log.clear();

        Fetch(server.BaseUrl());

        // Two requests: the failing firmware group, then soft, which still runs.
        EXPECT_EQ(server.Requests().size(), 2u);
        EXPECT_EQ(log.count(c.webMessage), 1u) << log.text();
        // The failed group is named by its keys joined with ';', while the URL carries them as
        // %3B.
        EXPECT_EQ(log.count(" Could not get product information for C;D" + invalidResponse), 1u) << log.text();
        EXPECT_EQ(log.count(couldNotConnect), 0u) << log.text();
        EXPECT_EQ(Product("A").latestVersion, "1.0");
    }
}

TEST_F(ResourcesRequestTest, UnparsableServerUrlFailsEachGroupWithoutThrowing)
{
    AddProduct("A", "soft");
    AddProduct("C", "firmware");
    // The port is not numeric, so the URL cannot be parsed for any group.
    EXPECT_NO_THROW(Fetch("http://127.0.0.1:notaport"));
    // Two messages, one for each type group (soft and firmware).
    EXPECT_EQ(log.count("Invalid resources server URL: http://127.0.0.1:notaport/api/resources/"), 2u) << log.text();
    EXPECT_EQ(log.count(" Could not get product information for A" + invalidResponse), 1u) << log.text();
    EXPECT_EQ(log.count(" Could not get product information for C" + invalidResponse), 1u) << log.text();
    EXPECT_EQ(log.count(couldNotConnect), 0u) << log.text();
}

// Answers the server gives whatever was asked: how each element finds its product.
TEST_F(ResourcesRequestTest, ElementsFindTheirProductByIdBeforeSku)
{
    // The server returns this same body for the soft request, so each element must find its own
    // product.
    const std::string answer = R"({"resources": [)" +
                               productJson("Y", "7.0", R"(, "product_id": "X")") + "," + // id X wins over sku Y
                               productJson("Z", "1.0") + "," +                            // nobody has Z
                               R"({"product_id": "A", "version": "9"},)" +               // found by id, no sku
                               productJson("C", "5.0") + "," +                            // C is firmware, not soft
                               R"({"name": "neither sku nor id"}]})";
    // Quotes are escaped so the answer can sit inside the JSON string "body" of the fault.
    std::string escaped;
    for (char c : answer)
        escaped += (c == '"' ? std::string("\\\"") : std::string(1, c));
    WriteCatalogue(R"({"faults": {"soft": {"body": ")" + escaped + R"("}}})");
    TestServer server(root.string());
    AddProduct("X", "soft");
    AddProduct("Y", "soft");
    AddProduct("A", "soft");
    AddProduct("C", "firmware");
    // C exists under firmware and other but not under soft, so the soft answer's C element matches
    // nothing.
    AddProduct("C", "other", false);

    Fetch(server.BaseUrl());

    EXPECT_EQ(Product("X").latestVersion, "7.0");
    // The element with sku Y was claimed by id X, so Y itself gets no version.
    EXPECT_EQ(Product("Y").latestVersion, "");
    EXPECT_EQ(Product("A").latestVersion, "");
    EXPECT_EQ(Product("C", "firmware").latestVersion, "");
    EXPECT_EQ(log.count("| update_manager | error   | Server gave an unknown sku/product_id: \n[LOG] ## sku = Z\n"
                        "[LOG] ## product_id = \n"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("Server gave an unknown sku/product_id: \n[LOG] ## sku = C\n"), 1u) << log.text();
    // Exactly two unknown elements: Z and C.
    EXPECT_EQ(log.count("Server gave an unknown sku/product_id: "), 2u) << log.text();
    // A is found by its id, but the element lacks product_sku, so it is rejected with a warning
    // and the ptree's "No such node" text.
    EXPECT_EQ(log.count("| update_manager | warning |  Could not get product information for A: invalid description data"),
              1u)
        << log.text();
    EXPECT_EQ(log.count("No such node (product_sku)"), 1u) << log.text();
}

TEST_F(ResourcesRequestTest, AnswerWithoutResourcesChangesNothingQuietly)
{
    // The quotes are already escaped because each body is inserted into a JSON string.
    for (const std::string body : {"{}", R"({\"other\": 1})", R"({\"resources\": []})"})
    {
        SCOPED_TRACE(body);
        WriteCatalogue(R"({"faults": {"*": {"body": ")" + body + R"("}}})");
        TestServer server(root.string());
        products.clear();
        pass.clear();
        AddProduct("A", "soft");
        log.clear();
        Fetch(server.BaseUrl());
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(Product("A").latestVersion, "");
        // An answer with no usable resources logs nothing at all.
        EXPECT_TRUE(log.lines().empty()) << log.text();
    }
}

TEST_F(ResourcesRequestTest, GetResourcesGivesTheParsedAnswer)
{
    std::ofstream((root / "setup.exe").string()) << "installer bytes";
    // product_id is written as a number, and file names a file in the served root.
    WriteCatalogue(R"({"products": [{"product_sku": "A", "product_id": 12, "version": "1.0", "file": "setup.exe"}]})");
    TestServer server(root.string());
    HttpRequest request;
    boost::property_tree::ptree answer;
    // GetResources is called directly with no extra headers; it fills in both the request status
    // and the parsed answer.
    ASSERT_TRUE(GetResources(request, server.Url("/api/resources/soft/A/windows/latest"), answer, {}));
    EXPECT_EQ(request.status, HttpRequestStatus::Complete);
    const auto& product = answer.get_child("resources").front().second;
    // A ptree stores every value as text, so the numeric id reads back as "12".
    EXPECT_EQ(product.get<std::string>("product_id"), "12");
    EXPECT_EQ(product.get<std::string>("permalink"), server.Url("/setup.exe"));
    // 15 is the byte count of "installer bytes".
    EXPECT_EQ(product.get<std::string>("size"), "15");
    EXPECT_EQ(product.get<std::string>("checksum"), "92e746f0c579159888b6d46cc04bec37");
}

// The demo layout: one folder per product with its release.json and installer.
TEST_F(ResourcesRequestTest, ReleasesFolderServesItsProducts)
{
    // No resources.json here; the server answers from the ABC folder's release.json and the
    // installer beside it.
    fs::create_directories(root / "ABC");
    std::ofstream((root / "ABC" / "release.json").string())
        << R"({"version": "2.0.1", "resources_site_link": "http://site", "release_notes_html": "<p>new</p>"})";
    std::ofstream((root / "ABC" / "setup.sh").string()) << "installer bytes";
    TestServer server(root.string());
    AddProduct("ABC", "soft");

    Fetch(server.BaseUrl());

    const ProductDescription& product = Product("ABC");
    EXPECT_EQ(product.latestVersion, "2.0.1");
    // The permalink points at the installer inside the product's folder.
    EXPECT_EQ(product.permalink, server.Url("/ABC/setup.sh"));
    EXPECT_EQ(product.installerSize, 15u);
    EXPECT_EQ(product.installerChecksum, "92e746f0c579159888b6d46cc04bec37");
    // No update_manager line at all means neither errors nor warnings were logged.
    EXPECT_FALSE(log.contains("update_manager")) << log.text();
}
