// One command-line text split with the Windows rules, as the relaunch and the
// installer runs do with the joined arguments.
#include "FuzzInput.h"
#include "platform/CommandLine.h"

#include <cstdlib>

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = Fuzzing::asText(data, size);
    const auto pieces = Platform::splitWindowsCommandLine(text);
    // No piece can hold more bytes than the text had.
    for (const auto& piece : pieces)
        if (piece.size() > text.size())
            std::abort();
    (void)Platform::splitWindowsCommandLine(Platform::joinWithBlanks(pieces));
    return 0;
}
