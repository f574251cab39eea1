// The HTTP client against the local test server: outcomes and statuses, what goes on
// the wire (Range, Authorization, encoding, headers), extensions, sessions and TLS.
#include "HttpRequest.h"

#include "common/CapturedLog.h"
#include "common/ServedFiles.h"
#include "common/TestServer.h"
#include "support/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <set>
#include <sstream>

using namespace Norvale::UpdateManager;
using namespace Norvale::Testing;

namespace
{
const std::string fileContent = PatternBytes(100000);

struct Fetched
{
    std::string body;
    std::size_t chunks = 0;
};

// The caller's loop: Send, then HasMoreData/ReadChunk while ok.
Fetched Fetch(HttpRequest& request, const std::string& url, std::int64_t offset = 0,
              const std::map<std::string, std::string>& headers = {})
{
    request.resumeOffset = offset;
    request.Send(url, headers);
    Fetched fetched;
    if (!request.ok)
        return fetched;
    std::ostringstream out;
    while (request.HasMoreData())
        if (request.ReadChunk(out) > 0)
            ++fetched.chunks;
    fetched.body = out.str();
    return fetched;
}

class HttpRequestTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        TestServer::TrustTestCa();
        tls = std::make_unique<Poco::Norvale::SSLContextInitializer>();
        files = std::make_unique<ServedFiles>();
        files->Add("data.bin", fileContent);
        files->Add("setup.exe", "MZ");
        files->Add("noext", "x");
        files->Add("a;b.bin", "semicolon");
        server = std::make_unique<TestServer>(files->Folder(), TestServerOptions{.tls = true});
    }
    static void TearDownTestSuite()
    {
        server.reset();
        files.reset();
        tls.reset();
    }
    void SetUp() override { server->ClearRequests(); }

    static std::string Url(bool secure, const std::string& pathAndQuery)
    {
        return secure ? server->TlsUrl(pathAndQuery) : server->Url(pathAndQuery);
    }

    static std::unique_ptr<Poco::Norvale::SSLContextInitializer> tls;
    static std::unique_ptr<ServedFiles> files;
    static std::unique_ptr<TestServer> server;
};
std::unique_ptr<Poco::Norvale::SSLContextInitializer> HttpRequestTest::tls;
std::unique_ptr<ServedFiles> HttpRequestTest::files;
std::unique_ptr<TestServer> HttpRequestTest::server;

constexpr std::size_t anySize = static_cast<std::size_t>(-1);

struct OutcomeCase
{
    const char* name;
    const char* pathAndQuery;
    std::int64_t offset;
    bool ok;
    HttpRequestStatus status;
    std::int64_t contentLength;
    std::size_t bodySize; // bytes delivered to the consumer when ok
};

// Every case runs over HTTP and over HTTPS.
const OutcomeCase outcomeCases[] = {
    {"whole file", "/data.bin", 0, true, HttpRequestStatus::Complete, 100000, 100000},
    {"open range", "/data.bin", 1000, true, HttpRequestStatus::Complete, 99000, 99000},
    {"416 already complete", "/data.bin", 100000, true, HttpRequestStatus::Complete, 0, 0},
    {"416 not complete", "/data.bin?status=416&content_range=*/2000", 1000, false, HttpRequestStatus::BadResponse, 1000, 0},
    {"416 unreadable total", "/data.bin?status=416&content_range=*/many", 1000, false, HttpRequestStatus::BadResponse, 100000, 0},
    {"416 without Content-Range", "/data.bin?status=416", 1000, false, HttpRequestStatus::ConnectionFailed, 100000, 0},
    {"404", "/missing.bin", 0, false, HttpRequestStatus::BadResponse, -2, 0},
    {"302 body is the resource", "/data.bin?status=302&location=/elsewhere", 0, true, HttpRequestStatus::Complete, 100000, 100000},
    {"no Content-Length", "/data.bin?no_length=1", 0, true, HttpRequestStatus::Complete, -1, 100000},
    {"orderly close mid-body", "/data.bin?drop=40000", 0, true, HttpRequestStatus::Interrupted, 100000, 40000},
    {"reset mid-body", "/data.bin?drop=40000&rst=1", 0, true, HttpRequestStatus::Interrupted, 100000, anySize},
    {"orderly close without length", "/data.bin?no_length=1&drop=40000", 0, true, HttpRequestStatus::Complete, -1, 40000},
    {"body reaching its length after a range", "/data.bin?piece=1000", 99000, true, HttpRequestStatus::Complete, 1000, 1000},
};

class HttpRequestOutcomeTest : public HttpRequestTest, public ::testing::WithParamInterface<std::tuple<OutcomeCase, bool>>
{
};

TEST_P(HttpRequestOutcomeTest, EndsWithTheRightStatus)
{
    const auto& [c, secure] = GetParam();
    HttpRequest request;
    const Fetched fetched = Fetch(request, Url(secure, c.pathAndQuery), c.offset);

    EXPECT_EQ(request.ok, c.ok);
    EXPECT_EQ(request.status, c.status);
    if (c.contentLength != -2) // a 404's length is the server's text
    {
        EXPECT_EQ(request.contentLength, c.contentLength);
    }
    if (!c.ok)
        return;
    if (c.bodySize != anySize)
    {
        ASSERT_EQ(fetched.body.size(), c.bodySize);
        EXPECT_EQ(fetched.body, fileContent.substr(static_cast<std::size_t>(c.offset), c.bodySize));
    }
    else
    {
        // A reset may lose bytes in flight; what arrived is a correct prefix.
        EXPECT_LT(fetched.body.size(), 100000u);
        EXPECT_EQ(fetched.body, fileContent.substr(0, fetched.body.size()));
    }
    EXPECT_GE(fetched.chunks * HttpRequest::chunkSize, fetched.body.size()); // pieces of at most 8192 bytes
}

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, HttpRequestOutcomeTest,
                         ::testing::Combine(::testing::ValuesIn(outcomeCases), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) +
                                                (std::get<1>(info.param) ? "_https" : "_http");
                             for (auto& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST_F(HttpRequestTest, ProgressCountsTheConsumersWholePosition)
{
    HttpRequest request;
    // The consumer already holds 1000 bytes (as a resumed file would).
    request.resumeOffset = 1000;
    request.Send(server->Url("/data.bin"), {});
    ASSERT_TRUE(request.ok);
    std::ostringstream out;
    out << fileContent.substr(0, 1000);
    while (request.HasMoreData())
        EXPECT_LE(request.ReadChunk(out), HttpRequest::chunkSize);
    EXPECT_EQ(request.bytesRead, 99000);
    EXPECT_EQ(request.bytesWritten, 100000);
    EXPECT_DOUBLE_EQ(request.progress, 1.0);
    EXPECT_EQ(out.str(), fileContent);
}

TEST_F(HttpRequestTest, WithoutContentLengthProgressStaysZeroAndAWarningIsLogged)
{
    testkit::CapturedLog log;
    HttpRequest request;
    const Fetched fetched = Fetch(request, server->Url("/data.bin?no_length=1"));
    EXPECT_EQ(fetched.body.size(), 100000u);
    EXPECT_DOUBLE_EQ(request.progress, 0.0);
    EXPECT_TRUE(log.contains("ContentLength not found in response of request /data.bin?no_length=1")) << log.text();
}

TEST_F(HttpRequestTest, FailureMessageCarriesStatusLineHeadersAndBody)
{
    testkit::CapturedLog log;
    HttpRequest request;
    Fetch(request, server->Url("/data.bin?status=404&body=disk-on-fire"));
    EXPECT_FALSE(request.ok);
    EXPECT_EQ(request.status, HttpRequestStatus::BadResponse);
    const std::string text = log.text();
    EXPECT_NE(text.find("Request /data.bin?status=404&body=disk-on-fire failed,\n  response:\nHTTP/1.1 404 "), std::string::npos)
        << text;
    EXPECT_NE(text.find("Content-Length: 12\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\ndisk-on-fire"), std::string::npos) << text;
}

TEST_F(HttpRequestTest, UnreadableContentRangeIsLogged)
{
    testkit::CapturedLog log;
    HttpRequest request;
    Fetch(request, server->Url("/data.bin?status=416&content_range=*/many"), 1000);
    EXPECT_TRUE(log.contains("Bad response header: Content-Range: bytes */many")) << log.text();
}

TEST_F(HttpRequestTest, RangeHeaderOnlyForAPositiveOffset)
{
    HttpRequest request;
    Fetch(request, server->Url("/data.bin"), 0);
    Fetch(request, server->Url("/data.bin"), 1000);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), "");
    EXPECT_EQ(requests[1].Header("Range"), "bytes=1000-");
}

TEST_F(HttpRequestTest, TargetIsEncodedTwiceWithSemicolonReserved)
{
    HttpRequest request;
    const Fetched fetched = Fetch(request, server->Url("/a;b.bin"));
    EXPECT_EQ(fetched.body, "semicolon");
    Fetch(request, server->Url("/x y.bin"));
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/a%3Bb.bin");
    // The first encoding's percent sign travels as %25.
    EXPECT_EQ(requests[1].target, "/x%2520y.bin");
}

TEST_F(HttpRequestTest, ExtraHeadersAreSentAndLineBreaksAreRefused)
{
    testkit::CapturedLog log;
    HttpRequest request;
    Fetch(request, server->Url("/data.bin"), 0,
          {{"Api-Affinity", "staging"}, {"X-Injected", "a\r\nX-Evil: 1"}, {"X-Split\nName", "v"}});
    EXPECT_TRUE(request.ok);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Api-Affinity"), "staging");
    EXPECT_EQ(requests[0].Header("X-Injected"), "");
    EXPECT_EQ(requests[0].Header("X-Evil"), "");
    EXPECT_EQ(log.count("Header not sent (line break in its name or value)"), 2u) << log.text();
}

TEST_F(HttpRequestTest, BasicCredentialsAreSentAndThePasswordNeverLogged)
{
    testkit::CapturedLog log;
    HttpRequest request;
    const std::string url = "http://updater:s3cret@127.0.0.1:" + std::to_string(server->Port()) +
                            "/data.bin?auth=updater:s3cret";
    const Fetched fetched = Fetch(request, url);
    EXPECT_TRUE(request.ok);
    EXPECT_EQ(fetched.body.size(), 100000u);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic dXBkYXRlcjpzM2NyZXQ=");

    // A failing request logs the URL as given, with the password masked.
    Fetch(request, "http://updater:s3cret@127.0.0.1:1/data.bin");
    EXPECT_EQ(request.status, HttpRequestStatus::ConnectionFailed);
    EXPECT_TRUE(log.contains("Error connecting to http://updater:***@127.0.0.1:1/data.bin: ")) << log.text();
    EXPECT_EQ(log.text().find("s3cr"), std::string::npos) << log.text();
}

TEST_F(HttpRequestTest, WrongCredentialsAreABadResponse)
{
    HttpRequest request;
    Fetch(request, server->Url("/data.bin?auth=a:b"));
    EXPECT_FALSE(request.ok);
    EXPECT_EQ(request.status, HttpRequestStatus::BadResponse);
}

TEST_F(HttpRequestTest, UnparsableUrlIsAFailedConnectionNotAnException)
{
    testkit::CapturedLog log;
    HttpRequest request;
    for (const std::string url : {"http://127.0.0.1:notaport/x", "http://[::1/x", "http://exa mple%zz"})
    {
        EXPECT_NO_THROW(request.Send(url, {})) << url;
        EXPECT_FALSE(request.ok) << url;
        EXPECT_EQ(request.status, HttpRequestStatus::ConnectionFailed) << url;
        EXPECT_FALSE(request.HasMoreData());
    }
    EXPECT_EQ(log.count("Error connecting to "), 3u) << log.text();
}

TEST_F(HttpRequestTest, ConnectionRefusedIsAFailedConnection)
{
    HttpRequest request;
    Fetch(request, "http://127.0.0.1:1/data.bin");
    EXPECT_FALSE(request.ok);
    EXPECT_EQ(request.status, HttpRequestStatus::ConnectionFailed);
}

TEST_F(HttpRequestTest, SchemeIsAddedOrRecognisedWithoutRegardToCase)
{
    HttpRequest request;
    Fetch(request, "127.0.0.1:" + std::to_string(server->Port()) + "/data.bin");
    EXPECT_EQ(request.status, HttpRequestStatus::Complete);
    Fetch(request, "HTTPS://127.0.0.1:" + std::to_string(server->TlsPort()) + "/data.bin");
    EXPECT_EQ(request.status, HttpRequestStatus::Complete);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].tls);
    EXPECT_TRUE(requests[1].tls);
}

TEST_F(HttpRequestTest, SessionIsReusedForTheSameSchemeHostAndPort)
{
    HttpRequest request;
    Fetch(request, server->TlsUrl("/data.bin"));
    Fetch(request, server->TlsUrl("/data.bin"), 1000);
    Fetch(request, server->Url("/data.bin"));          // another kind: new session
    Fetch(request, server->Url("/data.bin?status=404")); // same session, failure body read to its end
    Fetch(request, server->Url("/data.bin"));
    Fetch(request, server->TlsUrl("/data.bin"));      // back to TLS: new session again
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    EXPECT_NE(requests[1].connection, requests[2].connection);
    EXPECT_EQ(requests[2].connection, requests[3].connection);
    EXPECT_EQ(requests[3].connection, requests[4].connection);
    EXPECT_NE(requests[4].connection, requests[5].connection);
    EXPECT_NE(requests[0].connection, requests[5].connection);
}

TEST_F(HttpRequestTest, NextRequestWorksAfterEveryKindOfEnding)
{
    // After interrupted bodies and an accepted 416 (whose own body stays unread) the
    // kept session must still carry the next request.
    HttpRequest request;
    for (const char* first : {"/data.bin?drop=100", "/data.bin?drop=100&rst=1", "/data.bin?no_length=1"})
    {
        Fetch(request, server->Url(first));
        const Fetched next = Fetch(request, server->Url("/data.bin"));
        EXPECT_EQ(request.status, HttpRequestStatus::Complete) << first;
        EXPECT_EQ(next.body.size(), 100000u) << first;
    }
    // A body left unread (a paused download).
    request.resumeOffset = 0;
    request.Send(server->Url("/data.bin"), {});
    std::ostringstream first;
    ASSERT_TRUE(request.HasMoreData());
    EXPECT_EQ(request.ReadChunk(first), HttpRequest::chunkSize);
    EXPECT_EQ(Fetch(request, server->Url("/data.bin")).body, fileContent);

    Fetch(request, server->Url("/data.bin"), 100000);
    EXPECT_EQ(request.status, HttpRequestStatus::Complete);
    const Fetched next = Fetch(request, server->Url("/data.bin"));
    EXPECT_EQ(request.status, HttpRequestStatus::Complete);
    EXPECT_EQ(next.body, fileContent);
}

TEST_F(HttpRequestTest, ServerThatClosedAKeptConnectionCostsOneFailedRequest)
{
    // The server ends the connection silently after its answer; the next request on the
    // kept session fails (and must not bring the process down), the one after reconnects.
    for (const bool secure : {false, true})
    {
        HttpRequest request;
        EXPECT_EQ(Fetch(request, Url(secure, "/data.bin?hangup=1")).body, fileContent);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Fetch(request, Url(secure, "/data.bin"));
        if (request.status != HttpRequestStatus::Complete)
        {
            EXPECT_EQ(request.status, HttpRequestStatus::ConnectionFailed);
            Fetch(request, Url(secure, "/data.bin"));
        }
        EXPECT_EQ(request.status, HttpRequestStatus::Complete) << secure;
    }
}

struct ExtensionCase
{
    const char* pathAndQuery;
    const char* extension;
};

class HttpRequestExtensionTest : public HttpRequestTest, public ::testing::WithParamInterface<ExtensionCase>
{
};

TEST_P(HttpRequestExtensionTest, ComesFromThePathOrContentDisposition)
{
    HttpRequest request;
    Fetch(request, server->Url(GetParam().pathAndQuery));
    EXPECT_EQ(request.extension, GetParam().extension) << GetParam().pathAndQuery;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestExtensionTest,
    ::testing::Values(ExtensionCase{"/setup.exe", ".exe"}, ExtensionCase{"/noext", ""}, ExtensionCase{"/", ""},
                      ExtensionCase{"/data.bin?disposition=attachment; filename=\"a.b.msi\"", ".msi"},
                      ExtensionCase{"/setup.exe?disposition=attachment; filename=\"setup_1.2.exe\"", ".exe"},
                      ExtensionCase{"/setup.exe?disposition=attachment; filename=\"README\"", ".exe"},
                      ExtensionCase{"/setup.exe?disposition=inline", ".exe"},
                      ExtensionCase{"/missing.zip", ".zip"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

class HttpRequestCertificateTest : public ::testing::TestWithParam<TestCertificate>
{
};

TEST_P(HttpRequestCertificateTest, UntrustedOrExpiredServerIsRefused)
{
    TestServer::TrustTestCa();
    static Poco::Norvale::SSLContextInitializer tls;
    ServedFiles files;
    files.Add("data.bin", "content");
    TestServer server(files.Folder(), TestServerOptions{.tls = true, .certificate = GetParam()});

    testkit::CapturedLog log;
    HttpRequest request;
    Fetch(request, server.TlsUrl("/data.bin"));
    EXPECT_FALSE(request.ok);
    EXPECT_EQ(request.status, HttpRequestStatus::ConnectionFailed);
    EXPECT_TRUE(log.contains("Rejected server certificate: ")) << log.text();
    EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Refused, HttpRequestCertificateTest,
                         ::testing::Values(TestCertificate::SelfSigned, TestCertificate::Expired),
                         [](const auto& info) {
                             return info.param == TestCertificate::Expired ? "Expired" : "SelfSigned";
                         });
} // namespace
