#pragma once
// Stateless file helpers shared by the downloader, the confirmation files and the installer.

#include <cstdint>
#include <string>

namespace Norvale::UpdateManager
{
// MD5 of the whole file as 32 lowercase hex digits; empty when the file is absent or unreadable.
std::string ComputeFileMd5(const std::string& path);

// The file's size; 0 when it does not exist, is a folder or cannot be measured.
std::int64_t FileSizeOrZero(const std::string& path);
} // namespace Norvale::UpdateManager
