/*
 * Reads JSON into a Boost property tree after a pass that caps bracket nesting. All three entry
 * points load the whole text into memory and go through parseText, so every failure arrives as
 * json_parser_error; the file variant names the file, the stream and string variants pass an empty
 * source.
 */
#include "support/JsonReading.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

namespace Norvale
{
namespace
{
// Counts brackets outside string literals; the parser itself judges everything else.
void checkNesting(const std::string& text, const std::string& source)
{
    // Brackets inside string literals, including after escaped quotes, are skipped; a closer at
    // depth zero is ignored and left to the parser.
    std::size_t depth = 0;
    std::size_t line = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text)
    {
        if (c == '\n')
            ++line;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // The opening bracket that takes depth past maxJsonNesting throws, reporting the line
            // reached.
            if (++depth > maxJsonNesting)
                throw boost::property_tree::json_parser_error("nesting too deep", source, line);
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
}

void parseText(const std::string& text, const std::string& source, boost::property_tree::ptree& tree)
{
    checkNesting(text, source);
    std::istringstream in(text);
    boost::property_tree::ptree parsed;
    boost::property_tree::read_json(in, parsed);
    // Parsing into a temporary and swapping leaves tree untouched when read_json throws.
    tree.swap(parsed);
}
} // namespace

void readJsonBounded(std::istream& stream, boost::property_tree::ptree& tree)
{
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    parseText(text, std::string(), tree);
}

void parseJsonBounded(const std::string& text, boost::property_tree::ptree& tree)
{
    parseText(text, std::string(), tree);
}

void readJsonBounded(const std::string& file, boost::property_tree::ptree& tree)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw boost::property_tree::json_parser_error("cannot open file", file, 0);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    parseText(text, file, tree);
}
} // namespace Norvale
