#pragma once
// The support library's exception type: the message followed by its source position.

#include <exception>
#include <string>

namespace Norvale
{
class CException : public std::exception
{
public:
    CException(const std::string& message, const std::string& sourceFile, int sourceLine);
    const char* what() const noexcept override { return text.c_str(); }

    std::string text;
};
} // namespace Norvale

#define NORVALE_THROW(message) throw ::Norvale::CException((message), __FILE__, __LINE__)
