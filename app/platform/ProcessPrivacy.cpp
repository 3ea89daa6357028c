#include "platform/ProcessPrivacy.h"

#include <sys/prctl.h>

bool forbidCoreDumps()
{
    return prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}
