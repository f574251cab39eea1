// Dotted version texts from the server and from version files.
#include "FuzzInput.h"
#include "ProductDescription.h"

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    (void)UpdateManager::PackVersion(Fuzzing::asText(data, size));
    return 0;
}
