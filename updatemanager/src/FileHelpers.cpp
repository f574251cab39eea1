/*
 * Hashes and measures files, turning every failure into an empty string or zero instead of an
 * exception. ComputeFileMd5 streams the file through Poco's crypto digest in one-megabyte reads.
 * Both functions accept only a regular file.
 */
#include "FileHelpers.h"

#include <Poco/Crypto/DigestEngine.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>

namespace Norvale::UpdateManager
{
namespace
{
// Large reads keep the hash bound by the digest itself rather than by read calls.
constexpr std::streamsize md5ReadSize = 1 << 20;
} // namespace

std::string ComputeFileMd5(const std::string& path)
{
    try
    {
        boost::system::error_code error;
        // The error_code overloads make a failed status query a result, not an exception. A folder
        // or a missing path gives empty.
        if (!boost::filesystem::is_regular_file(path, error) || error)
            return {};

        std::ifstream file(path, std::ios::in | std::ios::binary);
        if (!file)
            return {};

        // The OpenSSL-backed engine: several times faster than the portable MD5Engine.
        Poco::Crypto::DigestEngine md5("MD5");
        auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(md5ReadSize));
        // The last short read still hashes its gcount bytes. For example, a 2.5 MB file takes two
        // full reads and one of 0.5 MB that sets eof.
        while (file)
        {
            file.read(buffer.get(), md5ReadSize);
            const std::streamsize count = file.gcount();
            if (count > 0)
                md5.update(buffer.get(), static_cast<unsigned>(count));
        }
        // Only badbit means failure; the eof and failbit left by the final short read are
        // expected.
        if (file.bad())
            return {};
        return Poco::DigestEngine::digestToHex(md5.digest());
    }
    catch (const std::exception&)
    {
        // Poco's exceptions derive from std::exception, so a digest failure also yields empty.
        return {};
    }
}

std::int64_t FileSizeOrZero(const std::string& path)
{
    boost::system::error_code error;
    if (!boost::filesystem::is_regular_file(path, error) || error)
        return 0;
    // The file can vanish after the check; that error also gives 0.
    const auto size = boost::filesystem::file_size(path, error);
    if (error)
        return 0;
    return static_cast<std::int64_t>(size);
}
} // namespace Norvale::UpdateManager
