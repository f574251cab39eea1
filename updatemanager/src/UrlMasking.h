#pragma once
// URLs are logged as given, but a password in their user information must never
// reach a log line.

#include <string>

namespace Norvale::UpdateManager
{
// The URL with the password of its user information replaced by "***"
// ("https://user:secret@host/x" -> "https://user:***@host/x"); other URLs unchanged.
std::string MaskUrlPassword(const std::string& url);
} // namespace Norvale::UpdateManager
