#include "dsfg/stack/C_QueueSet.h"

#include "platform/Thread.h"

namespace {

void BuildSide(std::unique_ptr<C_Queue>& queue, std::unique_ptr<Event>& event,
               std::string_view name, std::uint32_t size, QueueRetry retry)
{
    if (size != 0)
        queue = std::make_unique<C_Queue>(size, retry);
    if (!name.empty())
        event = std::make_unique<Event>(Event::Reset::Manual, false);
    if (queue)
        queue->SetEvent(event.get());
}

} // namespace

C_QueueSet::C_QueueSet(QueueRetry retry)
{
    for (int row = 0; row < COUNT; ++row) {
        const DsfgQueueRowDef& def = DSFG_QUEUE_ROWS[std::size_t(row)];
        BuildSide(m_read[std::size_t(row)].queue, m_read[std::size_t(row)].event, def.readName,
                  def.readSize, retry);
        BuildSide(m_write[std::size_t(row)].queue, m_write[std::size_t(row)].event, def.writeName,
                  def.writeSize, retry);
    }
}

C_QueueSet::~C_QueueSet() = default;

C_Queue* C_QueueSet::GetReadQueue(int row) const
{
    return row >= 1 && row < COUNT ? m_read[std::size_t(row)].queue.get() : nullptr;
}

C_Queue* C_QueueSet::GetWriteQueue(int row) const
{
    return row >= 1 && row < COUNT ? m_write[std::size_t(row)].queue.get() : nullptr;
}

Event* C_QueueSet::GetReadEvent(int row) const
{
    return IsRow(row) ? m_read[std::size_t(row)].event.get() : nullptr;
}

Event* C_QueueSet::GetWriteEvent(int row) const
{
    return IsRow(row) ? m_write[std::size_t(row)].event.get() : nullptr;
}

int C_QueueSet::WriteReadQueue(int row, const std::uint8_t* bytes, std::uint32_t n)
{
    C_Queue* queue = GetReadQueue(row);
    if (!queue || !queue->Write(bytes, n))
        return 0;
    queue->Signal();
    return 1;
}

int C_QueueSet::TryWriteReadQueue(int row, const std::uint8_t* bytes, std::uint32_t n)
{
    C_Queue* queue = GetReadQueue(row);
    if (!queue || !queue->TryWrite(bytes, n))
        return 0;
    queue->Signal();
    return 1;
}

void C_QueueSet::SetReadEvent(int row)
{
    if (Event* event = GetReadEvent(row))
        event->Set();
}
