#pragma once
// Collects the lines the logger writes while the object lives. The logger only
// hands lines to a listener when an output is on, so the console goes on too.

#include "support/CLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testkit
{
class CapturedLog : public ILogListener
{
public:
    CapturedLog()
    {
        CLog::instance().setColouredOutput(false);
        CLog::instance().setConsoleOutput(true);
        CLog::instance().setListener(this);
    }
    ~CapturedLog() override
    {
        CLog::instance().setListener(nullptr);
        CLog::instance().setConsoleOutput(false);
    }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    void onLogLine(const std::string& line) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        captured.push_back(line);
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return captured;
    }

    // Lines that contain text.
    std::size_t count(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<std::size_t>(std::count_if(captured.begin(), captured.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }

    bool contains(const std::string& text) const { return count(text) > 0; }

    // The whole capture as one text, for failure messages.
    std::string text() const
    {
        std::string all;
        for (const auto& line : lines())
            all += line;
        return all;
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        captured.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> captured;
};
} // namespace testkit
