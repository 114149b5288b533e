/*
 * Closes the old descriptor before holding the new one; negative means none.
 */
#include "platform/UniqueFd.h"

#include <unistd.h>

void UniqueFd::Reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}
