// The updater's entry: the toolkit's application entry (application object,
// message loop, shutdown), then, once the toolkit has shut down, the relaunch
// of the product.

#include "app/JUCEUpdaterApplication.h"

#include "app/Relaunch.h"

#include "platform/CommandLine.h"

#include <csignal>

namespace
{
juce::JUCEApplicationBase* createUpdaterApplication()
{
    return new Norvale::Updater::JUCEUpdaterApplication();
}
} // namespace

int main(int argc, char* argv[])
{
    Norvale::Platform::setProcessArguments(argc, argv);
    // A server that resets a TLS connection must fail that request, not end the
    // updater: OpenSSL writes to the socket without MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    juce::JUCEApplicationBase::createInstance = &createUpdaterApplication;
    // The toolkit's own return value is not used: the relaunch decides the exit code.
    juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));
    return Norvale::Updater::relaunchAfterShutdown();
}
