// The confirmation file next to a downloaded file: it survives across runs, so
// whatever was left on disk is read back.
#include "ConfirmationFile.h"
#include "FuzzInput.h"

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string file = Fuzzing::writeFile("setup.exe", "installer bytes");
    const std::string confirmation = Fuzzing::writeFile("setup.exe.confirm", Fuzzing::asText(data, size));
    (void)UpdateManager::ReadConfirmedExtension(file);
    (void)UpdateManager::VerifyConfirmation(file, confirmation);
    return 0;
}
