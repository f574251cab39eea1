// JSON from outside nested deeply enough to overflow a recursive reader's stack, or
// too large to hold: each reader refuses it like any other malformed text.
#include "ConfirmationFile.h"
#include "HttpRequest.h"
#include "ResourcesRequest.h"

#include "common/ScratchFolder.h"
#include "common/TestServer.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <fstream>

using namespace Norvale::UpdateManager;
using Norvale::Testing::TestServer;
namespace fs = boost::filesystem;
using testkit::writeFile;

namespace
{
// Far beyond what the stack survives when every level is a recursive call.
const std::string deepJson = std::string(400000, '[') + std::string(400000, ']');

class HostileJsonTest : public ::testing::Test
{
protected:
    testkit::ScratchFolder scratch{"hostile-json"};
    const fs::path root = scratch.path();
};

TEST_F(HostileJsonTest, ResourcesAnswerIsRefused)
{
    writeFile(root / "deep.json", deepJson);
    TestServer server(root.string());
    HttpRequest request;
    boost::property_tree::ptree answer;
    EXPECT_FALSE(GetResources(request, server.Url("/deep.json"), answer, {}));
    EXPECT_TRUE(answer.empty());
}

TEST_F(HostileJsonTest, OversizedResourcesAnswerIsRefused)
{
    // Valid JSON, but far larger than any real answer.
    writeFile(root / "huge.json", R"({"resources": [], "padding": ")" + std::string(17 << 20, 'x') + R"("})");
    writeFile(root / "small.json", R"({"resources": []})");
    TestServer server(root.string());
    HttpRequest request;
    boost::property_tree::ptree answer;
    EXPECT_FALSE(GetResources(request, server.Url("/huge.json"), answer, {}));
    EXPECT_TRUE(answer.empty());
    // The same request object serves the next answer normally.
    EXPECT_TRUE(GetResources(request, server.Url("/small.json"), answer, {}));
    EXPECT_EQ(answer.count("resources"), 1u);
}

TEST_F(HostileJsonTest, ConfirmationFileIsRefused)
{
    const fs::path file = root / "setup.exe";
    writeFile(file, "installer");
    writeFile(root / "setup.exe.confirm", deepJson);

    EXPECT_EQ(ReadConfirmedExtension(file), ".exe");
    EXPECT_FALSE(VerifyConfirmation(file.string(), (root / "setup.exe.confirm").string()));
    EXPECT_FALSE(fs::exists(root / "setup.exe.confirm"));
    EXPECT_TRUE(fs::exists(file));
}
} // namespace
