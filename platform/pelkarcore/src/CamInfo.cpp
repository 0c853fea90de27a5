// Camera descriptions and the process-wide camera list.
#include "pelkar/CamInfo.h"

#include <deque>
#include <mutex>

#include "pelkar/PelkException.h"
#include "sim/Device.h"
#include "sim/Faults.h"
#include "sim/Fork.h"
#include "sim/Journal.h"
#include "sim/Live.h"

namespace Pelkar {

using sim::CheckFault;
using sim::JournalAdd;

// ---- CamInfo ----

CamInfo::CamInfo() {
    // The check stands before LiveAdd: if it throws, the object was not counted, and its
    // destructor, which would remove it, does not run.
    CheckFault("CamInfo::CamInfo");
    sim::LiveAdd("CamInfo", this);
}

CamInfo::CamInfo(CamInfo const &other) : m_texts(other.m_texts), m_connectable(other.m_connectable) {
    CheckFault("CamInfo::CamInfo");
    sim::LiveAdd("CamInfo", this);
}

// Used when the camera list builds its entries. It has no fault check, so a fault set for
// "CamInfo::CamInfo" does not strike while the list is being rebuilt.
CamInfo::CamInfo(sim::CamInfoTexts const &texts, bool connectable) : m_texts(texts), m_connectable(connectable) {
    sim::LiveAdd("CamInfo", this);
}

// Only the description is replaced. The object was counted as live when it was constructed, so the
// live count stays as it is.
CamInfo &CamInfo::operator=(CamInfo const &other) {
    m_texts = other.m_texts;
    m_connectable = other.m_connectable;
    return *this;
}

CamInfo::~CamInfo() { sim::LiveRemove("CamInfo", this); }

// Shared body of the text getters. The operation name serves both as the fault point and, with
// "()" added, as the journal entry, so GetId checks "CamInfo::GetId" and journals
// "CamInfo::GetId()".
PelkString CamInfo::Text(sim::CamInfoText which, char const *op) const {
    CheckFault(op);
    JournalAdd(std::string(op) + "()");
    return PelkString(m_texts[which]);
}

PelkString CamInfo::GetId() const { return Text(sim::kId, "CamInfo::GetId"); }
PelkString CamInfo::GetModelName() const { return Text(sim::kModelName, "CamInfo::GetModelName"); }
PelkString CamInfo::GetSerialNumber() const { return Text(sim::kSerialNumber, "CamInfo::GetSerialNumber"); }
PelkString CamInfo::GetTLType() const { return Text(sim::kTLType, "CamInfo::GetTLType"); }
PelkString CamInfo::GetVendorName() const { return Text(sim::kVendorName, "CamInfo::GetVendorName"); }
PelkString CamInfo::GetUSB3VisionGUID() const { return Text(sim::kUSB3VisionGUID, "CamInfo::GetUSB3VisionGUID"); }
PelkString CamInfo::GetUSBPortID() const { return Text(sim::kUSBPortID, "CamInfo::GetUSBPortID"); }
PelkString CamInfo::GetGevIpAddress() const { return Text(sim::kGevIpAddress, "CamInfo::GetGevIpAddress"); }
PelkString CamInfo::GetGevSubnetMask() const { return Text(sim::kGevSubnetMask, "CamInfo::GetGevSubnetMask"); }
PelkString CamInfo::GetGevGateway() const { return Text(sim::kGevGateway, "CamInfo::GetGevGateway"); }
PelkString CamInfo::GetGevMACAddress() const { return Text(sim::kGevMACAddress, "CamInfo::GetGevMACAddress"); }

bool CamInfo::IsConnectable() const {
    CheckFault("CamInfo::IsConnectable");
    JournalAdd("CamInfo::IsConnectable()");
    return m_connectable;
}

// ---- CamInfoListIterator ----

CamInfoListIterator::CamInfoListIterator() {
    // A default iterator has no snapshot: incrementing it does nothing and dereferencing it
    // throws.
    CheckFault("CamInfoListIterator::CamInfoListIterator");
    sim::LiveAdd("CamInfoListIterator", this);
}

CamInfoListIterator::CamInfoListIterator(CamInfoListIterator const &other)
    : m_snapshot(other.m_snapshot), m_index(other.m_index) {
    CheckFault("CamInfoListIterator::CamInfoListIterator");
    sim::LiveAdd("CamInfoListIterator", this);
}

// Holding the snapshot pins the list as it was at begin() or end(), so a Refresh during a loop
// neither moves nor removes what this iterator sees.
CamInfoListIterator::CamInfoListIterator(std::shared_ptr<sim::CamInfoSnapshot const> snapshot, size_t index)
    : m_snapshot(std::move(snapshot)), m_index(index) {
    sim::LiveAdd("CamInfoListIterator", this);
}

CamInfoListIterator &CamInfoListIterator::operator=(CamInfoListIterator const &other) {
    CheckFault("CamInfoListIterator::operator=");
    m_snapshot = other.m_snapshot;
    m_index = other.m_index;
    return *this;
}

CamInfoListIterator::~CamInfoListIterator() { sim::LiveRemove("CamInfoListIterator", this); }

bool CamInfoListIterator::operator==(CamInfoListIterator const &other) const {
    CheckFault("CamInfoListIterator::operator==");
    // Snapshots are compared by identity, not by content. Iterators taken before and after a
    // Refresh differ even at the same index, so a loop needs both its ends from the same snapshot.
    return m_snapshot == other.m_snapshot && m_index == other.m_index;
}

bool CamInfoListIterator::operator!=(CamInfoListIterator const &other) const {
    CheckFault("CamInfoListIterator::operator!=");
    return !(m_snapshot == other.m_snapshot && m_index == other.m_index);
}

CamInfoListIterator CamInfoListIterator::operator++(int) {
    CheckFault("CamInfoListIterator::operator++");
    CamInfoListIterator previous(*this);
    // The index stops at the size, which is the end position. In a list of two it goes from 0 to 1
    // to 2 and stays at 2.
    if (m_snapshot && m_index < m_snapshot->size())
        m_index++;
    return previous;
}

CamInfo &CamInfoListIterator::operator*() const {
    CheckFault("CamInfoListIterator::operator*");
    // Covers the default iterator and the end position alike, so neither reads past the entries.
    if (!m_snapshot || m_index >= m_snapshot->size())
        throw InvalidArgumentException("Iterator is not on an entry of the camera list");
    return *(*m_snapshot)[m_index];
}

// ---- CamInfoList ----

namespace {

// The one real list behind CamInfoList. Readers take the current snapshot and work on it without a
// lock; Update builds a new one and swaps the pointer, and a published snapshot is not changed
// again.
class CamInfoListImpl : public CamInfoList {
public:
    CamInfoListImpl() { Update(); }

    // Rebuilds the snapshot from the simulated bus. Entries whose description
    // did not change keep their object; replaced ones are kept for the life
    // of the process, so references to them stay valid.
    void Update() {
        // The device list is fetched before m_mutex is taken, so the two steps do not nest. Inside
        // the loop the order is m_mutex first and then a device's mutex; code that took them the
        // other way round could deadlock with this.
        auto devices = sim::Devices();
        std::lock_guard<std::mutex> lock(m_mutex);
        auto next = std::make_shared<sim::CamInfoSnapshot>();
        for (auto &d : devices) {
            sim::CamInfoTexts texts;
            bool connectable;
            {
                std::lock_guard<std::mutex> dl(d->mutex);
                // Offline devices are left out of the new snapshot. Their former entries stay in
                // m_entries, so references to them hold.
                if (!d->online)
                    continue;
                texts = d->texts;
                connectable = d->connectable;
            }
            CamInfo *entry = nullptr;
            // Only the latest snapshot is searched. A camera that was missing from one Update and
            // returns in the next gets a new CamInfo, even if its description is the same.
            if (m_snapshot)
                for (CamInfo *old : *m_snapshot)
                    if (SameAs(*old, texts, connectable))
                        entry = old;
            if (!entry) {
                // Entries are added and not removed, and each is its own heap object, so the bare
                // pointers in the snapshots stay valid while the container grows.
                m_entries.emplace_back(new CamInfo(texts, connectable));
                entry = m_entries.back().get();
            }
            next->push_back(entry);
        }
        // Iterators and callers holding the previous snapshot keep it through their own shared
        // pointer.
        m_snapshot = next;
    }

    std::shared_ptr<sim::CamInfoSnapshot const> Current() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_snapshot;
    }

    // Makes the list's mutex known to the fork handling, with its rank among the locks registered
    // there.
    void RegisterForkLock() { sim::ForkLock(m_mutex, sim::kForkRankCameraList); }

private:
    static bool SameAs(CamInfo const &info, sim::CamInfoTexts const &texts, bool connectable) {
        // Connectability counts as part of the description, so a camera whose connectable flag
        // changed gets a new entry, while references to the old one go on showing the old value.
        return info.SimTexts() == texts && info.SimConnectable() == connectable;
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<sim::CamInfoSnapshot const> m_snapshot;
    std::deque<std::unique_ptr<CamInfo>> m_entries;
};

CamInfoListImpl &Impl() {
    // The initialiser of a local static runs once, even with several threads arriving together.
    // The lock is registered inside it, before any caller can get hold of the list.
    static CamInfoListImpl *list = [] {
        auto *l = new CamInfoListImpl();  // lives for the process
        l->RegisterForkLock();
        return l;
    }();
    return *list;
}

}  // namespace

CamInfoList::CamInfoList() = default;
CamInfoList::~CamInfoList() = default;

CamInfoList &CamInfoList::Get() {
    CheckFault("CamInfoList::Get");
    JournalAdd("CamInfoList::Get()");
    return Impl();
}

// Reads from the process-wide list whatever object it is called on.
std::shared_ptr<sim::CamInfoSnapshot const> CamInfoList::Snapshot() const { return Impl().Current(); }

CamInfo &CamInfoList::operator[](size_t index) {
    CheckFault("CamInfoList::operator[]");
    JournalAdd("CamInfoList::operator[](" + std::to_string(index) + ")");
    // One snapshot serves both the range check and the access, so a Refresh in between cannot
    // invalidate the index. With two entries, index 2 throws.
    auto snapshot = Snapshot();
    if (index >= snapshot->size())
        throw InvalidArgumentException("Index is out of the camera list");
    // The reference outlives the local snapshot because the list keeps its entries for the life of
    // the process.
    return *(*snapshot)[index];
}

bool CamInfoList::Refresh() {
    CheckFault("CamInfoList::Refresh");
    JournalAdd("CamInfoList::Refresh()");
    Impl().Update();
    // There is no failure value: a problem during the rebuild comes out as an exception.
    return true;
}

uint64_t CamInfoList::size() const {
    CheckFault("CamInfoList::size");
    JournalAdd("CamInfoList::size()");
    return Snapshot()->size();
}

// begin() and end() each take the snapshot current at their call, so they form a usable pair only
// if no Refresh falls between them.
CamInfoList::iterator CamInfoList::begin() {
    CheckFault("CamInfoList::begin");
    JournalAdd("CamInfoList::begin()");
    return iterator(Snapshot(), 0);
}

CamInfoList::iterator CamInfoList::end() {
    CheckFault("CamInfoList::end");
    JournalAdd("CamInfoList::end()");
    auto snapshot = Snapshot();
    // Read before the move, since the pointer is empty afterwards and the order in which arguments
    // are initialised must not matter.
    size_t n = snapshot->size();
    return iterator(std::move(snapshot), n);
}

}  // namespace Pelkar
