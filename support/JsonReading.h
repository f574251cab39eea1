#pragma once
// Boost's JSON reader recurses once per level of nesting, so a few hundred
// kilobytes of "[" overflow the stack. JSON from outside the program (server
// answers, definition and confirmation files) is read through these instead,
// which refuse too deep a nesting before the parser sees the text.

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <istream>
#include <string>

namespace Norvale
{
// Deepest nesting of objects and arrays that is accepted; far more than any
// answer or file of this system uses.
constexpr std::size_t maxJsonNesting = 256;

// As boost::property_tree::read_json; a text nested deeper than maxJsonNesting
// throws the same json_parser_error as any other malformed text.
void readJsonBounded(std::istream& stream, boost::property_tree::ptree& tree);
void readJsonBounded(const std::string& file, boost::property_tree::ptree& tree);
// The same for a text already in memory.
void parseJsonBounded(const std::string& text, boost::property_tree::ptree& tree);
} // namespace Norvale
