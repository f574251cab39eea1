#pragma once

namespace Norvale::Platform
{
// The calling thread's numeric operating-system id.
long currentThreadId();
}
