#pragma once
// One file for the background downloader to fetch, and the downloader's status codes.

#include <cstdint>
#include <string>

namespace Norvale::UpdateManager
{
enum class DownloadStatus : std::uint32_t
{
    Idle = 0,
    Downloading = 1,
    Interrupted = 2,
    Paused = 3,
    Done = 4,
    Failed = 5,
};

struct DownloadItem
{
    std::string url;
    std::string destination;  // UTF-8 path; its folder exists
    std::string checksum;     // expected MD5, 32 lowercase hex digits; empty: no check
    std::int64_t expectedSize = 0; // below 1: no size given
    std::int64_t present = 0;      // bytes the caller believes are already on disk
    std::string hash;         // component identity; empty for a product's own installer
};
} // namespace Norvale::UpdateManager
