#include "CodecMemory.h"

#include "CodecMessages.h"

#include <atomic>

namespace vesk {

namespace {

std::atomic<std::uint64_t> Limit{CodecDefaultMemoryLimit};

// Whole MiB from 16 MiB on, whole KiB below, each rounded to the nearest.
std::string SizeText(std::uint64_t Bytes) {
    constexpr std::uint64_t KiB = 1024, MiB = KiB * KiB;
    const std::uint64_t unit = Bytes >= 16 * MiB ? MiB : KiB;
    const std::uint64_t n = Bytes / unit + (Bytes % unit >= unit / 2 ? 1 : 0);
    return Format(unit == MiB ? "%d MiB" : "%d KiB", {static_cast<std::int64_t>(n)});
}

} // namespace

void CodecSetMemoryLimit(std::uint64_t Value) {
    Limit.store(Value, std::memory_order_relaxed);
}

std::uint64_t CodecMemoryLimit() {
    return Limit.load(std::memory_order_relaxed);
}

void CodecCheckMemory(std::uint64_t Bytes, const char* What) {
    const std::uint64_t limit = CodecMemoryLimit();
    if (Bytes <= limit) {
        return;
    }
    std::string need = SizeText(Bytes), allowed = SizeText(limit);
    if (need == allowed) {
        // Just above the limit: rounded, the two would read the same.
        need = Format("%d bytes", {static_cast<std::int64_t>(Bytes)});
        allowed = Format("%d bytes", {static_cast<std::int64_t>(limit)});
    }
    throw ECodecMemoryLimit(Format(codec_msg::MemoryLimitExceeded, {need, std::string(What), allowed}));
}

} // namespace vesk
