/*
 * Joins a range of string-like values into one string with a separator between neighbours, working
 * out the full size before appending anything.
 */
#pragma once
// Small container helpers.

#include <iterator>
#include <stdexcept>
#include <string>

namespace stlutils
{
// Joins the texts of [first, last) with separator between neighbours.
template <typename Iterator>
std::string join(std::string separator, Iterator first, Iterator last)
{
    if (first == last)
        return {};
    const auto count = std::distance(first, last);
    if (count < 0)
        throw std::invalid_argument("stlutils::join : end must be reachable from begin");

    // The exact size comes first: for {"ab", "c", "def"} and ", " it is 2*2 + 6 = 10, the length
    // of "ab, c, def", so the result is allocated once.
    std::size_t length = separator.size() * static_cast<std::size_t>(count - 1);
    for (auto it = first; it != last; ++it)
        length += std::string_view(*it).size();

    std::string result;
    result.reserve(length);
    result.append(*first);
    for (auto it = std::next(first); it != last; ++it)
    {
        result.append(separator);
        result.append(*it);
    }
    return result;
}

template <typename Container>
std::string join(std::string separator, const Container& texts)
{
    // std::begin and std::end let plain arrays be joined as well as containers.
    return join(std::move(separator), std::begin(texts), std::end(texts));
}
} // namespace stlutils
