#pragma once
// One-time TLS set-up of the process: an empty passphrase for private keys, a
// handler that logs and rejects invalid server certificates, and the default client
// context that trusts the carried CA certificates besides OpenSSL's default ones.

#include <Poco/Crypto/OpenSSLInitializer.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

namespace Poco::Norvale
{
class MyEmptyPassphraseHandler : public Poco::Net::PrivateKeyPassphraseHandler
{
public:
    explicit MyEmptyPassphraseHandler(bool onServerSide = false);
    ~MyEmptyPassphraseHandler() override;
    void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;
};

class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
    explicit MyRejectCertificateHandler(bool onServerSide = false);
    ~MyRejectCertificateHandler() override;
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
};

class SSLContextInitializer
{
public:
    // Runs the set-up once per process; later instances only keep OpenSSL initialised.
    // Never throws: failures are logged and the next candidate folder is tried.
    SSLContextInitializer();
    virtual ~SSLContextInitializer();

    // Name under which the passphrase handler's factory is registered; its presence
    // marks a process that is already set up.
    static constexpr const char* factoryName = "MyEmptyPassphraseHandler";

private:
    Poco::Crypto::OpenSSLInitializer openSsl;
};
} // namespace Poco::Norvale
