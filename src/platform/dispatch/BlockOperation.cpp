// Block operations.
#include "dispatch/BlockOperation.h"

#include "dispatch/Diagnostics.h"

namespace tov::dispatch {

// Gathers blocks in a list guarded by a mutex and calls them in order when the operation runs.
// Empty blocks are dropped.
fd::Ref<BlockOperation> BlockOperation::make(Block block)
{
    auto op = std::make_shared<BlockOperation>();
    op->addExecutionBlock(std::move(block));
    return op;
}

void BlockOperation::addExecutionBlock(Block block)
{
    if (!block)
        return;
    if (isExecuting() || isFinished()) {
        reportProgrammingError("a block was added to an operation that already started");
        return;
    }
    std::lock_guard lock(blocksMutex_);
    blocks_.push_back(std::move(block));
}

std::vector<Block> BlockOperation::executionBlocks() const
{
    std::lock_guard lock(blocksMutex_);
    return blocks_;
}

void BlockOperation::main()
{
    std::vector<Block> blocks;
    {
        std::lock_guard lock(blocksMutex_);
        // Taking the list out lets the blocks run without the lock, so one may call
        // executionBlocks(), which is then empty, without deadlock.
        blocks.swap(blocks_);
    }
    for (const auto& block : blocks)
        block();
}

} // namespace tov::dispatch
