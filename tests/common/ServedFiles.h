#pragma once
// A temporary folder of files for the local test server to serve, removed with the object.

#include "common/ScratchFolder.h"

#include <cstddef>
#include <string>

namespace Norvale::Testing
{
class ServedFiles
{
public:
    const std::string& Folder() const { return folder; }
    std::string PathOf(const std::string& name) const { return folder + "/" + name; }

    // Writes name with content; returns its path.
    std::string Add(const std::string& name, const std::string& content);

private:
    testkit::ScratchFolder scratch{"served"};
    std::string folder = scratch.path().string();
};

// size bytes that differ from place to place (so a misplaced range shows).
std::string PatternBytes(std::size_t size, unsigned seed = 1);
} // namespace Norvale::Testing
