#pragma once

#include <QList>

#include <utility>

// The storage of one emptied list per element type and thread, handed to the
// next list of that type that needs no more. Drawing a template builds and
// drops a grid of cells and a list of form cells of about a megabyte each,
// once per template, and the allocator maps blocks of that size afresh every
// time (FixAllocatorThresholds): faulting their pages in again cost more than
// filling them. Only storage of up to kMaxSpareBytes is kept, so the memory
// of a large sheet still goes back when the sheet goes.
inline constexpr qsizetype kMaxSpareBytes = qsizetype(2) * 1024 * 1024;

namespace spare_detail
{
template <class T> QList<T> &Slot()
{
    thread_local QList<T> slot;
    return slot;
}
} // namespace spare_detail

// An empty list that holds at least `capacity` elements without allocating
// when the spare is that large; otherwise simply an empty list.
template <class T> QList<T> TakeSpareList(qsizetype capacity)
{
    QList<T> &slot = spare_detail::Slot<T>();
    if (capacity > 0 && slot.capacity() >= capacity)
        return std::exchange(slot, QList<T>());
    return QList<T>();
}

// Empties `list` and keeps its storage as the spare when it is larger than
// the spare held and within kMaxSpareBytes; a list shared with a copy keeps
// nothing.
template <class T> void KeepSpareList(QList<T> &&list)
{
    QList<T> kept = std::move(list);
    if (!kept.isDetached())
        return;
    kept.clear();
    QList<T> &slot = spare_detail::Slot<T>();
    if (kept.capacity() > slot.capacity() && kept.capacity() * qsizetype(sizeof(T)) <= kMaxSpareBytes)
        slot = std::move(kept);
}
