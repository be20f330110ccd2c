/*
 * Holds the triples in heap nodes and coordinates changes with enumeration. Inserting, removing,
 * clearing and searching take the optional lock for one call, whereas StartEnum(0) keeps it until
 * EndEnum(0) and records the owning thread. That record lets ClearList and FindElementNumber skip
 * a lock their caller already holds; InsertElement and RemoveElement rely on lockHeld instead.
 */
#include "base/common/CZUPointerList.h"

CZUPointerList::CZUPointerList(int locked) : locked_(locked) {
    if (locked_) lock_ = std::make_unique<ZUCriticalSection>();
}

CZUPointerList::~CZUPointerList() {
    if (cursorActive_[0]) EndEnum(0);
    EndEnum(1);
    for (ZUPointerListElement* e = first_; e;) {
        ZUPointerListElement* next = e->next;
        delete e;
        e = next;
    }
}

// Only the enumerating thread stores its own id, so the answer cannot change under the caller; the
// member is atomic because other threads compare it without the lock.
bool CZUPointerList::holdsCursor0() const {
    return cursor0Owner_.load() == std::this_thread::get_id();
}

void CZUPointerList::lock(int lockHeld) {
    if (lock_ && !lockHeld) lock_->enterExclusive();
}

void CZUPointerList::unlock(int lockHeld) {
    if (lock_ && !lockHeld) lock_->leaveExclusive();
}

bool CZUPointerList::InsertElement(void* p, int a, int b, int after, int lockHeld) {
    lock(lockHeld);
    bool inserted = true;
    if (!first_) {
        first_ = last_ = new ZUPointerListElement{p, a, b, nullptr, nullptr};
        count_ = 1;
    } else if (after < -1) {
        // Reached only on a non-empty list: an empty one accepts any value of after.
        inserted = false;
    } else {
        // With three elements, after 0 puts the new one at index 1, while -1 or 3 appends it.
        ZUPointerListElement* previous = (after == -1 || after >= count_) ? last_ : GetElement(after);
        auto* element = new ZUPointerListElement{p, a, b, previous, previous->next};
        if (previous->next)
            previous->next->previous = element;
        else
            last_ = element;
        previous->next = element;
        ++count_;
    }
    unlock(lockHeld);
    return inserted;
}

// Expects the lock to be held already, since it changes the links, the ends and both cursors.
void CZUPointerList::unlink(ZUPointerListElement* element) {
    // A cursor standing on the element moves on instead of pointing at freed memory.
    for (ZUPointerListElement*& position : position_)
        if (position == element) position = element->next;
    if (element->previous)
        element->previous->next = element->next;
    else
        first_ = element->next;
    if (element->next)
        element->next->previous = element->previous;
    else
        last_ = element->previous;
    delete element;
    --count_;
}

bool CZUPointerList::RemoveElement(int index, int lockHeld) {
    lock(lockHeld);
    ZUPointerListElement* element = GetElement(index);
    if (element) unlink(element);
    unlock(lockHeld);
    return element != nullptr;
}

void CZUPointerList::ClearList() {
    lock(holdsCursor0());
    while (first_)
        unlink(first_);
    unlock(holdsCursor0());
}

ZUPointerListElement* CZUPointerList::GetElement(int index) {
    if (index < 0 || index >= count_) return nullptr;
    ZUPointerListElement* e = first_;
    for (int i = 0; i < index && e; ++i)
        e = e->next;
    return e;
}

int CZUPointerList::FindElementNumber(void* p) {
    if (!p) return -1;
    // Walks on its own: a cursor 0 enumeration of the caller stays as it is.
    bool held = holdsCursor0();
    lock(held);
    int found = -1, index = 0;
    for (ZUPointerListElement* e = first_; e; e = e->next, ++index) {
        if (e->pointer == p) {
            found = index;
            break;
        }
    }
    unlock(held);
    return found;
}

void CZUPointerList::StartEnum(int cursor) {
    if (cursor == 0) {
        // The lock is not recursive, so taking it again would block this thread on itself; the
        // running enumeration keeps its place and does not restart.
        if (holdsCursor0()) return;
        // Another thread's enumeration is waited for, never joined.
        lock(0);
        // Stored only once the lock is held, so the id never names a thread that is still waiting.
        cursor0Owner_.store(std::this_thread::get_id());
        cursorActive_[0] = true;
        position_[0] = first_;
    } else if (cursor == 1 && !cursorActive_[1]) {
        cursorActive_[1] = true;
        position_[1] = first_;
    }
}

int CZUPointerList::GetNextElement(void*& p, int& a, int& b, int cursor) {
    if (cursor < 0 || cursor > 1 || !cursorActive_[cursor] || !position_[cursor]) return 0;
    ZUPointerListElement* e = position_[cursor];
    p = e->pointer;
    a = e->a;
    b = e->b;
    // The cursor moves on before the caller sees the triple, so the caller may remove that element
    // without losing its place.
    position_[cursor] = e->next;
    return 1;
}

void CZUPointerList::EndEnum(int cursor) {
    if (cursor == 0) {
        if (!holdsCursor0()) return;
        cursorActive_[0] = false;
        position_[0] = nullptr;
        // Cleared before the unlock; done afterwards, it could wipe the id that the next
        // enumerating thread has just stored.
        cursor0Owner_.store(std::thread::id());
        unlock(0);
    } else if (cursor == 1) {
        cursorActive_[1] = false;
        position_[1] = nullptr;
    }
}
