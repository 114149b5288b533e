/*
 * Forwards page requests to the running DSfG stack through one pointer that the constructor finds.
 * The members test that pointer, pass their arguments on unchanged and turn an int answer into a
 * bool where the page wants yes or no. Without the interface nothing is called and the page gets
 * -1, 0 or false.
 */
#include "dsfg/pages/DsfgPageApi.h"

#include "dsfg/stack/C_DSfGApi.h"

// The cast reads m_held, so m_held must stay declared before m_api. It gives null for an absent
// stack as well as for one that does not implement C_DSfGApi.
DsfgPageApi::DsfgPageApi()
    : m_api(dynamic_cast<C_DSfGApi*>(m_held.Get()))
{
}

std::int64_t DsfgPageApi::FirstOrdinal(int stream, int group) const
{
    return m_api ? m_api->getFirstOrdinal(stream, group) : -1;
}

std::int64_t DsfgPageApi::LastOrdinal(int stream, int group) const
{
    return m_api ? m_api->getLastOrdinal(stream, group) : -1;
}

std::uint32_t DsfgPageApi::Count(int stream, int group) const
{
    return m_api ? m_api->getGroupCount(stream, group) : 0;
}

std::uint32_t DsfgPageApi::Capacity(int stream, int group) const
{
    return m_api ? m_api->getGroupCapacity(stream, group) : 0;
}

bool DsfgPageApi::IsGroupListed(int stream, int group) const
{
    return m_api && m_api->isGroupListed(stream, group) != 0;
}

bool DsfgPageApi::ReadRecord(int stream, int group, std::int64_t ordinal,
                             std::uint8_t* buffer) const
{
    return m_api && m_api->readRecord(stream, group, ordinal, buffer) != 0;
}

bool DsfgPageApi::GroupChannels(int stream, int group, DsfgGroupChannels& out) const
{
    return m_api && m_api->getGroupChannels(stream, group, &out) != 0;
}

std::int64_t DsfgPageApi::TimeFromSeconds(std::uint32_t dsfgSeconds) const
{
    return m_api ? m_api->timeFromSeconds(dsfgSeconds) : 0;
}

int DsfgPageApi::ErrorCodeGroup() const
{
    return m_api ? m_api->getErrorCodeGroup() : -1;
}

int DsfgPageApi::ErrorCodeChannel() const
{
    return m_api ? m_api->getErrorCodeChannel() : -1;
}

bool DsfgPageApi::ClearArchiveGroup(int stream, int group) const
{
    return m_api && m_api->clearArchiveGroup(stream, group) != 0;
}

bool DsfgPageApi::ClearAllArchives() const
{
    return m_api && m_api->clearAllArchives() != 0;
}
