// The process's TLS set-up: the carried CAs, the one-time guard, the temporary CA file.
#include "support/CertificateAuthorities.h"
#include "support/SSLContextInitializer.h"

#include "common/ScratchFolder.h"
#include "common/ServedFiles.h"
#include "common/TestServer.h"

#include <gtest/gtest.h>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/PrivateKeyFactoryMgr.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>

#include <boost/filesystem.hpp>

#include <cstdlib>

using namespace Norvale::Testing;

namespace
{
// This only wraps boost::filesystem::is_empty, for the checks that the set-up leaves no CA file
// behind.
bool IsEmptyFolder(const boost::filesystem::path& folder)
{
    return boost::filesystem::is_empty(folder);
}
} // namespace

TEST(CertificateAuthoritiesTest, CarriesPemCertificates)
{
    const auto& texts = Poco::Norvale::certificateAuthorityTexts();
    ASSERT_FALSE(texts.empty());
    for (const auto& text : texts)
    {
        // rfind with a start position of 0 returns 0 only when the text begins with the marker.
        EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
        EXPECT_NE(text.find("-----END CERTIFICATE-----"), std::string::npos);
    }
    // Getting the same address twice shows that the function hands out one shared container rather
    // than building a new one on each call.
    EXPECT_EQ(&texts, &Poco::Norvale::certificateAuthorityTexts());
}

TEST(SSLContextInitializerTest, SetsUpOnceTrustsTheTestCaAndLeavesNoCaFile)
{
    const testkit::ScratchFolder temporaryFolder{"tls-tmp"};
    const testkit::ScratchFolder profileFolder{"tls-home"};
    const auto& temporary = temporaryFolder.path();
    const auto& profile = profileFolder.path();
    // Both folders the CA file could be written to point at scratch folders, so the emptiness
    // checks after the block can see anything left there.
    setenv("TMPDIR", temporary.c_str(), 1);
    setenv("UPDATER_PROFILE_DIR", profile.c_str(), 1);
    // This runs before any initializer exists; the HTTPS request at the end needs the test CA to
    // be trusted.
    TestServer::TrustTestCa();

    auto& factories = Poco::Net::SSLManager::instance().privateKeyFactoryMgr();
    {
        Poco::Norvale::SSLContextInitializer first;
        EXPECT_NE(factories.getFactory("MyEmptyPassphraseHandler"), nullptr);
        // The first registration is kept so that the second initializer can be shown to leave it
        // unchanged, which is the one-time guard.
        const auto* registered = factories.getFactory("MyEmptyPassphraseHandler");
        Poco::Norvale::SSLContextInitializer second;
        EXPECT_EQ(factories.getFactory("MyEmptyPassphraseHandler"), registered);
    }
    EXPECT_TRUE(IsEmptyFolder(temporary));
    EXPECT_TRUE(IsEmptyFolder(profile));

    // The default client context trusts the test CA (through the default locations).
    ServedFiles files;
    files.Add("hello.txt", "hello");
    TestServer server(files.Folder(), TestServerOptions{.tls = true});
    Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(server.TlsPort()));
    Poco::Net::HTTPRequest request("GET", "/hello.txt", "HTTP/1.1");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    // The body can only arrive if the TLS handshake with the test server succeeded.
    EXPECT_EQ(body, "hello");
}

TEST(SSLContextInitializerTest, PassphraseIsAlwaysEmpty)
{
    // Whatever the handler is built with, and even with a null sender, the passphrase it is handed
    // is overwritten with an empty string.
    Poco::Norvale::MyEmptyPassphraseHandler handler(false);
    std::string passphrase = "typed";
    handler.onPrivateKeyRequested(nullptr, passphrase);
    EXPECT_EQ(passphrase, "");
}
