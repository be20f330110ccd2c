#pragma once
// A doubly linked list of (pointer, int, int) triples with an optional lock and two
// enumeration cursors. Cursor 0 holds the list's lock exclusively from StartEnum(0) to
// EndEnum(0): while it runs, the enumerating thread passes lockHeld = 1 to Insert/Remove
// (the lock is not recursive) and other threads that change or enumerate with cursor 0 wait.
// Cursor 1 takes no lock (the owner thread, or code already inside a locked section).
// The carried pointers are never freed by the list.

#include "base/common/ZUCriticalSection.h"

#include <atomic>
#include <memory>
#include <thread>

struct ZUPointerListElement {
    void* pointer;
    int a;
    int b;
    ZUPointerListElement* previous;
    ZUPointerListElement* next;
};

class CZUPointerList {
public:
    explicit CZUPointerList(int locked);
    ~CZUPointerList();
    CZUPointerList(const CZUPointerList&) = delete;
    CZUPointerList& operator=(const CZUPointerList&) = delete;

    // Inserts after the element at index `after`; -1 or past the end appends. False for after < -1
    // on a non-empty list.
    bool InsertElement(void* p, int a, int b, int after, int lockHeld);
    bool RemoveElement(int index, int lockHeld);
    void ClearList();
    // No lock: the owner thread, or under cursor 0.
    ZUPointerListElement* GetElement(int index);
    // Index of the first element carrying p, or -1.
    int FindElementNumber(void* p);
    int GetCount() const { return count_; }

    void StartEnum(int cursor);
    // 1 with the next triple, 0 at the end or when the cursor is not active.
    int GetNextElement(void*& p, int& a, int& b, int cursor);
    void EndEnum(int cursor);

private:
    bool holdsCursor0() const;
    void lock(int lockHeld);
    void unlock(int lockHeld);
    void unlink(ZUPointerListElement* element);

    std::unique_ptr<ZUCriticalSection> lock_;
    int count_ = 0;
    int locked_;
    bool cursorActive_[2] = {false, false};
    ZUPointerListElement* first_ = nullptr;
    ZUPointerListElement* last_ = nullptr;
    ZUPointerListElement* position_[2] = {nullptr, nullptr};
    std::atomic<std::thread::id> cursor0Owner_{};
};
