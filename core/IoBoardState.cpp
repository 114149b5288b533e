#include "core/IoBoardState.h"

std::atomic<std::uint32_t> g_ioParameter10{0};
