// The updater's own argument list: NUL-separated arguments.
#include "FuzzInput.h"
#include "app/CommandLine.h"

#include <cstdlib>

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto arguments = Fuzzing::splitAtNul(Fuzzing::asText(data, size));
    const auto parsed = Updater::parseArguments(arguments);
    // An accepted command line always names a product.
    if (parsed && parsed->options.productSku.empty())
        std::abort();
    for (const auto& argument : arguments)
        (void)Updater::quoteRelaunchArgument(argument);
    return 0;
}
