// A linked list of pointers that it does not own, compared by identity, with
// snapshot enumerators and range-for iteration from head to tail. No locking.
#pragma once

#include "foundation/Object.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace tov {

class LoggerListEnumerator : public fd::Object {
public:
    explicit LoggerListEnumerator(std::vector<void*> elements);

    // The next pointer, nullptr at the end.
    void* nextElement();
    std::uint32_t numTotal() const { return numElements_; }
    std::uint32_t numLeft() const { return numElements_ - currentElementIndex_; }

private:
    std::uint32_t numElements_;
    std::uint32_t currentElementIndex_ = 0;
    std::vector<void*> elements_;
};

class LoggerList : public fd::Object {
    struct Node {
        void* element;
        Node* prev = nullptr;
        std::unique_ptr<Node> next;
    };

public:
    LoggerList() = default;
    ~LoggerList() override;

    // A null pointer is ignored.
    void add(void* element);
    // The first node holding the pointer.
    void remove(void* element);
    // Every node holding it.
    void removeAll(void* element);
    void removeAllElements();
    bool contains(void* element) const;
    std::uint32_t count() const;

    fd::Ref<LoggerListEnumerator> listEnumerator() const;
    fd::Ref<LoggerListEnumerator> reverseListEnumerator() const;

    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = void*;
        using difference_type = std::ptrdiff_t;
        using pointer = void* const*;
        using reference = void*;

        Iterator() = default;
        explicit Iterator(const Node* node) : node_(node) {}
        void* operator*() const { return node_->element; }
        Iterator& operator++()
        {
            node_ = node_->next.get();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        const Node* node_ = nullptr;
    };
    Iterator begin() const { return Iterator(listHead_.get()); }
    Iterator end() const { return Iterator(nullptr); }

private:
    // Unlinks the node and answers the one after it.
    Node* unlink(Node* node);

    std::unique_ptr<Node> listHead_;
    Node* listTail_ = nullptr;
};

} // namespace tov
