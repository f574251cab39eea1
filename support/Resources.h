#pragma once
// Where things are on this machine: the shared data folder, the running
// program's product name and the (never set) resources folder.

#include "support/CSingleton.h"

#include <string>

namespace Norvale
{
class Resources : public CSingleton<Resources>
{
public:
    // Resolves the shared data folder and the running program's path.
    Resources();
    // The same, with the module path given (tests, and programs that know it).
    explicit Resources(const std::string& modulePath);
    ~Resources() override = default;

    const std::string& programDataPath() const { return programData; }
    const std::string& productName() const { return product; }
    std::string getResourcesFolder() const;

private:
    std::string programData;
    std::string product;
    std::string resourcesFolder;
};

// The product name for a module path: its file name without extension, with the
// one product-line rename ("Tonal Deck 3" is shown as "Tonal Deck 4").
std::string productNameForModule(const std::string& modulePath);
} // namespace Norvale
