// Element receipts over a counting semaphore.
#include "xmpp/utilities/XMPPElementReceipt.h"

#include "dispatch/Clock.h"
#include "dispatch/Semaphore.h"

namespace tov {

// Passes an outcome to a waiter: each signal sets its flag bit before it signals the semaphore, so
// a woken waiter finds the outcome recorded.
XMPPElementReceipt::XMPPElementReceipt() : semaphore_(dispatch::Semaphore::make(0)) {}

XMPPElementReceipt::~XMPPElementReceipt() = default;

void XMPPElementReceipt::signalSuccess()
{
    atomicFlags_.fetch_or(kSuccess, std::memory_order_seq_cst);
    semaphore_->signal();
}

void XMPPElementReceipt::signalFailure()
{
    atomicFlags_.fetch_or(kFailure, std::memory_order_seq_cst);
    semaphore_->signal();
}

bool XMPPElementReceipt::wait(double timeout)
{
    std::uint32_t flags = atomicFlags_.fetch_or(0, std::memory_order_seq_cst);
    if (flags != 0)
        return flags == kSuccess;
    dispatch::WaitResult result = semaphore_->wait(timeout < 0 ? dispatch::kForever : timeout);
    flags = atomicFlags_.fetch_or(0, std::memory_order_seq_cst);
    // Success and failure together make 3, which is not kSuccess, so the answer is false; a
    // timed-out wait is false too.
    return result == dispatch::WaitResult::Done && flags == kSuccess;
}

} // namespace tov
