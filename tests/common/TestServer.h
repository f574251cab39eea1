#pragma once
// Starts tests/testserver/server.py as a child process on 127.0.0.1 and stops it again.
// The server's fault modes are chosen per request by query parameters (see server.py).

#include "common/ScratchFolder.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Norvale::Testing
{
enum class TestCertificate
{
    Trusted,    // signed by the test CA (trusted once TrustTestCa() was called)
    Expired,    // signed by the test CA, expired in 2021
    SelfSigned, // chains to nothing anybody trusts
};

struct TestServerOptions
{
    bool tls = false; // also serve HTTPS
    TestCertificate certificate = TestCertificate::Trusted;
    std::vector<std::string> extraArguments{}; // passed to server.py as they are
};

struct RecordedRequest
{
    std::string method;
    std::string target; // as received, e.g. "/a%3Bb.bin?drop=10"
    std::string path;   // decoded, without the query
    std::map<std::string, std::string> headers;
    int connection = 0; // the server numbers its connections from 1
    bool tls = false;

    // Header value by name without regard to case; empty when absent.
    std::string Header(const std::string& name) const;
};

class TestServer
{
public:
    // Serves the files below root. Throws std::runtime_error when the server does not start.
    explicit TestServer(std::string root, TestServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int Port() const { return port; }
    int TlsPort() const { return tlsPort; } // 0 without TLS
    std::string BaseUrl() const;            // "http://127.0.0.1:<port>"
    std::string TlsBaseUrl() const;         // "https://127.0.0.1:<tls port>"
    std::string Url(const std::string& pathAndQuery) const { return BaseUrl() + pathAndQuery; }
    std::string TlsUrl(const std::string& pathAndQuery) const { return TlsBaseUrl() + pathAndQuery; }
    const std::string& Root() const { return root; }

    // Requests recorded so far (in arrival order), and forgetting them.
    std::vector<RecordedRequest> Requests() const;
    void ClearRequests();

    // Test CA, server, expired and self-signed certificates, made on first use in the
    // build folder (test-certs-<day>) and shared by the test programs of that day.
    static const std::string& CertificateFolder();
    static std::string TestCaFile();
    // Adds the test CA to what OpenSSL trusts (SSL_CERT_FILE). Call it before the first
    // TLS context of the process is made.
    static void TrustTestCa();
    static std::string ServerScript();

private:
    std::string root;
    testkit::ScratchFolder work{"updater-test-server"}; // request log
    std::string logFile;
    pid_t child = -1;
    int port = 0;
    int tlsPort = 0;
};
} // namespace Norvale::Testing
