#pragma once
// The client sessions of HttpRequest, with the session's own read made reachable: a
// body of known length is read straight from the connection into the request's
// buffer, past POCO's 4 KiB body stream buffer (one copy and half the calls fewer).

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <ios>

namespace Norvale::UpdateManager
{
class SessionBodyReader
{
public:
    virtual ~SessionBodyReader() = default;
    // Up to length bytes of the answer's body (the session's buffered bytes first);
    // 0 at the end of the connection. Throws on a network error.
    virtual int ReadBody(char* buffer, std::streamsize length) = 0;
};

template <typename Session>
class ReadableSession final : public Session, public SessionBodyReader
{
public:
    using Session::Session;
    int ReadBody(char* buffer, std::streamsize length) override { return this->read(buffer, length); }
};

using PlainSession = ReadableSession<Poco::Net::HTTPClientSession>;
using SecureSession = ReadableSession<Poco::Net::HTTPSClientSession>;
} // namespace Norvale::UpdateManager
