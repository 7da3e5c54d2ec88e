#ifndef ORVANE_NETAUTOADAPTOR_ARRAYITEM_H
#define ORVANE_NETAUTOADAPTOR_ARRAYITEM_H

#include <atomic>
#include <cstddef>
#include <vector>

namespace Orvane {
namespace NetAutoAdaptor {

// Base of objects kept in position-tracked arrays. N tells several such bases
// of one class apart (an object may sit in two arrays at once).
template <int N>
class CArrayItem
{
public:
    CArrayItem() : m_position(-1) {}
    // A copy sits in no array yet.
    CArrayItem(const CArrayItem&) : m_position(-1) {}
    CArrayItem& operator=(const CArrayItem&) { return *this; }
    virtual ~CArrayItem() {}

    int getPosition() const { return m_position.load(std::memory_order_relaxed); }
    void setPosition(int pos) { m_position.store(pos, std::memory_order_relaxed); }

private:
    std::atomic<int> m_position;
};

// Unordered array of items that know their own position, so removal is
// constant-time: the last item moves into the gap and takes its position.
template <class T, int N>
class TItemArray
{
public:
    void append(T* item)
    {
        static_cast<CArrayItem<N>*>(item)->setPosition(static_cast<int>(m_items.size()));
        m_items.push_back(item);
    }

    // False when the item is not at its recorded place in this array.
    bool remove(T* item)
    {
        CArrayItem<N>* base = item;
        int pos = base->getPosition();
        if (pos < 0 || static_cast<std::size_t>(pos) >= m_items.size() || m_items[pos] != item)
            return false;
        T* last = m_items.back();
        m_items[pos] = last;
        static_cast<CArrayItem<N>*>(last)->setPosition(pos);
        m_items.pop_back();
        base->setPosition(-1);
        return true;
    }

    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    T* operator[](std::size_t i) const { return m_items[i]; }
    typename std::vector<T*>::const_iterator begin() const { return m_items.begin(); }
    typename std::vector<T*>::const_iterator end() const { return m_items.end(); }

private:
    std::vector<T*> m_items;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif
