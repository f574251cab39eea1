// The local test server and its launcher, which the network tests rely on.
#include "common/ScratchFolder.h"
#include "common/TestServer.h"

#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sys/wait.h>

using Norvale::Testing::TestServer;
using Norvale::Testing::TestServerOptions;

namespace
{
// Each call opens its own session to the server's loopback port, so no two fetches share a
// connection. The status comes back through the out-parameter, and the body is returned even for
// error answers such as 404 or 416.
std::string Fetch(const TestServer& server, const std::string& target, int& status, const std::string& range = {})
{
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server.Port()));
    Poco::Net::HTTPRequest request("GET", target, "HTTP/1.1");
    // The empty default means no Range header, which asks for the whole file.
    if (!range.empty())
        request.set("Range", range);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::string text;
    Poco::StreamCopier::copyToString(body, text);
    status = response.getStatus();
    return text;
}
} // namespace

// The file name holds a semicolon, so every request sends it percent-encoded as %3B.
TEST(TestServerTest, ServesFilesWithRangesAndRecordsRequests)
{
    const testkit::ScratchFolder root{"ts-root"};
    testkit::writeFile(root / "a;b.txt", "0123456789");

    {
        // The server lives in this inner block, so the CA file check after the block runs once it
        // has been destroyed.
        TestServer server(root.path().string(), TestServerOptions{.tls = true});
        EXPECT_GT(server.Port(), 0);
        EXPECT_GT(server.TlsPort(), 0);

        int status = 0;
        EXPECT_EQ(Fetch(server, "/a%3Bb.txt", status), "0123456789");
        EXPECT_EQ(status, 200);
        // "bytes=4-" on the 10-byte file asks for offsets 4 to 9, so six bytes come back with 206.
        EXPECT_EQ(Fetch(server, "/a%3Bb.txt", status, "bytes=4-"), "456789");
        EXPECT_EQ(status, 206);
        // Offset 10 equals the file size, so no byte can be served and the answer is 416.
        Fetch(server, "/a%3Bb.txt", status, "bytes=10-");
        EXPECT_EQ(status, 416);
        Fetch(server, "/missing", status);
        EXPECT_EQ(status, 404);

        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 4u);
        // The target keeps the encoding as sent, while the path holds the decoded name.
        EXPECT_EQ(requests[0].target, "/a%3Bb.txt");
        EXPECT_EQ(requests[0].path, "/a;b.txt");
        EXPECT_EQ(requests[1].Header("range"), "bytes=4-");
        // This differs because Fetch opens a new session for each request.
        EXPECT_NE(requests[0].connection, requests[1].connection);
        server.ClearRequests();
        EXPECT_TRUE(server.Requests().empty());
    }
    // The CA file is still present after the server is gone.
    EXPECT_TRUE(boost::filesystem::exists(TestServer::TestCaFile()));
}
