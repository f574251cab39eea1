/*
 * Issues HTTP and HTTPS GET requests over a POCO client session that stays open and is reused
 * while the scheme, host and port stay the same, and lets the caller read the body in pieces. Send
 * resets the outcome fields, builds or reuses the session, and sends the request with optional
 * basic credentials, the caller's headers and a Range for a resume. It then reads the status and
 * headers and settles contentLength, ok, status and extension. The caller next loops HasMoreData
 * and ReadChunk: a non-chunked body with a Content-Length is read straight from the session
 * through SessionBodyReader, and any other body is read through the response istream. HasMoreData
 * sets the final status once the body ends or its read fails.
 */
#include "HttpRequest.h"

#include "HttpSessions.h"

#include "UrlMasking.h"
#include "support/CLog.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NumberParser.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <limits>
#include <sstream>
#include <vector>

namespace Norvale::UpdateManager
{
namespace
{
// Applied only to a newly created session; Timespan takes seconds then microseconds, so 30 s to
// connect and 60 s for each send or receive.
const Poco::Timespan connectionTimeout(30, 0);
const Poco::Timespan sendTimeout(60, 0);
const Poco::Timespan receiveTimeout(60, 0);

// Only these codes make ok true, 206 being the answer to a Range request; any other code, 416
// included, leaves ok false unless Send's Content-Range check sets it.
bool IsAccepted(int code)
{
    return code == 200 || code == 201 || code == 202 || code == 206 || code == 302;
}

// Extension of the last path segment, "\" and "/" both separating components.
std::string ExtensionFromPath(const Poco::URI& uri)
{
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    if (segments.empty())
        return {};
    const std::string& last = segments.back();
    const auto separator = last.find_last_of("\\/");
    const std::string name = separator == std::string::npos ? last : last.substr(separator + 1);
    // rfind keeps only the last suffix: "setup.tar.gz" gives ".gz", and "README" gives an empty
    // string.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name == "." || name == "..")
        return {};
    return name.substr(dot);
}

// "attachment; filename=\"setup_1.2.exe\"" -> ".exe"; empty when no usable name.
std::string ExtensionFromDisposition(const std::string& value)
{
    std::vector<std::string> parts;
    // Splitting on both ';' and ' ' with compression turns "attachment; filename=a.exe" into
    // "attachment" and "filename=a.exe".
    boost::algorithm::split(parts, value, boost::algorithm::is_any_of("; "), boost::algorithm::token_compress_on);
    for (const auto& part : parts)
    {
        if (!boost::algorithm::starts_with(part, "filename="))
            continue;
        // 9 is the length of "filename="; trim_copy_if removes quotes from both ends only.
        const std::string name = boost::algorithm::trim_copy_if(part.substr(9), boost::algorithm::is_any_of("\""));
        const auto dot = name.rfind('.');
        // The first filename= part decides, even when its name has no dot.
        return dot == std::string::npos ? std::string() : name.substr(dot);
    }
    return {};
}

// Rebuilds the status line and headers in wire form for the debug log and for the message of a
// failed request.
std::string HeaderText(const Poco::Net::HTTPResponse& response)
{
    std::ostringstream text;
    text << response.getVersion() << " " << static_cast<int>(response.getStatus()) << " " << response.getReason()
         << "\r\n";
    for (const auto& [name, value] : response)
        text << name << ": " << value << "\r\n";
    text << "\r\n";
    return text.str();
}

// Used to keep caller-supplied header names and values from carrying CR or LF into the request.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}
} // namespace

HttpRequest::HttpRequest() = default;

HttpRequest::~HttpRequest() = default;

bool HttpRequest::SessionMatches(bool secure, const std::string& host, std::uint16_t port) const
{
    // Any difference in scheme, host or port makes Send replace the session, so the kept-alive
    // connection is lost.
    return session && sessionSecure == secure && session->getHost() == host && session->getPort() == port;
}

void HttpRequest::CloseSocket()
{
    if (!session)
        return;
    try
    {
        // abort closes the socket without draining the answer; the session object stays for the
        // next Send.
        session->abort();
    }
    catch (...)
    {
        // Closing a socket the peer already dropped has nothing left to report.
    }
}

void HttpRequest::FailConnection(const std::string& url, const std::string& reason)
{
    // The reason text is masked too, because an exception message can repeat the URL with its
    // password.
    logTo("web", LogLevel::Error, "Error connecting to ", MaskUrlPassword(url), ": ", MaskPasswordIn(reason, url));
    ok = false;
    DropBody();
    CloseSocket();
    status = HttpRequestStatus::ConnectionFailed;
}

void HttpRequest::DropBody()
{
    // responseStream points into the session, so it must be cleared whenever the connection is
    // closed or replaced; BodyOpen tests only this pointer.
    responseStream = nullptr;
    directBody = false;
    directRemaining = 0;
    directEnd = false;
    directFailed = false;
}

void HttpRequest::Send(const std::string& url, const std::map<std::string, std::string>& headers)
{
    // bytesWritten and resumeOffset are left as they are, because progress is measured from the
    // data already on disk.
    status = HttpRequestStatus::None;
    progress = 0.0;
    bytesRead = 0;
    ok = false;
    responseCode = 0;
    // A body left unread (a paused download) still occupies the connection.
    if (BodyOpen())
        CloseSocket();
    DropBody();
    closeAfterBody = false;

    const bool secure = boost::algorithm::istarts_with(url, "https://");
    std::string fullUrl = url;
    if (!secure && !boost::algorithm::istarts_with(url, "http://"))
        fullUrl = "http://" + url;

    // An unparsable URL is one more failed request for the callers, never an exception.
    Poco::URI uri;
    try
    {
        uri = Poco::URI(fullUrl);
    }
    catch (const Poco::Exception& error)
    {
        FailConnection(url, error.displayText());
        return;
    }

    // A filename from Content-Disposition may replace this later in Send.
    extension = ExtensionFromPath(uri);

    std::string target;
    try
    {
        const std::string& host = uri.getHost();
        const std::uint16_t port = uri.getPort();
        if (!SessionMatches(secure, host, port))
        {
            // sessionReader is cleared before the reset so that it never points at a destroyed
            // session.
            sessionReader = nullptr;
            session.reset();
            if (secure)
            {
                // created keeps the full ReadableSession type so that its SessionBodyReader side
                // can be taken before the upcast; both pointers then refer to the one object that
                // session owns.
                auto created = std::make_unique<SecureSession>(host, port);
                sessionReader = created.get();
                session = std::move(created);
            }
            else
            {
                auto created = std::make_unique<PlainSession>(host, port);
                sessionReader = created.get();
                session = std::move(created);
            }
            sessionSecure = secure;
            // A reused session keeps the timeouts and keep-alive it was given when it was created.
            session->setTimeout(connectionTimeout, sendTimeout, receiveTimeout);
            session->setKeepAlive(true);
        }

        std::string pathAndQuery = uri.getPathAndQuery();
        if (pathAndQuery.empty())
            pathAndQuery = "/";
        // encode appends to target, escaping ';' and ',' on top of the characters it always
        // escapes.
        Poco::URI::encode(pathAndQuery, ";,", target);
        logTo("web", LogLevel::Info, "Request URI: ", target);

        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);

        const std::string& userInfo = uri.getUserInfo();
        if (!userInfo.empty())
        {
            // "bob:pw" gives user "bob" and password "pw"; "bob" alone gives an empty password,
            // since substr up to npos takes the whole text.
            const auto colon = userInfo.find(':');
            const std::string user = userInfo.substr(0, colon);
            const std::string password = colon == std::string::npos ? std::string() : userInfo.substr(colon + 1);
            logTo("web", LogLevel::Debug, "Authenticate with ", user);
            Poco::Net::HTTPBasicCredentials(user, password).authenticate(request);
        }

        for (const auto& [name, value] : headers)
        {
            // A line break would let the value start a header or a request of its own.
            if (HasLineBreak(name) || HasLineBreak(value))
            {
                logTo("web", LogLevel::Warning, "Header not sent (line break in its name or value): ", name);
                continue;
            }
            // set replaces an existing value, so a caller header can override the Authorization
            // set above, while the Range below overrides a caller's Range.
            request.set(name, value);
        }

        const std::int64_t offset = resumeOffset;
        // A resumeOffset of 1500 sends "Range: bytes=1500-"; zero or less asks for the whole body.
        if (offset >= 1)
            request.set("Range", "bytes=" + std::to_string(offset) + "-");

        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session->receiveResponse(response);
        if (body.fail() || body.bad())
        {
            ok = false;
            CloseSocket();
            status = HttpRequestStatus::ConnectionFailed;
            logTo("web", LogLevel::Error, "Connection failed.");
            return;
        }
        // Valid only until the session is closed, replaced or reused by the next request.
        responseStream = &body;
        const auto code = static_cast<int>(response.getStatus());
        // Direct reading needs a known length, no chunking and a status that carries a body (204,
        // 304 and 1xx do not); Content-Length 0 marks the end at once.
        if (!response.getChunkedTransferEncoding() && response.hasContentLength() && code >= 200 &&
            code != Poco::Net::HTTPResponse::HTTP_NO_CONTENT && code != Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED)
        {
            directBody = true;
            directRemaining = response.getContentLength64();
            directEnd = directRemaining <= 0;
        }

        if (CLog::instance().isEnabled("web", LogLevel::Debug))
            logTo("web", LogLevel::Debug, "Response Header: ", HeaderText(response));

        // A copy: get() hands back a reference to its default argument when the header is absent.
        const std::string lengthText = response.get(Poco::Net::HTTPMessage::CONTENT_LENGTH, std::string());
        // Text such as "12ab" makes parse64 throw SyntaxException, which ends in FailConnection
        // like any other failure.
        const std::int64_t announced = lengthText.empty() ? -1 : Poco::NumberParser::parse64(lengthText);
        // A negative length, or one that the resume offset would push past the counters'
        // range, is as malformed as one with letters in it.
        if (announced < -1 || (announced > 0 && announced > std::numeric_limits<std::int64_t>::max() - resumeOffset))
            throw Poco::SyntaxException("Content-Length", lengthText);
        // Length of this answer's body only; with a resume, the resource's size is resumeOffset
        // plus this.
        contentLength = announced;
        if (contentLength == -1)
            logTo("web", LogLevel::Warning, "ContentLength not found in response of request ", target);

        responseCode = code;
        ok = IsAccepted(code);

        if (code == Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE)
        {
            const std::string& contentRange = response.get("Content-Range");
            const auto slash = contentRange.rfind('/');
            if (slash != std::string::npos)
            {
                Poco::UInt64 total = 0;
                if (Poco::NumberParser::tryParseUnsigned64(contentRange.substr(slash + 1), total) &&
                    total <= static_cast<Poco::UInt64>(std::numeric_limits<std::int64_t>::max()))
                {
                    contentLength = static_cast<std::int64_t>(total) - resumeOffset;
                    ok = contentLength == 0;
                    // The 416 answer's own body is not the resource: it stays unread,
                    // so this connection cannot carry another request.
                    closeAfterBody = ok;
                }
                else
                {
                    logTo("web", LogLevel::Error, "Bad response header: Content-Range: ", contentRange);
                    status = HttpRequestStatus::BadResponse;
                }
            }
        }

        if (!ok)
        {
            std::ostringstream text;
            text << HeaderText(response);
            // A refused answer's body is read into the log text, which also drives bytesRead up to
            // its length.
            while (HasMoreData())
                ReadChunk(text);
            status = HttpRequestStatus::BadResponse;
            logTo("web", LogLevel::Error, "Request ", target, " failed,\n  response:\n", text.str());
        }

        if (response.has("Content-Disposition"))
        {
            // A filename given by the server wins over the URL's path, but only when it yields an
            // extension.
            const std::string fromDisposition = ExtensionFromDisposition(response.get("Content-Disposition"));
            if (!fromDisposition.empty())
                extension = fromDisposition;
        }

        const std::int64_t length = contentLength;
        const std::int64_t whole = resumeOffset + length;
        // With 1000 bytes already written, resumeOffset 1000 and a length of 3000, progress starts
        // at 0.25; requiring whole > 0 avoids dividing by zero.
        if (length != -1 && whole > 0)
            progress = static_cast<double>(bytesWritten) / static_cast<double>(whole);
    }
    catch (const Poco::Exception& error)
    {
        // Connection errors, timeouts, TLS errors and the malformed Content-Length above all land
        // here.
        FailConnection(url, error.displayText());
    }
    catch (const std::exception& error)
    {
        FailConnection(url, error.what());
    }
}

bool HttpRequest::HasMoreData()
{
    if (!BodyOpen())
        return false;

    const std::int64_t length = contentLength;
    // Compares the bytes taken from this answer against its own length, so the resumed part does
    // not count.
    const bool lengthReached = length != -1 && bytesRead >= length;
    // A direct body has no stream state of its own, so directEnd stands for eof().
    const bool atEnd = directBody ? directEnd : responseStream->eof();
    if (lengthReached || atEnd)
    {
        DropBody();
        // With a length of 3000, reaching 3000 bytes is Complete; a stream that ends at 2000 is
        // Interrupted.
        if (lengthReached || length == -1)
        {
            // A body without a length ends with its stream; one with a length when it is all there.
            status = HttpRequestStatus::Complete;
            // Set only by the 416 case, whose unread body still sits on the connection.
            if (closeAfterBody)
                CloseSocket();
        }
        else
        {
            // The connection ended before the announced length: the partial body is kept
            // for a resume, never taken for a whole one.
            CloseSocket();
            status = HttpRequestStatus::Interrupted;
        }
        return false;
    }

    // A direct body keeps going until a read throws; a stream body keeps going while no error flag
    // is set.
    if (directBody ? !directFailed : responseStream->good())
        return true;

    DropBody();
    CloseSocket();
    // With resumeOffset 0, a length of 3000 and 1200 bytes written, the result is Interrupted and
    // can be resumed; an unknown length, or a total already written, becomes BadResponse.
    status = (length == -1 || bytesWritten >= resumeOffset + length) ? HttpRequestStatus::BadResponse
                                                                      : HttpRequestStatus::Interrupted;
    return false;
}

std::size_t HttpRequest::ReadChunk(std::ostream& out)
{
    if (!BodyOpen())
        return 0;
    // Both fill methods block until the buffer is full, the body or connection ends, or a read
    // fails.
    const std::streamsize count = directBody ? FillFromSession() : FillFromStream();
    if (count > 0)
    {
        try
        {
            out.write(readBuffer.data(), count);
            // bytesWritten is the caller stream's position, so a file opened at the resume point
            // counts the earlier bytes too.
            bytesWritten = static_cast<std::int64_t>(out.tellp());
        }
        catch (const std::exception&)
        {
            // The caller's stream reports its own failure through its state.
        }
        const std::int64_t length = contentLength;
        const std::int64_t whole = resumeOffset + length;
        if (length != -1 && whole > 0)
            progress = static_cast<double>(bytesWritten) / static_cast<double>(whole);
        // Counted even when the write failed, so HasMoreData's length check still ends the body.
        bytesRead += count;
    }
    // A failed read leaves the connection in an unknown state, so it is closed now; HasMoreData
    // sets the status later.
    if (directBody ? directFailed : responseStream->bad())
        CloseSocket();
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::streamsize HttpRequest::FillFromSession()
{
    // Capping at directRemaining keeps the read from taking bytes past this body, e.g. 3000 bytes
    // left asks for 3000 and not 8192.
    const auto wanted = static_cast<std::streamsize>(std::min<std::int64_t>(
        static_cast<std::int64_t>(readBuffer.size()), directRemaining));
    std::streamsize count = 0;
    try
    {
        while (count < wanted)
        {
            const int n = sessionReader->ReadBody(readBuffer.data() + count, wanted - count);
            if (n <= 0)
            {
                directEnd = true; // the connection ended
                break;
            }
            count += n;
        }
    }
    catch (...)
    {
        // Bytes read before the exception stay in count and are still written by ReadChunk.
        directFailed = true;
    }
    directRemaining -= count;
    if (directRemaining <= 0)
        directEnd = true;
    return count;
}

std::streamsize HttpRequest::FillFromStream()
{
    // Reads the stream buffer one refill at a time: when a refill fails (a reset, a
    // truncated TLS stream), the bytes that arrived before it are kept, where a single
    // istream::read would drop the count of everything it had copied.
    std::streambuf& source = *responseStream->rdbuf();
    // The whole buffer is asked for; the loop ends early only at end of stream or on an exception.
    const auto wanted = static_cast<std::streamsize>(readBuffer.size());
    std::streamsize count = 0;
    try
    {
        while (count < wanted)
        {
            // Bytes already in the stream buffer are copied without waiting on the network.
            const std::streamsize available = source.in_avail();
            if (available > 0)
            {
                count += source.sgetn(readBuffer.data() + count, std::min(available, wanted - count));
                continue;
            }
            // sgetc triggers a refill, which may block; if it brings data, the next pass copies it
            // through in_avail.
            if (std::char_traits<char>::eq_int_type(source.sgetc(), std::char_traits<char>::eof()))
            {
                // eofbit is what HasMoreData tests to end a body read through the stream.
                responseStream->setstate(std::ios::eofbit | std::ios::failbit);
                break;
            }
        }
    }
    catch (...)
    {
        // badbit makes ReadChunk close the socket and HasMoreData stop the body.
        responseStream->setstate(std::ios::badbit);
    }
    return count;
}
} // namespace Norvale::UpdateManager
