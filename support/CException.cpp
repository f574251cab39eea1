/*
 * The text is built once as message, then "(file:line)" with no space, e.g. "Bad input(a.cpp:12)".
 */
#include "support/CException.h"

namespace Norvale
{
CException::CException(const std::string& message, const std::string& sourceFile, int sourceLine)
    : text(message + "(" + sourceFile + ":" + std::to_string(sourceLine) + ")")
{
}
} // namespace Norvale
