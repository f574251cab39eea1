/*
 * Implements the downloader's stream buffer. Bytes collect in one 1 MiB block, and Flush writes
 * the block with fwrite and, when a digest is kept, moves it into PipelinedMd5. position holds the
 * file offset of the block's first byte, so tellp needs no system call. Open must come first.
 * Truncate and seeks flush before moving, and any move off the unbroken run from offset 0 drops
 * the digest. Close flushes, finishes the digest and records its length.
 */
#include "FileWriteBuffer.h"

#include "PipelinedMd5.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cstring>

namespace Norvale::UpdateManager
{
FileWriteBuffer::FileWriteBuffer() : buffer(std::make_unique<char[]>(bufferSize)) {}

FileWriteBuffer::~FileWriteBuffer()
{
    Close();
}

bool FileWriteBuffer::Open(const std::string& filePath, std::int64_t offset, bool digest)
{
    // Closing any earlier file first finishes or drops its digest before the fields are reset for
    // the new one.
    Close();
    path = filePath;
    failed = false;
    used = 0;
    digestHex.clear();
    digestedSize = 0;
    // "r+b" needs an existing file: a missing one fails here and is not created.
    file = std::fopen(path.c_str(), "r+b");
    if (!file)
        return false;
    // Our own buffer collects the pieces; a second one inside stdio would only copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    digestWanted = digest;
    // Hashing starts only at offset 0. A resume at, say, 65536 leaves md5 null, so DigestHex stays
    // empty and the caller must read the file back.
    if (digest && offset == 0)
        StartDigest();
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
    {
        // The digest is dropped before Close so that Close does not finish a digest for a file
        // that was never positioned.
        DropDigest();
        Close();
        return false;
    }
    position = offset;
    return true;
}

bool FileWriteBuffer::Truncate(std::int64_t size)
{
    // Buffered bytes must reach the file before the cut; otherwise they would be written after it
    // at their old offsets.
    if (!file || !Flush())
        return false;
    boost::system::error_code error;
    boost::filesystem::resize_file(path, static_cast<std::uintmax_t>(size), error);
    if (error || std::fseek(file, static_cast<long>(size), SEEK_SET) != 0)
    {
        failed = true;
        return false;
    }
    position = size;
    // After a cut to nothing the file is written from its start again.
    if (digestWanted && size == 0)
        StartDigest();
    else
        DropDigest();
    return true;
}

bool FileWriteBuffer::Close()
{
    // A second Close reports the earlier result, because failed is kept until the next Open.
    if (!file)
        return !failed;
    Flush();
    if (std::fclose(file) != 0)
        failed = true;
    file = nullptr;
    // After the final Flush, position equals the bytes written from offset 0. For example, three
    // full blocks plus 100 bytes give 3145828.
    if (md5 && !failed)
    {
        digestHex = md5->Finish();
        digestedSize = position;
    }
    md5.reset();
    return !failed;
}

bool FileWriteBuffer::Flush()
{
    if (used == 0)
        return !failed;
    // A short fwrite sets failed. used is still cleared and position still advanced, so later
    // writes are refused by xsputn.
    if (!file || std::fwrite(buffer.get(), 1, used, file) != used)
        failed = true;
    if (failed)
        DropDigest();
    else if (md5)
        buffer = md5->Hash(std::move(buffer), used); // hashed while the next block fills
    position += static_cast<std::int64_t>(used);
    used = 0;
    return !failed;
}

void FileWriteBuffer::StartDigest()
{
    md5.reset(); // the blocks of an earlier run must not count
    md5 = std::make_unique<PipelinedMd5>(bufferSize);
}

void FileWriteBuffer::DropDigest()
{
    md5.reset();
}

std::streamsize FileWriteBuffer::xsputn(const char* data, std::streamsize count)
{
    // Returning 0 after a failure makes the owning ostream set badbit.
    if (!file || failed)
        return 0;
    std::streamsize written = 0;
    while (written < count)
    {
        // A block is written only once it is full and more bytes arrive. With 8192-byte pieces,
        // the 129th piece triggers the write of the first 128.
        if (used == bufferSize && !Flush())
            return written;
        const std::size_t room = bufferSize - used;
        // A piece may span the block boundary; its remainder goes into the next block on the
        // following turn.
        const std::size_t piece = std::min<std::size_t>(room, static_cast<std::size_t>(count - written));
        std::memcpy(buffer.get() + used, data + written, piece);
        used += piece;
        written += static_cast<std::streamsize>(piece);
    }
    return written;
}

FileWriteBuffer::int_type FileWriteBuffer::overflow(int_type ch)
{
    // No put area is ever set, so every single-character put reaches here and goes through xsputn.
    // An eof argument only asks for a flush.
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return Flush() ? traits_type::not_eof(ch) : traits_type::eof();
    const char byte = traits_type::to_char_type(ch);
    return xsputn(&byte, 1) == 1 ? ch : traits_type::eof();
}

int FileWriteBuffer::sync()
{
    return Flush() ? 0 : -1;
}

FileWriteBuffer::pos_type FileWriteBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode which)
{
    if (!file || !(which & std::ios_base::out))
        return pos_type(off_type(-1));
    // The current position includes bytes still waiting in the block.
    const std::int64_t current = position + static_cast<std::int64_t>(used);
    if (direction == std::ios_base::cur && offset == 0)
        return pos_type(off_type(current)); // tellp: no file-system call
    std::int64_t target = offset;
    if (direction == std::ios_base::cur)
        target = current + offset;
    else if (direction == std::ios_base::end)
        return pos_type(off_type(-1));
    return seekpos(pos_type(off_type(target)), which);
}

FileWriteBuffer::pos_type FileWriteBuffer::seekpos(pos_type target, std::ios_base::openmode which)
{
    // The flush runs first so that buffered bytes land at their own offsets before the file
    // position moves.
    if (!file || !(which & std::ios_base::out) || !Flush())
        return pos_type(off_type(-1));
    if (std::fseek(file, static_cast<long>(off_type(target)), SEEK_SET) != 0)
    {
        DropDigest();
        return pos_type(off_type(-1));
    }
    // Bytes written elsewhere than right after the last ones break the digest's run.
    if (static_cast<std::int64_t>(off_type(target)) != position)
        DropDigest();
    position = static_cast<std::int64_t>(off_type(target));
    return target;
}
} // namespace Norvale::UpdateManager
