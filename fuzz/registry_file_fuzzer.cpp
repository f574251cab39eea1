// Registry export files (registry editor or Wine format, any encoding). The first
// byte picks the root a Wine file without its own root line is read below.
#include "FuzzInput.h"
#include "RegistryFileParser.h"

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::optional<Platform::RegistryRoot> wineRoot;
    switch (data[0] % 3)
    {
    case 1: wineRoot = Platform::RegistryRoot::LocalMachine; break;
    case 2: wineRoot = Platform::RegistryRoot::CurrentUser; break;
    default: break;
    }
    const std::string text = Platform::decodeRegistryFileBytes(Fuzzing::asText(data + 1, size - 1));
    Platform::RegistrySnapshot snapshot;
    Platform::parseRegistryFile(text, wineRoot, snapshot);
    return 0;
}
