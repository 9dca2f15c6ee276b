// The list of unowned pointers and its enumerators.
#include "xmpp/utilities/LoggerList.h"

namespace tov {

// Keeps opaque pointers in a doubly linked list where each next link owns the following node,
// while the prev links and the tail only point. Adding appends at the tail, and both ways of
// removing a single pointer value go through unlink, which mends the links around the node.
// Enumerators walk a vector copied when they are made, so later changes to the list do not reach
// them.
LoggerListEnumerator::LoggerListEnumerator(std::vector<void*> elements)
    : numElements_(static_cast<std::uint32_t>(elements.size())), elements_(std::move(elements))
{
}

void* LoggerListEnumerator::nextElement()
{
    if (currentElementIndex_ >= numElements_)
        return nullptr;
    return elements_[currentElementIndex_++];
}

LoggerList::~LoggerList()
{
    removeAllElements();
}

void LoggerList::add(void* element)
{
    if (!element)
        return;
    auto node = std::make_unique<Node>();
    node->element = element;
    node->prev = listTail_;
    // Taken first, because the move below leaves node empty.
    Node* raw = node.get();
    if (listTail_)
        listTail_->next = std::move(node);
    else
        listHead_ = std::move(node);
    listTail_ = raw;
}

LoggerList::Node* LoggerList::unlink(Node* node)
{
    // The owner is the one link that holds the node: its predecessor's next, or the head.
    // Unlinking B from A, B, C gives A's next C and C's prev A; unlinking C from the same list
    // moves the tail to B.
    std::unique_ptr<Node>& owner = node->prev ? node->prev->next : listHead_;
    std::unique_ptr<Node> gone = std::move(owner);
    owner = std::move(gone->next);
    if (owner)
        owner->prev = gone->prev;
    else
        listTail_ = gone->prev;
    return owner.get();
}

void LoggerList::remove(void* element)
{
    for (Node* n = listHead_.get(); n; n = n->next.get())
        if (n->element == element) {
            unlink(n);
            return;
        }
}

void LoggerList::removeAll(void* element)
{
    // unlink frees n, so the walk goes on from the node it returns.
    for (Node* n = listHead_.get(); n;)
        n = n->element == element ? unlink(n) : n->next.get();
}

void LoggerList::removeAllElements()
{
    // One node at a time: a long chain must not free itself recursively.
    while (listHead_)
        listHead_ = std::move(listHead_->next);
    listTail_ = nullptr;
}

bool LoggerList::contains(void* element) const
{
    for (void* e : *this)
        if (e == element)
            return true;
    return false;
}

std::uint32_t LoggerList::count() const
{
    std::uint32_t n = 0;
    for (void* e : *this) {
        (void)e;
        ++n;
    }
    return n;
}

fd::Ref<LoggerListEnumerator> LoggerList::listEnumerator() const
{
    std::vector<void*> elements;
    for (void* e : *this)
        elements.push_back(e);
    return fd::make<LoggerListEnumerator>(std::move(elements));
}

fd::Ref<LoggerListEnumerator> LoggerList::reverseListEnumerator() const
{
    std::vector<void*> elements;
    for (const Node* n = listTail_; n; n = n->prev)
        elements.push_back(n->element);
    return fd::make<LoggerListEnumerator>(std::move(elements));
}

} // namespace tov
