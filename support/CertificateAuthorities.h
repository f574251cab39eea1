#pragma once
// The CA certificates the program carries (PEM texts, one per certificate), compiled
// in from the build machine's CA bundle. They are trusted besides OpenSSL's defaults.

#include <string>
#include <vector>

namespace Poco::Norvale
{
// Built on first use and kept for the life of the process.
const std::vector<std::string>& certificateAuthorityTexts();
} // namespace Poco::Norvale
