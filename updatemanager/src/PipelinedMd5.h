#pragma once
// An MD5 taken on a thread of its own, one block at a time, so hashing a download
// overlaps with receiving and writing it instead of following it.

#include <Poco/Crypto/DigestEngine.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Norvale::UpdateManager
{
class PipelinedMd5
{
public:
    explicit PipelinedMd5(std::size_t blockSize);
    // Waits for the block in work, then ends the thread.
    ~PipelinedMd5();
    PipelinedMd5(const PipelinedMd5&) = delete;
    PipelinedMd5& operator=(const PipelinedMd5&) = delete;

    // Hands over the first size bytes of a block of blockSize bytes, in file order.
    // Gives back a block to fill next: the one handed over before, once it is hashed.
    std::unique_ptr<char[]> Hash(std::unique_ptr<char[]> block, std::size_t size);
    // Waits until every block handed over is hashed; the MD5 as 32 lowercase hex digits.
    std::string Finish();

private:
    void Run();

    const std::size_t blockSize;
    Poco::Crypto::DigestEngine md5; // used by the thread alone until Finish
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<char[]> pending; // handed over, not yet hashed
    std::size_t pendingSize = 0;
    std::unique_ptr<char[]> hashed; // ready to be filled again
    bool stopping = false;
    std::thread worker; // last: starts once everything it uses exists
};
} // namespace Norvale::UpdateManager
