#pragma once

#include "core/ScopedProgramLock.h"

#include <mutex>

// The lock of the DSfG archives: every group's file, its counters and the record caches of every
// stream's C_DSfGKlt. The manager thread holds it while it writes, clears or closes a file; the
// readers of the API (pages, web export) hold it around each read. Re-entrant within one thread.
// Lock order: it ranks like CArchiveLock, before CDataLock and the status lock, and is never held
// together with CArchiveLock; nothing sends on a socket or writes a serial line while holding it.
std::recursive_mutex& DsfgArchiveLockMutex();

using CDsfgArchiveLock = ScopedProgramLock<&DsfgArchiveLockMutex>;
