#pragma once
// A scoped stopwatch that logs how long its scope took.

#include "support/CLog.h"

#include <cstdint>
#include <string>

namespace Norvale
{
class CTiming
{
public:
    CTiming(std::string label, std::string channel, LogLevel level, bool inMilliseconds);
    virtual ~CTiming();
    virtual std::string unitName() const;

    // Fixes the stop time now; the destructor then reports this value.
    void stopNow();
    // The value the destructor reports for a duration of d nanoseconds.
    std::int64_t valueFor(std::int64_t nanoseconds) const;

    static std::int64_t monotonicNanoseconds();

private:
    std::string label;
    std::string channel;
    std::int32_t level;
    bool inMilliseconds;
    std::int64_t start;
    std::int64_t stop = 0;
};
} // namespace Norvale
