/*
 * Sets the process's core file size limit to zero, soft and hard.
 */
#include "platform/ProcessPrivacy.h"

#include <sys/resource.h>

bool forbidCoreDumps()
{
    const rlimit none{0, 0};
    return setrlimit(RLIMIT_CORE, &none) == 0;
}
