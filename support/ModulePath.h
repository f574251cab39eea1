#pragma once
// Where the running program lives.

#include <string>

namespace Norvale
{
// Full path of the running program; "" when the system cannot tell.
std::string GetDyLibFullPath();
} // namespace Norvale
