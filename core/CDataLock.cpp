/*
 * Creates the one data mutex on the first call, thread-safely.
 */
#include "core/CDataLock.h"

std::recursive_mutex& DataLockMutex()
{
    static std::recursive_mutex lock;
    return lock;
}
