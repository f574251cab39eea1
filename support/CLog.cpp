/*
 * Implements the logger behind logTo: log() asks isEnabled, which lazily registers each channel
 * with the default threshold, then write formats one line and sends it to the console and the
 * listener under the mutex. Each line shows milliseconds since the logger was created, the thread
 * id, the padded channel and the level name.
 */
#include "support/CLog.h"

#include "platform/Threads.h"

#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <iostream>

namespace
{
// 100-nanosecond ticks of the system clock.
std::int64_t systemTicks()
{
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// At this threshold Debug, Info and Notice messages of a newly seen channel are dropped.
constexpr LogLevel defaultThreshold = LogLevel::Warning;
} // namespace

const char* logLevelName(LogLevel level)
{
    switch (level)
    {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Notice: return "notice";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Except: return "except";
    case LogLevel::Assert: return "assert";
    }
    return "?";
}

CLog::CLog() : creationTime(systemTicks())
{
    std::cout.clear();
    if (const char* console = std::getenv("UPDATER_LOG_CONSOLE"); console && std::string_view(console) == "1")
        consoleOutput = true;
}

bool CLog::isEnabled(std::string_view channel, LogLevel level)
{
    // Tested before the lock; with both outputs off no channel is registered, and a listener alone
    // receives nothing.
    if (!consoleOutput && !fileOutput)
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    // The transparent comparator lets a string_view be looked up without a copy; the first query
    // of a channel inserts it, which hasChannel and channelCount then report.
    auto it = channelThresholds.find(channel);
    if (it == channelThresholds.end())
        it = channelThresholds.emplace(std::string(channel), defaultThreshold).first;
    return level >= it->second;
}

std::string CLog::formatLine(std::string_view channel, LogLevel level, const std::string& message) const
{
    // Ticks are 100 ns, so dividing by 10000 gives milliseconds: 25,000,000 ticks print as 2500.
    const auto elapsed = static_cast<std::int32_t>((systemTicks() - creationTime) / 10000);
    std::ostringstream line;
    line << std::left;
    // Columns are left-aligned and padded to 9, 5, channelWidth and 7; a longer value widens its
    // column.
    line << "| " << std::setw(9) << elapsed << " | T" << std::setw(5) << Norvale::Platform::currentThreadId()
         << " | " << std::setw(channelWidth) << channel << " | " << std::setw(7) << logLevelName(level) << " | "
         << message << '\n';
    return line.str();
}

void CLog::write(std::string_view channel, LogLevel level, const std::ostringstream& message)
{
    // Formatted before the lock, so lines from different threads may reach outputs out of
    // timestamp order.
    const std::string line = formatLine(channel, level, message.str());
    std::lock_guard<std::mutex> lock(mutex);
    if (consoleOutput)
    {
        // Only Warning (yellow) and Error (red) get a colour, but the reset code follows every
        // line while colour is on.
        if (colouredOutput && level == LogLevel::Warning)
            std::cout << "\x1b[1;33m";
        else if (colouredOutput && level == LogLevel::Error)
            std::cout << "\x1b[1;31m";
        std::cout << line;
        if (colouredOutput)
            std::cout << "\x1b[0m";
        std::cout.flush();
    }
    // Called with the mutex held, so a listener must not log, or it deadlocks in isEnabled.
    if (listener)
        listener->onLogLine(line);
}

void CLog::setConsoleOutput(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    consoleOutput = on;
}

void CLog::setColouredOutput(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    colouredOutput = on;
}

void CLog::setListener(ILogListener* newListener)
{
    std::lock_guard<std::mutex> lock(mutex);
    listener = newListener;
}

bool CLog::hasChannel(std::string_view channel) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return channelThresholds.find(channel) != channelThresholds.end();
}

std::size_t CLog::channelCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return channelThresholds.size();
}
