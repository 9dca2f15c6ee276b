// The memory of one parse's containers: bump allocation from growing chunks,
// all freed together when the last container made from it is destroyed.
//
// A container kept from a large document therefore keeps the document's
// container memory alive (text and numbers are not in it). Full-size chunks
// are kept for the next parse (up to eight, process-wide), so that large
// documents do not hand their memory back to the system and fault it in
// again every time. The arena counts
// its containers without atomics while the parse runs and settles the count
// once at the end (finishParse), so that a container released by any thread
// later frees the arena at the right moment.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tov {

class JXArena {
public:
    // An arena whose first chunk suits an input of `inputBytes`.
    static JXArena* create(std::size_t inputBytes);
    JXArena(const JXArena&) = delete;
    JXArena& operator=(const JXArena&) = delete;

    // Memory for one container (8-byte aligned); the container must call
    // release() when it is destroyed.
    void* allocate(std::size_t bytes)
    {
        bytes = (bytes + 7) & ~std::size_t{7};
        if (static_cast<std::size_t>(end_ - cur_) < bytes)
            newChunk(bytes);
        void* p = cur_;
        cur_ += bytes;
        ++allocated_;
        return p;
    }
    void release() noexcept { releaseMany(1); }
    void releaseMany(std::uint64_t n) noexcept
    {
        if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n)
            destroy();
    }
    // The parser is done: from now on only the containers hold the arena.
    void finishParse() noexcept;

    // Wraps the destruction of a container made in `arena` (or of none, for
    // null). When a tree is destroyed, the releases of its containers that
    // share the outermost one's arena are counted on the destroying thread and
    // reach the shared count in one step at the end.
    class ReleaseScope {
    public:
        explicit ReleaseScope(JXArena* arena) noexcept;
        ~ReleaseScope();
        ReleaseScope(const ReleaseScope&) = delete;
        ReleaseScope& operator=(const ReleaseScope&) = delete;

    private:
        JXArena* arena_;
    };

private:
    struct Chunk {
        Chunk* next;
        std::size_t size;
    };
    static constexpr std::uint64_t kParseBias = std::uint64_t{1} << 62;

    JXArena() = default;
    ~JXArena() = default;
    void newChunk(std::size_t atLeast);
    void destroy() noexcept;

    char* cur_ = nullptr;
    char* end_ = nullptr;
    Chunk* chunks_ = nullptr;
    std::size_t nextChunk_ = 0;
    std::uint64_t allocated_ = 0;
    std::atomic<std::uint64_t> refs_{kParseBias};
};

} // namespace tov
