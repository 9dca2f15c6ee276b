// Chunked memory of one parse's containers.
#include "support/json/JXArena.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tov {

namespace {

// Hands out container memory from a linked list of malloc'd chunks and frees the list when the
// reference count reaches zero. The count starts at a large bias, so releases during the parse
// cannot bring it to zero; finishParse then swaps the bias for the real number of containers.
// Destroying a tree batches its releases per thread through ReleaseScope, and 1 MiB chunks pass
// between arenas through a small lock-free pool.
constexpr std::size_t kSmallestChunk = 1024;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

// Full-size chunks waiting for the next arena. Plain atomic slots: nothing to
// destroy at exit, no lock on the parse path.
constexpr int kPooledChunks = 8;
std::atomic<void*> pooledChunks[kPooledChunks];

void* takePooledChunk() noexcept
{
    for (std::atomic<void*>& slot : pooledChunks) {
        if (slot.load(std::memory_order_relaxed) == nullptr)
            continue;
        // Another thread may empty the slot after the load, so the exchange can return null and
        // the search goes on.
        if (void* chunk = slot.exchange(nullptr, std::memory_order_acquire))
            return chunk;
    }
    return nullptr;
}

bool poolChunk(void* chunk) noexcept
{
    for (std::atomic<void*>& slot : pooledChunks) {
        void* empty = nullptr;
        if (slot.compare_exchange_strong(empty, chunk, std::memory_order_release, std::memory_order_relaxed))
            return true;
    }
    return false;
}

// The tree being destroyed on this thread.
struct PendingReleases {
    JXArena* arena = nullptr;
    std::uint64_t count = 0;
    unsigned depth = 0;
};
thread_local PendingReleases pending;

} // namespace

JXArena::ReleaseScope::ReleaseScope(JXArena* arena) noexcept : arena_(arena)
{
    if (!arena)
        return;
    if (pending.depth++ == 0) {
        pending.arena = arena;
        pending.count = 0;
    }
}

JXArena::ReleaseScope::~ReleaseScope()
{
    if (!arena_)
        return;
    if (arena_ == pending.arena)
        ++pending.count;
    else
        arena_->release();
    if (--pending.depth == 0) {
        // The arena outlives the nested destructions because their releases are held back until
        // here: an array holding two arrays of the same arena subtracts 3 at once.
        JXArena* arena = pending.arena;
        pending.arena = nullptr;
        arena->releaseMany(pending.count);
    }
}

JXArena* JXArena::create(std::size_t inputBytes)
{
    auto* arena = new JXArena();
    arena->nextChunk_ = std::clamp(inputBytes, kSmallestChunk, kLargestChunk);
    return arena;
}

void JXArena::newChunk(std::size_t atLeast)
{
    // A request too big for the planned chunk sets the size itself, with room for the header.
    std::size_t size = std::max(nextChunk_, atLeast + sizeof(Chunk) + 8);
    void* memory = size == kLargestChunk ? takePooledChunk() : nullptr;
    if (!memory)
        memory = std::malloc(size);
    if (!memory)
        throw std::bad_alloc();
    auto* chunk = static_cast<Chunk*>(memory);
    chunk->size = size;
    chunk->next = chunks_;
    chunks_ = chunk;
    cur_ = reinterpret_cast<char*>(chunk) + ((sizeof(Chunk) + 7) & ~std::size_t{7});
    end_ = reinterpret_cast<char*>(chunk) + size;
    nextChunk_ = std::min(nextChunk_ * 2, kLargestChunk);
}

void JXArena::finishParse() noexcept
{
    // With three containers made and one already released, the count is bias - 1; subtracting bias
    // - 3 leaves 2.
    std::uint64_t drop = kParseBias - allocated_;
    if (refs_.fetch_sub(drop, std::memory_order_acq_rel) == drop)
        destroy();
}

void JXArena::destroy() noexcept
{
    for (Chunk* c = chunks_; c;) {
        // Read first, because pooling or freeing gives the chunk away.
        Chunk* next = c->next;
        if (c->size != kLargestChunk || !poolChunk(c))
            std::free(c);
        c = next;
    }
    delete this;
}

} // namespace tov
