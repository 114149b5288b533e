#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>

// A file or folder of the card that fails as a card does, through a mount in a mount namespace of
// this test process alone, for the life of the object.
class CardFault {
public:
    enum Kind {
        READ_ONLY, // opened for writing it fails (EROFS), as a card remounted read-only
        PINNED,    // it can be read and written, not replaced or removed (EBUSY)
        NOT_A_FILE // a device stands in its place: it cannot be opened as an archive
    };
    CardFault(const std::filesystem::path& path, Kind kind)
        : m_path(path)
    {
        static const bool own = unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const char* source = kind == NOT_A_FILE ? "/dev/null" : path.c_str();
        m_mounted = own && mount(source, path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (m_mounted && kind == READ_ONLY &&
            mount(nullptr, path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            Undo();
        if (!m_mounted)
            ADD_FAILURE() << "no mount on " << path << ": " << std::strerror(errno);
    }
    ~CardFault() { Undo(); }
    CardFault(const CardFault&) = delete;
    CardFault& operator=(const CardFault&) = delete;

    void Undo()
    {
        if (m_mounted)
            umount2(m_path.c_str(), MNT_DETACH);
        m_mounted = false;
    }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};
