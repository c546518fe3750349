// STList: a first-in first-out list of object pointers with its own recursive lock and a
// built-in iteration cursor. The list owns its nodes, never its items.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "STLock.h"

namespace vexlo {

template <class T>
struct STListNode {
    T* item;
    STListNode* next;  // null at the tail
};

// How callers use it:
//  - Taking the oldest item out: Lock(); item = GetFirst(); if (item) Remove(item); Unlock().
//  - Appending: Lock(); Append(item); Unlock().
//  - Emptying: Lock(); delete each item from GetFirst()/GetNext(); RemoveAll(); Unlock().
//  - GetCount() without the lock is a hint only; the step that follows takes the lock and
//    copes with finding the list empty.
// GetFirst, GetNext and RemoveAll do not lock: call them only with the lock held.
template <class T>
class STList {
public:
    using Node = STListNode<T>;

    STList() = default;
    virtual ~STList() { RemoveAll(); }

    STList(const STList&) = delete;
    STList& operator=(const STList&) = delete;

    // False when no node could be made or the lock was refused; the item stays with the caller.
    bool Append(T* item) {
        Node* node = new (std::nothrow) Node{item, nullptr};
        if (node == nullptr) {
            return false;
        }
        if (!m_lock.Lock()) {
            delete node;
            return false;
        }
        if (m_tail == nullptr) {
            m_head = node;
        } else {
            m_tail->next = node;
        }
        m_tail = node;
        m_count.fetch_add(1);
        m_lock.Unlock();
        return true;
    }

    // Unlinks the occurrence of item nearest the head. The cursor is not moved: the one place
    // where removal meets iteration (taking the oldest item) has the cursor past the head.
    bool Remove(T* item) {
        if (!m_lock.Lock()) {
            return false;
        }
        Node* previous = nullptr;
        Node* node = m_head;
        while (node != nullptr && node->item != item) {
            previous = node;
            node = node->next;
        }
        if (node == nullptr) {
            m_lock.Unlock();
            return false;
        }
        if (m_head == m_tail) {
            m_head = nullptr;
            m_tail = nullptr;
        } else if (node == m_head) {
            m_head = node->next;
        } else if (node == m_tail) {
            previous->next = nullptr;
            m_tail = previous;
        } else {
            previous->next = node->next;
        }
        delete node;
        m_count.fetch_sub(1);
        m_lock.Unlock();
        return true;
    }

    T* GetFirst() {
        m_cursor = m_head;
        return GetNext();
    }

    T* GetNext() {
        if (m_cursor == nullptr) {
            return nullptr;
        }
        T* item = m_cursor->item;
        m_cursor = m_cursor->next;
        return item;
    }

    void RemoveAll() {
        Node* node = m_head;
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = nullptr;
        m_tail = nullptr;
        m_cursor = nullptr;
        m_count.store(0);
    }

    int32_t GetCount() const { return m_count.load(); }

    bool Lock() { return m_lock.Lock(); }
    void Unlock() { m_lock.Unlock(); }

private:
    Node* m_head = nullptr;    // oldest
    Node* m_tail = nullptr;    // newest
    Node* m_cursor = nullptr;  // what GetNext returns next; moved only under the lock
    STLock m_lock;
    // Written under the lock; read without it by either thread as a hint, so atomic.
    std::atomic<int32_t> m_count{0};
};

}  // namespace vexlo
