#pragma once
// URLs are logged as given, but a password in their user information must never
// reach a log line.

#include <string>

namespace Norvale::UpdateManager
{
// The URL with the password of its user information replaced by "***"
// ("https://user:secret@host/x" -> "https://user:***@host/x"); other URLs unchanged.
std::string MaskUrlPassword(const std::string& url);

// text (an error message that may quote the URL) with every occurrence of url's
// password replaced by "***".
std::string MaskPasswordIn(const std::string& text, const std::string& url);
} // namespace Norvale::UpdateManager
