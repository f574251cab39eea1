#pragma once
// The updater's command line:
//   updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG ...]
// Everything after "--" is the command line that starts the product again.

#include <optional>
#include <string>
#include <vector>

namespace Norvale::Updater
{
struct CommandLineOptions
{
    std::string productSku;
    std::string serverUrl; // empty: the built-in resources server
    std::string affinity;
};

struct ParsedCommandLine
{
    CommandLineOptions options;
    std::vector<std::string> relaunchArguments; // in quoted form
};

// The relaunch form of one argument: wrapped in double quotes unless it already
// begins (or ends) with one; an empty argument becomes "".
std::string quoteRelaunchArgument(const std::string& argument);

// Walks the arguments (program not included). Nothing when the command line is
// rejected: an option without its value, or no (or an empty) SKU.
std::optional<ParsedCommandLine> parseArguments(const std::vector<std::string>& arguments);

// The two usage lines.
std::string usageText();

// Reads the process's own arguments and appends the relaunch arguments to
// relaunchArguments. A rejected command line prints the usage on standard
// output and ends the process with exit code 1.
CommandLineOptions parseCommandLine();
} // namespace Norvale::Updater
