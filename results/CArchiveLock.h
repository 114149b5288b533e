#pragma once

#include "core/ScopedProgramLock.h"

#include <mutex>

// The one lock of the archive module. It guards every archive object of the set, the calibration
// archive, and the period caches and marks of the averaging; a reader holds it around a whole read
// sequence. Re-entrant within one thread. Lock order: CArchiveLock before CDataLock and before the
// status lock; the DSfG archives' lock (CDsfgArchiveLock) has the same rank and is never held
// together with it; nothing sends on a socket or writes a serial line while holding it.
std::recursive_mutex& ArchiveLockMutex();

using CArchiveLock = ScopedProgramLock<&ArchiveLockMutex>;
