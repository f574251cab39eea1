#pragma once
// The process-wide logger. A message passes only when an output is switched on
// and its channel's threshold admits the level; every call site tests the gate
// before it builds the message, so a suppressed message costs a flag test.

#include "support/CSingleton.h"

#include <cstdint>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

enum class LogLevel : std::int32_t
{
    Debug = 0,
    Info = 1,
    Notice = 2,
    Warning = 3,
    Error = 4,
    Except = 5,
    Assert = 6,
};

const char* logLevelName(LogLevel level);

class ILogListener
{
public:
    virtual ~ILogListener() = default;
    virtual void onLogLine(const std::string& line) = 0;
};

class CLog : public CSingleton<CLog>
{
public:
    CLog();
    ~CLog() override = default;

    bool isEnabled(std::string_view channel, LogLevel level);
    void write(std::string_view channel, LogLevel level, const std::ostringstream& message);
    std::string formatLine(std::string_view channel, LogLevel level, const std::string& message) const;

    template <typename... Parts>
    void log(std::string_view channel, LogLevel level, const Parts&... parts)
    {
        if (!isEnabled(channel, level))
            return;
        std::ostringstream message;
        (message << ... << parts);
        write(channel, level, message);
    }

    // Outputs are off at creation. UPDATER_LOG_CONSOLE=1 in the environment
    // switches the console on (a debugging aid; nothing else changes it).
    void setConsoleOutput(bool on);
    void setColouredOutput(bool on);
    void setListener(ILogListener* newListener);
    bool hasChannel(std::string_view channel) const;
    std::size_t channelCount() const;

private:
    ILogListener* listener = nullptr;
    std::uint8_t channelWidth = 11;
    std::map<std::string, LogLevel, std::less<>> channelThresholds;
    std::atomic<bool> consoleOutput{false};
    bool colouredOutput = true;
    std::atomic<bool> fileOutput{false};
    std::int64_t creationTime;
    mutable std::mutex mutex;
};

// The usual call form: logTo("web", LogLevel::Error, "Request ", target, " failed");
template <typename... Parts>
inline void logTo(std::string_view channel, LogLevel level, const Parts&... parts)
{
    CLog::instance().log(channel, level, parts...);
}
