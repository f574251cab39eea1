#pragma once
// An output stream buffer over a file for the downloader: it collects the 8192-byte
// pieces in a large buffer, so the disk sees few large writes, and it answers the
// stream's position (tellp) from its own count instead of asking the file system.
// On request it keeps the MD5 of a file written from its start, so a finished
// download need not be read back to be checked.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <streambuf>
#include <string>

namespace Norvale::UpdateManager
{
class PipelinedMd5;

class FileWriteBuffer : public std::streambuf
{
public:
    static constexpr std::size_t bufferSize = 1 << 20;

    FileWriteBuffer();
    ~FileWriteBuffer() override;
    FileWriteBuffer(const FileWriteBuffer&) = delete;
    FileWriteBuffer& operator=(const FileWriteBuffer&) = delete;

    // Opens an existing file for writing without truncating it, positioned at offset.
    // With digest, a file written from offset 0 (or from a cut to nothing) is hashed
    // on its way to the disk.
    bool Open(const std::string& path, std::int64_t offset, bool digest = false);
    // Cuts the file to size and continues writing there.
    bool Truncate(std::int64_t size);
    // Writes what is buffered and closes; false when any write failed.
    bool Close();
    bool IsOpen() const { return file != nullptr; }

    // After Close: the MD5 (32 lowercase hex digits) of the bytes from the file's start
    // to the last one written, and their count. Empty when no digest was asked for,
    // writing began past the start, or a seek or a failed write broke the run of bytes.
    std::string DigestHex() const { return digestHex; }
    std::int64_t DigestedSize() const { return digestedSize; }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int_type overflow(int_type ch) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    bool Flush();
    void StartDigest();
    void DropDigest();

    bool digestWanted = false;
    std::unique_ptr<PipelinedMd5> md5; // null: no digest kept
    std::string digestHex;
    std::int64_t digestedSize = 0;

    std::string path;
    std::FILE* file = nullptr;
    std::unique_ptr<char[]> buffer;
    std::size_t used = 0;
    std::int64_t position = 0; // file offset of the first buffered byte
    bool failed = false;
};
} // namespace Norvale::UpdateManager
