#include "platform/CommandLine.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace Norvale::Platform
{
namespace
{
std::mutex& argumentsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<std::string>>& handedArguments()
{
    static std::optional<std::vector<std::string>> arguments;
    return arguments;
}

// /proc/self/cmdline holds the arguments separated (and ended) by NUL bytes.
std::vector<std::string> readOwnCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in)
        return {};
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> all;
    std::string::size_type start = 0;
    while (start < raw.size())
    {
        auto end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        all.emplace_back(raw, start, end - start);
        start = end + 1;
    }
    if (!all.empty())
        all.erase(all.begin());
    return all;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}
} // namespace

void setProcessArguments(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 1; argv != nullptr && i < argc; ++i)
        arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
    std::lock_guard<std::mutex> lock(argumentsMutex());
    handedArguments() = std::move(arguments);
}

std::vector<std::string> processArguments()
{
    {
        std::lock_guard<std::mutex> lock(argumentsMutex());
        if (handedArguments())
            return *handedArguments();
    }
    return readOwnCommandLine();
}

// The rules of the Microsoft C runtime (2008 and later):
//  - blanks and tabs outside quotes separate arguments;
//  - 2n backslashes before a quote give n backslashes, and the quote toggles quoting;
//  - 2n+1 backslashes before a quote give n backslashes and a literal quote;
//  - backslashes not followed by a quote are literal;
//  - inside a quoted part, "" gives a literal quote and quoting goes on.
std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    const std::size_t size = commandLine.size();
    while (true)
    {
        while (i < size && isBlank(commandLine[i]))
            ++i;
        if (i >= size)
            break;

        std::string current;
        bool quoted = false;
        while (i < size)
        {
            const char c = commandLine[i];
            if (!quoted && isBlank(c))
                break;
            if (c == '\\')
            {
                std::size_t backslashes = 0;
                while (i < size && commandLine[i] == '\\')
                {
                    ++backslashes;
                    ++i;
                }
                if (i < size && commandLine[i] == '"')
                {
                    current.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1)
                    {
                        current.push_back('"');
                        ++i;
                    }
                    // An even count leaves the quote to the quote rule below.
                }
                else
                {
                    current.append(backslashes, '\\');
                }
                continue;
            }
            if (c == '"')
            {
                if (quoted && i + 1 < size && commandLine[i + 1] == '"')
                {
                    current.push_back('"');
                    i += 2;
                }
                else
                {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            current.push_back(c);
            ++i;
        }
        arguments.push_back(std::move(current));
    }
    return arguments;
}

std::string joinWithBlanks(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        if (i > 0)
            joined.push_back(' ');
        joined += arguments[i];
    }
    return joined;
}
} // namespace Norvale::Platform
