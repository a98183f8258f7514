// Extracting a large entry needs memory of a fixed size, whatever the entry's
// size: everything the reader and zlib allocate goes through operator new,
// which this test program counts.
#include "core/zip/ZipReader.h"
#include "core/zip/ZipWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::size_t live = gLive += size;
    for (std::size_t peak = gPeak; live > peak && !gPeak.compare_exchange_weak(peak, live);) {
    }
    return block + kHeader;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
// Out of line: inlined into a new-expression's cleanup, GCC takes the step
// back to the block's header for an access outside the new object.
[[gnu::noinline]] static void Release(void* p) noexcept {
    if (p == nullptr)
        return;
    auto* block = static_cast<unsigned char*>(p) - kHeader;
    gLive -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}
void operator delete(void* p) noexcept {
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Release(p);
}
void operator delete[](void* p) noexcept {
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Release(p);
}

namespace {

// Checks the data as it streams by and keeps none of it.
struct ZeroCountingSink : zip::ZipSink {
    std::size_t total = 0;
    bool allZero = true;
    bool Write(const unsigned char* data, std::size_t size) override {
        for (std::size_t i = 0; i < size; ++i)
            allZero = allZero && data[i] == 0;
        total += size;
        return true;
    }
};

TEST(ZipMemory, A64MiBEntryExtractsInLessThan256KiB) {
    constexpr std::size_t kSize = 64u << 20;
    std::vector<unsigned char> archiveBytes;
    {
        std::vector<unsigned char> zeros(kSize, 0);
        zip::ZipWriter writer;
        writer.Add("zeros.bin", zeros);
        archiveBytes = writer.Finish();
    }
    zip::MemorySource source(archiveBytes);
    zip::ZipArchive archive;
    ASSERT_EQ(archive.Open(source), zip::ZipError::None);

    const std::size_t before = gLive;
    gPeak = before;
    ZeroCountingSink sink;
    ASSERT_EQ(archive.Extract(archive.Entries()[0], sink), zip::ZipError::None);
    const std::size_t used = gPeak - before;
    EXPECT_EQ(sink.total, kSize);
    EXPECT_TRUE(sink.allZero);
    EXPECT_GT(used, 32u << 10) << "the counter must see the reader's buffers";
    EXPECT_LT(used, 256u << 10) << "peak heap during extraction";
    EXPECT_EQ(gLive, before) << "everything freed";
}

}  // namespace
