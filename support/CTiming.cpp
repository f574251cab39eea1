/*
 * Times a scope on the steady clock from construction to stopNow or destruction, and the
 * destructor logs "label : value unit" through CLog at the stored level and channel.
 */
#include "support/CTiming.h"

#include <chrono>

namespace Norvale
{
CTiming::CTiming(std::string label_, std::string channel_, LogLevel level_, bool inMilliseconds_)
    : label(std::move(label_)), channel(std::move(channel_)), level(static_cast<std::int32_t>(level_)),
      inMilliseconds(inMilliseconds_), start(monotonicNanoseconds())
{
}

CTiming::~CTiming()
{
    // Zero means stopNow was not called, so the destructor's own moment ends the span.
    if (stop == 0)
        stop = monotonicNanoseconds();
    CLog::instance().log(channel, static_cast<LogLevel>(level), label, " : ",
                         static_cast<std::int32_t>(valueFor(stop - start)), " ", unitName());
}

std::string CTiming::unitName() const
{
    return inMilliseconds ? "ms" : "micros";
}

void CTiming::stopNow()
{
    stop = monotonicNanoseconds();
}

std::int64_t CTiming::valueFor(std::int64_t nanoseconds) const
{
    // Integer division truncates: 1,999,999 ns reports 1 ms, or 1999 micros.
    return inMilliseconds ? nanoseconds / 1'000'000 : nanoseconds / 1'000;
}

std::int64_t CTiming::monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace Norvale
