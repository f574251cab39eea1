// What a download server sends back: status line, headers (Content-Length,
// Content-Range, Content-Disposition, ...) and body, through the public HTTP client
// against a listener of this process on 127.0.0.1. The input is
//   <first byte: resume offset selector><URL path up to the first "\n"><raw answer>
// so URL-to-extension handling is fuzzed too; the host stays 127.0.0.1 and the client
// follows no redirects.
#include "FuzzInput.h"
#include "HttpRequest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <thread>

using namespace Norvale;

namespace
{
int listener = -1;
int port = 0;

void openListener()
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 8) != 0)
        std::abort();
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
}

// Serves the raw answer to every connection until told to stop: reads the request
// head, writes the answer, closes.
void serve(const std::string& answer, const std::atomic<bool>& done)
{
    while (!done)
    {
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 2) <= 0)
            continue;
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        timeval limit{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536)
        {
            const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_RDWR);
        ::close(connection);
    }
}

struct NullBuffer : std::streambuf
{
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    openListener();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // Offsets a partial file on disk can give (its size less 32 KiB).
    static const std::int64_t offsets[] = {0, 1, 100, 32768, 1 << 20, std::int64_t{1} << 40, 7, 8192};
    const std::int64_t resumeOffset = offsets[data[0] % 8];
    const std::string rest = Fuzzing::asText(data + 1, size - 1);
    const auto lineEnd = rest.find('\n');
    const std::string path = lineEnd == std::string::npos ? rest : rest.substr(0, lineEnd);
    const std::string answer = lineEnd == std::string::npos ? std::string() : rest.substr(lineEnd + 1);

    std::atomic<bool> done{false};
    std::thread server(serve, std::cref(answer), std::cref(done));
    {
        UpdateManager::HttpRequest request;
        request.resumeOffset = resumeOffset;
        request.Send("http://127.0.0.1:" + std::to_string(port) + "/" + path, {{"Accept", "*/*"}});
        NullBuffer sink;
        std::ostream out(&sink);
        // The answer is finite and the server closes, so reading ends; the bound only guards the fuzzer.
        for (int pieces = 0; request.ok && request.HasMoreData() && pieces < 10000; ++pieces)
            request.ReadChunk(out);
        (void)request.extension;
    }
    done = true;
    server.join();
    return 0;
}
