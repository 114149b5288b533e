// What a central station sends over the DFÜ link's TCP connection, as the read thread hands each
// receive to the manager through the ReadDfue queue. Input: two bytes of receive size (most
// significant first; 1..2031, what two records of an empty queue hold), then the bytes received,
// in receives of that size. Whatever they hold, the manager reads back exactly the bytes received,
// in order, in records of message 17 that are neither empty nor over the record limit, each full
// but the last of a receive, and nothing else is left in the queue.
#include "dsfg/dfue/C_DSfGDfue.h"
#include "dsfg/stack/C_QueueSet.h"
#include "dsfg/stack/DsfgApiMsg.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr std::size_t MOST_PER_RECEIVE = 2031;

void Check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t piece =
        (static_cast<std::size_t>(data[0]) << 8 | data[1]) % MOST_PER_RECEIVE + 1;
    // The link is never started: no socket, no thread; its read side is called as the read
    // thread calls it.
    C_QueueSet queues(QueueRetry{1, 0});
    C_DSfGDfue link(queues, [] { return DsfgDfueEndpoint{true, "", 0}; });
    C_Queue& queue = *queues.GetReadQueue(DSFG_ROW_DFUE);
    std::vector<std::uint8_t> record;
    for (std::span<const std::uint8_t> left(data + 2, size - 2); !left.empty();) {
        const auto received = left.first(std::min(piece, left.size()));
        left = left.subspan(received.size());
        Check(link.PostReceived(received.data(), received.size()));
        // The manager's side: each message's identifier, then its bytes.
        std::vector<std::uint8_t> taken;
        while (!queue.IsEmpty()) {
            std::uint8_t id[4];
            Check(queue.Read(id, sizeof id));
            Check(id[0] == DSFG_MSG_DFUE_BYTES && id[1] == 0 && id[2] == 0 && id[3] == 0);
            Check(ReadDsfgDfueBytes(queue, record));
            Check(!record.empty() && record.size() <= DSFG_DFUE_RECORD_BYTES);
            // Only the last record of a receive is not full.
            Check(taken.size() % DSFG_DFUE_RECORD_BYTES == 0);
            taken.insert(taken.end(), record.begin(), record.end());
        }
        Check(std::equal(taken.begin(), taken.end(), received.begin(), received.end()));
    }
    return 0;
}
