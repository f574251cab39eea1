/*
 * Parses the updater's arguments with a small state machine. An option word moves the parser into
 * a state that waits for its value; the next word is stored, whatever it is, and the parser goes
 * back to expecting an option. After "--", every remaining word is quoted and kept as the
 * product's relaunch command line. parseArguments only computes a result. parseCommandLine feeds
 * it Platform::processArguments(), prints the usage and exits on a rejected line, and appends the
 * relaunch words to the shared relaunchArguments.
 */
#include "app/CommandLine.h"

#include "app/Relaunch.h"

#include "platform/CommandLine.h"

#include <cstdio>
#include <cstdlib>

namespace Norvale::Updater
{
namespace
{
// What the next word means: an option name, the value of the option just seen, or a relaunch word.
enum class ParserState
{
    ExpectOption,
    WantSku,
    WantServer,
    WantAffinity,
    Relaunch,
};
} // namespace

// Checks the first and last characters separately, so "abc becomes "abc" and abc" becomes "abc".
std::string quoteRelaunchArgument(const std::string& argument)
{
    if (argument.empty())
        return "\"\"";
    std::string quoted;
    if (argument.front() != '"')
        quoted.push_back('"');
    quoted += argument;
    if (argument.back() != '"')
        quoted.push_back('"');
    return quoted;
}

std::optional<ParsedCommandLine> parseArguments(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    ParserState state = ParserState::ExpectOption;
    for (const auto& argument : arguments)
    {
        switch (state)
        {
        case ParserState::ExpectOption:
            // A repeated option overwrites its earlier value, so the last one wins.
            if (argument == "--product-sku")
                state = ParserState::WantSku;
            else if (argument == "--server")
                state = ParserState::WantServer;
            else if (argument == "--affinity")
                state = ParserState::WantAffinity;
            else if (argument == "--")
                state = ParserState::Relaunch;
            // Any other word is skipped: products may pass options of newer updaters.
            break;
        case ParserState::WantSku:
            parsed.options.productSku = argument;
            state = ParserState::ExpectOption;
            break;
        case ParserState::WantServer:
            parsed.options.serverUrl = argument;
            state = ParserState::ExpectOption;
            break;
        case ParserState::WantAffinity:
            parsed.options.affinity = argument;
            state = ParserState::ExpectOption;
            break;
        // Once "--" is seen the parser stays here, so option names after it become relaunch words
        // and are not parsed.
        case ParserState::Relaunch:
            parsed.relaunchArguments.push_back(quoteRelaunchArgument(argument));
            break;
        }
    }
    // Ending in a state that waits for a value means the last word was an option without its
    // value, as in "--product-sku x --server".
    const bool optionWithoutValue = state == ParserState::WantSku || state == ParserState::WantServer
        || state == ParserState::WantAffinity;
    if (optionWithoutValue || parsed.options.productSku.empty())
        return std::nullopt;
    return parsed;
}

std::string usageText()
{
    return "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] "
           "[-- RELAUNCH_ARG [RELAUNCH_ARG ...]]\n"
           "Example: updater --product-sku myproduct --affinity staging -- "
           "\"/Application/Norvale/My Product.app\" myarg1 myarg2\n";
}

CommandLineOptions parseCommandLine()
{
    auto parsed = parseArguments(Platform::processArguments());
    if (!parsed)
    {
        std::fputs(usageText().c_str(), stdout);
        std::exit(1);
    }
    // The words are appended after whatever the vector already holds.
    relaunchArguments.insert(relaunchArguments.end(), parsed->relaunchArguments.begin(),
                             parsed->relaunchArguments.end());
    return parsed->options;
}
} // namespace Norvale::Updater
