/*
 * Sets up OpenSSL client TLS for the process through Poco's SSLManager. The constructor installs
 * the empty-passphrase and rejecting handlers and registers the passphrase factory, which marks
 * the process as set up. It then tries each candidate folder in turn: it writes the carried CA
 * certificates to a temporary file there, builds a client context from that file, and stops at the
 * first context that works. Both handlers serve every later connection.
 */
#include "support/SSLContextInitializer.h"

#include "platform/KnownFolders.h"
#include "support/CLog.h"
#include "support/CertificateAuthorities.h"
#include "support/Resources.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/PrivateKeyFactoryMgr.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timestamp.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace Poco::Norvale
{
namespace
{
constexpr const char* certificateChannel = "tls";
// Poco date pattern for the rejection log: weekday, day, month name, year, time and time zone.
constexpr const char* dateFormat = "%w, %d %b %Y %H:%M:%S %Z";
// OpenSSL cipher string: all suites except anonymous, low-strength, export and MD5 ones, sorted by
// strength.
constexpr const char* cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";

void writeCaFile(const std::string& path)
{
    logTo("init", LogLevel::Debug, "Writing the CA file ", path);
    // Truncation makes sure the file holds only the texts written here.
    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file)
        throw std::runtime_error("Cannot open the CA file " + path);
    for (const auto& text : certificateAuthorityTexts())
        file << text << '\n';
    // The stream is checked again after close, since a failed final flush shows up only then.
    file.close();
    if (!file)
        throw std::runtime_error("Cannot write the CA file " + path);
}

void removeQuietly(Poco::TemporaryFile& file)
{
    // Errors are swallowed, so a file that cannot be removed stops neither the next candidate nor
    // a success already reached.
    try
    {
        if (file.exists())
            file.remove();
    }
    catch (...)
    {
    }
}
} // namespace

MyEmptyPassphraseHandler::MyEmptyPassphraseHandler(bool onServerSide) : PrivateKeyPassphraseHandler(onServerSide)
{
}

MyEmptyPassphraseHandler::~MyEmptyPassphraseHandler() = default;

void MyEmptyPassphraseHandler::onPrivateKeyRequested(const void*, std::string& passphrase)
{
    // Private keys are taken as unencrypted: every request gets an empty passphrase.
    passphrase.clear();
}

MyRejectCertificateHandler::MyRejectCertificateHandler(bool onServerSide) : InvalidCertificateHandler(onServerSide)
{
}

MyRejectCertificateHandler::~MyRejectCertificateHandler() = default;

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert)
{
    const auto& certificate = errorCert.certificate();
    logTo(certificateChannel, LogLevel::Error, "Rejected server certificate: ", errorCert.errorMessage(),
          "; error: ", errorCert.errorNumber(), "; depth: ", errorCert.errorDepth(), "; issuer: ",
          certificate.issuerName(), "; subject: ", certificate.subjectName(), "; common name: ",
          certificate.commonName(), "; valid until: ", Poco::DateTimeFormatter::format(certificate.expiresOn(), dateFormat),
          "; valid from: ", Poco::DateTimeFormatter::format(certificate.validFrom(), dateFormat),
          "; now: ", Poco::DateTimeFormatter::format(Poco::Timestamp(), dateFormat));
    // Keeping the error makes the handshake fail; the log line above is the only record of why.
    errorCert.setIgnoreError(false);
}

SSLContextInitializer::SSLContextInitializer()
{
    using Poco::Net::SSLManager;
    try
    {
        auto& manager = SSLManager::instance();
        // A registered factory means an earlier instance already ran, so the set-up happens once
        // per process. The factory is registered before any context exists, so a set-up in which
        // every candidate failed is not retried either.
        if (manager.privateKeyFactoryMgr().getFactory(factoryName) != nullptr)
            return;
        logTo("init", LogLevel::Debug, "Setting up TLS");

        Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler = new MyEmptyPassphraseHandler(false);
        Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler = new MyRejectCertificateHandler(false);
        // This first call installs the handlers with no context; each candidate below supplies the
        // context later.
        manager.initializeClient(passphraseHandler, certificateHandler, nullptr);
        manager.privateKeyFactoryMgr().setFactory(factoryName,
                                                  new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());

        // The resources folder is never set in this program, so its candidate is the
        // system's temporary folder once more.
        std::vector<std::string> candidateFolders{std::string(), ::Norvale::Resources::instance().getResourcesFolder()};
        // The profile folder is the last candidate and is added only when the platform can resolve
        // it.
        if (auto profile = ::Norvale::Platform::knownFolderPath(::Norvale::Platform::KnownFolder::Profile))
            candidateFolders.push_back(*profile);

        for (const auto& folder : candidateFolders)
        {
            // Each attempt gets a new temporary file in that folder.
            Poco::TemporaryFile caFile(folder);
            try
            {
                writeCaFile(caFile.path());
            }
            catch (const std::exception& error)
            {
                logTo("init", LogLevel::Error, "Writing the CA file failed: ", error.what());
                removeQuietly(caFile);
                // A folder that cannot take the file is skipped in favour of the next one.
                continue;
            }
            catch (...)
            {
                logTo("init", LogLevel::Error, "Writing the CA file failed");
                removeQuietly(caFile);
                continue;
            }

            bool ready = false;
            std::string failure;
            try
            {
                Poco::Net::Context::Params params;
                params.privateKeyFile = "";
                params.certificateFile = "";
                params.caLocation = caFile.path();
                params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
                params.verificationDepth = 9;
                // loadDefaultCAs keeps OpenSSL's own trust store alongside the carried file given
                // as caLocation.
                params.loadDefaultCAs = true;
                params.cipherList = cipherList;
                Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params);
                // Passing the context replaces the context-less set-up from before; the attempt
                // counts only when this call returns.
                manager.initializeClient(passphraseHandler, certificateHandler, context);
                ready = true;
            }
            catch (const Poco::Exception& error)
            {
                // A Poco exception is reported by its class name, followed by its message when it
                // has one.
                failure = error.name();
                if (!error.message().empty())
                    failure += ": " + error.message();
            }
            catch (const std::exception& error)
            {
                failure = error.what();
            }
            catch (...)
            {
                failure = "unknown exception";
            }

            if (ready)
            {
                logTo("init", LogLevel::Info, "TLS client context ready with the CA file ", caFile.path());
                // The CA file is removed once the context is in place, so no file is left in the
                // chosen folder.
                removeQuietly(caFile);
                return;
            }
            // After a failure the loop moves to the next folder; once the last one fails, the
            // process has no client context with the carried certificates.
            logTo("init", LogLevel::Error, "Creating the TLS client context failed: ", failure);
            removeQuietly(caFile);
        }
    }
    catch (const std::exception& error)
    {
        // Catches failures outside the per-folder attempts, such as those from SSLManager or the
        // factory registration, so the constructor never throws.
        logTo("init", LogLevel::Error, "TLS set-up failed: ", error.what());
    }
}

SSLContextInitializer::~SSLContextInitializer() = default;
} // namespace Poco::Norvale
