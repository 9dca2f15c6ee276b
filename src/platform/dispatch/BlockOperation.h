// An operation whose work is one or more blocks, run in the order added on
// the thread that runs the operation. The blocks are released once they ran
// (so a block may hold the operation without keeping it alive for ever).
#pragma once

#include "dispatch/Operation.h"

namespace tov::dispatch {

class BlockOperation : public Operation {
public:
    static fd::Ref<BlockOperation> make(Block block);

    // Adding a block after the operation started is a programming error (reported, ignored).
    void addExecutionBlock(Block block);
    std::vector<Block> executionBlocks() const;

    void main() override;

private:
    mutable std::mutex blocksMutex_;
    std::vector<Block> blocks_;
};

} // namespace tov::dispatch
