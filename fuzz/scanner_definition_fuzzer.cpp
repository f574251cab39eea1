// The scanner definition file. Only reading it: the version finders it sets up
// would look at whatever paths the input names.
#include "FuzzInput.h"
#include "scanner/Scanner.h"
#include "support/CException.h"

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = Fuzzing::writeFile("definition.json", Fuzzing::asText(data, size));
    UpdateManager::Scanner scanner("windows");
    try
    {
        scanner.Load(path);
    }
    catch (const CException&)
    {
        // A product naming an unknown macro is refused this way on purpose.
        return 0;
    }
    for (const auto& product : scanner.Products())
    {
        (void)scanner.Defines(UpdateManager::ProductKey{product.key, product.type});
        (void)UpdateManager::Scanner::ExpandProductMacros("<name> <sku> <product_id> <type> <property>", product);
    }
    return 0;
}
