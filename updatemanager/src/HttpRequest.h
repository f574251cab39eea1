#pragma once
// The one HTTP(S) client of the updater: one GET at a time, the session kept open
// for the next request to the same server, the body read in 8192-byte pieces.

#include <array>
#include <atomic>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

namespace Poco::Net
{
class HTTPClientSession;
}

namespace Norvale::UpdateManager
{
class SessionBodyReader;

enum class HttpRequestStatus : std::uint32_t
{
    None = 0,             // no outcome yet
    Complete = 1,         // the body was read to its end
    BadResponse = 3,      // status not accepted, unreadable Content-Range, or a failed stream without a known shortfall
    Interrupted = 4,      // the body ended before its announced length
    ConnectionFailed = 5, // the request was not sent or no answer came back
};

class HttpRequest
{
public:
    static constexpr std::size_t chunkSize = 8192;

    HttpRequest();
    virtual ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Sends a GET and reads the status line and headers. Never throws: every failure,
    // an unparsable URL included, ends in `ok` false and a status.
    void Send(const std::string& url, const std::map<std::string, std::string>& headers);

    // True while body bytes may be read; when it returns false, `status` is set.
    bool HasMoreData();

    // Reads up to 8192 body bytes and writes them to out; returns the count.
    std::size_t ReadChunk(std::ostream& out);

    // Outcome of the latest Send, read by the caller. Only `resumeOffset` is written
    // by the caller (before Send). The atomic ones may be read from another thread
    // while a transfer runs.
    bool ok = false;
    HttpRequestStatus status = HttpRequestStatus::None;
    std::atomic<std::int64_t> contentLength{0}; // -1: the answer announced none
    std::string extension;                      // with its dot, e.g. ".exe"; may be empty
    std::int64_t bytesRead = 0;                 // body bytes of the current answer
    std::atomic<double> progress{0.0};          // bytesWritten / (resumeOffset + contentLength)
    std::atomic<std::int64_t> bytesWritten{0};  // position of the consumer's stream after the last write
    std::atomic<std::int64_t> resumeOffset{0};  // 1 or more: ask for the body from this offset on
    int responseCode = 0;                       // HTTP status of the latest answer; 0 when none came

private:
    bool SessionMatches(bool secure, const std::string& host, std::uint16_t port) const;
    void CloseSocket();
    void FailConnection(const std::string& url, const std::string& reason);
    bool BodyOpen() const { return responseStream != nullptr; }
    void DropBody();
    std::streamsize FillFromStream();
    std::streamsize FillFromSession();

    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    SessionBodyReader* sessionReader = nullptr; // the same object as session
    bool sessionSecure = false;
    std::istream* responseStream = nullptr;
    // A body of known length is read from the session itself (see HttpSessions.h);
    // these stand for the stream's state then.
    bool directBody = false;
    std::int64_t directRemaining = 0;
    bool directEnd = false;
    bool directFailed = false;
    bool closeAfterBody = false; // the connection holds unread bytes once the body is taken
    std::array<char, chunkSize> readBuffer{};
};
} // namespace Norvale::UpdateManager
