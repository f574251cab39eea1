// The updater's entry in a build without the window: it reads the command line and
// ends as a run whose update did not succeed ends, starting the product again
// with "--disable-auto-update".

#include "app/CommandLine.h"
#include "app/Relaunch.h"

#include "platform/CommandLine.h"

int main(int argc, char* argv[])
{
    using namespace Norvale::Updater;
    Norvale::Platform::setProcessArguments(argc, argv);
    parseCommandLine();
    recordWindowResult(true, false);
    return relaunchAfterShutdown();
}
