// Feature lists and their positions.
#include "pelkar/Feature.h"

#include "sim/Faults.h"
#include "sim/Live.h"

namespace Pelkar {

using sim::CheckFault;

namespace {
// Passes the length explicitly, so a name with a zero byte inside it keeps all its bytes in the
// lookup key.
std::string Key(PelkString const &name) { return std::string(name.c_str(), name.length()); }
}  // namespace

// m_alive is a token that lives as long as the list. Positions watch it weakly, so they can tell
// that their list is gone without touching its memory.
FeatureList::FeatureList() : m_alive(std::make_shared<char>(0)) { sim::LiveAdd("FeatureList", this); }

// Copies every Feature into a new object, so the two lists own separate ones. The copy gets its
// own m_alive token; positions on the source stay tied to the source.
FeatureList::FeatureList(FeatureList const &other) : m_alive(std::make_shared<char>(0)) {
    sim::LiveAdd("FeatureList", this);
    std::lock_guard<std::mutex> lock(other.m_mutex);
    for (auto const &item : other.m_items)
        m_items.push_back(Item{item.name, std::unique_ptr<Feature>(new Feature(*item.feature))});
    // The stored positions stay right because the items were copied in the same order.
    m_index = other.m_index;
}

// Builds the copy under the source's lock, then swaps it in under this list's lock. The two locks
// are not held together, so a = b and b = a on two threads cannot deadlock, and a copy that throws
// leaves this list as it was. m_alive is kept, so positions on this list stay usable, but
// references to its former features become invalid.
FeatureList &FeatureList::operator=(FeatureList const &other) {
    if (this == &other)
        return *this;
    std::vector<Item> items;
    std::unordered_map<std::string, size_t> index;
    {
        std::lock_guard<std::mutex> lock(other.m_mutex);
        for (auto const &item : other.m_items)
            items.push_back(Item{item.name, std::unique_ptr<Feature>(new Feature(*item.feature))});
        index = other.m_index;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items.swap(items);
    m_index.swap(index);
    return *this;
}

FeatureList::~FeatureList() { sim::LiveRemove("FeatureList", this); }

// Reports an absent name as the item count: in a list of 3 items, 0 to 2 are hits and 3 means not
// found. The callers compare with GetSize() or use the value directly as the end position.
size_t FeatureList::IndexOf(std::string const &name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(name);
    return it == m_index.end() ? m_items.size() : it->second;
}

// Throws for an unknown name instead of adding it, unlike a standard map. The reference survives
// later Append calls, because a growing vector moves the unique_ptrs and not the features they
// own.
Feature &FeatureList::operator[](PelkString const &name) {
    CheckFault("FeatureList::operator[]");
    std::string key = Key(name);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(key);
    if (it != m_index.end())
        return *m_items[it->second].feature;
    throw FeatureAccessException(("Feature '" + key + "' not found in the list").c_str());
}

bool FeatureList::HasFeature(PelkString const &name) const {
    CheckFault("FeatureList::HasFeature");
    return IndexOf(Key(name)) != GetSize();
}

bool FeatureList::IsReadable(PelkString const &name) const {
    CheckFault("FeatureList::IsReadable");
    size_t i = IndexOf(Key(name));
    if (i == GetSize())
        return false;
    // A feature that throws while being asked counts as not readable, so the caller gets a plain
    // answer.
    try {
        return At(i).IsReadable();
    } catch (PelkException &) {
        return false;
    }
}

bool FeatureList::IsWritable(PelkString const &name) const {
    CheckFault("FeatureList::IsWritable");
    size_t i = IndexOf(Key(name));
    if (i == GetSize())
        return false;
    try {
        return At(i).IsWritable();
    } catch (PelkException &) {
        return false;
    }
}

size_t FeatureList::GetSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_items.size();
}

FeatureListIterator FeatureList::begin() const {
    CheckFault("FeatureList::begin");
    return FeatureListIterator(this, 0);
}

FeatureListIterator FeatureList::end() const {
    CheckFault("FeatureList::end");
    // The end position is the size at the time of this call. With 2 items it is index 2, which a
    // later Append turns into the position of the new item.
    return FeatureListIterator(this, GetSize());
}

FeatureListIterator FeatureList::find(PelkString const &name) const {
    CheckFault("FeatureList::find");
    // An absent name yields the same position as end(), since IndexOf then returns the item count.
    return FeatureListIterator(this, IndexOf(Key(name)));
}

// Stores a copy under m_entry, or under m_name when m_entry is empty. The first feature of a name
// wins: a duplicate is dropped and the stored one is returned, so names stay unique and m_index
// keeps matching m_items.
Feature &FeatureList::Append(Feature const &feature) {
    std::string name(feature.m_entry.empty() ? feature.m_name : feature.m_entry);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_index.find(name);
    if (it != m_index.end())
        return *m_items[it->second].feature;
    m_items.push_back(Item{name, std::unique_ptr<Feature>(new Feature(feature))});
    m_index.emplace(name, m_items.size() - 1);
    return *m_items.back().feature;
}

Feature &FeatureList::At(size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index >= m_items.size())
        throw InvalidArgumentException("Position is past the end of the feature list");
    return *m_items[index].feature;
}

// ---- positions ----

FeatureListIterator::FeatureListIterator() : m_list(nullptr), m_index(0) {
    sim::LiveAdd("FeatureListIterator", this);
}

FeatureListIterator::FeatureListIterator(FeatureList const *list, size_t index)
    : m_list(list), m_index(index), m_alive(list ? list->m_alive : std::shared_ptr<char>()) {
    sim::LiveAdd("FeatureListIterator", this);
}

FeatureListIterator::FeatureListIterator(FeatureListIterator const &other)
    : m_list(other.m_list), m_index(other.m_index), m_alive(other.m_alive) {
    sim::LiveAdd("FeatureListIterator", this);
}

FeatureListIterator &FeatureListIterator::operator=(FeatureListIterator const &other) {
    CheckFault("FeatureListIterator::operator=");
    m_list = other.m_list;
    m_index = other.m_index;
    m_alive = other.m_alive;
    return *this;
}

// Gives the list, or null for a position that never had one, and throws once the list is
// destroyed. m_list is tested first because a default-made position has an empty m_alive, which
// also counts as expired.
FeatureList const *FeatureListIterator::Live() const {
    if (m_list && m_alive.expired())
        throw InvalidArgumentException("The feature list of this position no longer exists");
    return m_list;
}

FeatureListIterator::~FeatureListIterator() { sim::LiveRemove("FeatureListIterator", this); }

bool FeatureListIterator::operator==(FeatureListIterator const &other) const {
    CheckFault("FeatureListIterator::operator==");
    // Compares only the pointer and the index, without Live(), so positions can still be compared
    // after their list is gone.
    return m_list == other.m_list && m_index == other.m_index;
}

bool FeatureListIterator::operator==(FeatureListIterator const &other) {
    // The cast picks the const overload; without it this function would call itself forever.
    return static_cast<FeatureListIterator const &>(*this) == other;
}

bool FeatureListIterator::operator!=(FeatureListIterator const &other) const {
    CheckFault("FeatureListIterator::operator!=");
    return !(m_list == other.m_list && m_index == other.m_index);
}

bool FeatureListIterator::operator!=(FeatureListIterator const &other) {
    return static_cast<FeatureListIterator const &>(*this) != other;
}

PelkString FeatureListIterator::GetName() const {
    CheckFault("FeatureListIterator::GetName");
    FeatureList const *list = Live();
    if (!list)
        throw InvalidArgumentException("Position belongs to no feature list");
    std::lock_guard<std::mutex> lock(list->m_mutex);
    if (m_index >= list->m_items.size())
        throw InvalidArgumentException("Position is past the end of the feature list");
    return PelkString(list->m_items[m_index].name);
}

// Returns the position from before the step. At the end the index stays put, so stepping further
// cannot run past the item count.
FeatureListIterator FeatureListIterator::operator++(int) {
    FeatureListIterator previous(*this);
    FeatureList const *list = Live();
    if (list && m_index < list->GetSize())
        ++m_index;
    return previous;
}

Feature &FeatureListIterator::operator*() const {
    FeatureList const *list = Live();
    if (!list)
        throw InvalidArgumentException("Position belongs to no feature list");
    return list->At(m_index);
}

}  // namespace Pelkar
