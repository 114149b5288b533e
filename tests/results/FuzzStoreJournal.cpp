// Decodes arbitrary bytes as the journal of the stores in flight. What decodes must encode to a
// journal that decodes again to the same encoding: a field the encoder drops or the decoder
// misplaces shows up as a difference.
#include "results/StoreJournal.h"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto once = ReencodeStoreJournal(std::span<const std::uint8_t>(data, size));
    if (!once)
        return 0;
    const auto twice = ReencodeStoreJournal(*once);
    if (!twice || *twice != *once)
        std::abort();
    return 0;
}
