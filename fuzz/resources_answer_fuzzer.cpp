// The resources server's JSON answer, applied product by product to a description
// as the engine does. Seeds name the product "fuzz-product".
#include "FuzzInput.h"
#include "ProductDescription.h"
#include "support/JsonReading.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

using namespace Norvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    boost::property_tree::ptree answer;
    try
    {
        std::istringstream in(Fuzzing::asText(data, size));
        // Input that readJsonBounded rejects with a ptree_error is dropped as uninteresting.
        readJsonBounded(in, answer);
    }
    catch (const boost::property_tree::ptree_error&)
    {
        return 0;
    }
    const auto resources = answer.get_child_optional("resources");
    if (!resources)
        return 0;
    // Each child of "resources" goes into a fresh description with a fixed key and type. Its
    // resources folder is the fuzzer's work folder, so nothing outside it is written.
    for (const auto& [name, product] : *resources)
    {
        UpdateManager::ProductDescription description;
        description.key = "fuzz-product";
        description.type = "soft";
        // The latest version that the answer produced is then packed, as version texts from the
        // server are.
        description.setResourcesFolder(Fuzzing::workFolder());
        (void)description.AddResourceServerInfo(product);
        (void)UpdateManager::PackVersion(description.latestVersion);
    }
    return 0;
}
