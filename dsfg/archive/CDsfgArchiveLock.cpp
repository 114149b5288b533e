/*
 * Hands out one process-wide recursive mutex, built on first use.
 */
#include "dsfg/archive/CDsfgArchiveLock.h"

std::recursive_mutex& DsfgArchiveLockMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
