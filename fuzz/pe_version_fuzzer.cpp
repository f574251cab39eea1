// Any file may be asked for its PE file version.
#include "FuzzInput.h"
#include "platform/PeVersion.h"

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = Fuzzing::writeFile("input.exe", Fuzzing::asText(data, size));
    (void)Platform::readPeFileVersion(path);
    return 0;
}
