/*
 * Returns the calling thread's kernel thread id through the gettid system call.
 */
#include "platform/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Norvale::Platform
{
long currentThreadId()
{
    return static_cast<long>(::syscall(SYS_gettid));
}
} // namespace Norvale::Platform
