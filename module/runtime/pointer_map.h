#pragma once
// A map from pointers to small values in one array, used by the lifetime
// runtime of the module and by its callback places (plain C++, no Python).
// Not synchronised: each user says which lock guards its maps.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace pelkar_frame {

// A map from pointers (never null) to small values, in one array probed
// linearly: no allocation per entry, and it shrinks again when entries go.
template <class V>
class PointerMap {
public:
    PointerMap() = default;
    PointerMap(PointerMap const &) = delete;
    PointerMap &operator=(PointerMap const &) = delete;

    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }

    template <class F>
    void each(F f) const {
        for (Slot const &slot : slots_)
            if (slot.key)
                f(slot.value);
    }

    void swap(PointerMap &other) {
        slots_.swap(other.slots_);
        std::swap(capacity_, other.capacity_);
        std::swap(mask_, other.mask_);
        std::swap(count_, other.count_);
    }

    V *find(void const *key) {
        if (count_ == 0 || !key)
            return nullptr;
        for (size_t i = slot_of(key);; i = (i + 1) & mask_) {
            if (slots_[i].key == key)
                return &slots_[i].value;
            if (!slots_[i].key)
                return nullptr;
        }
    }

    // The share of the slots in use (in sixteenths, 8 to 13; 12 unless
    // set) beyond which the array doubles. Maps that grow together (the
    // shards of one map) each set their own, so that they do not all
    // double at the same time.
    void set_growth(unsigned sixteenths) { grow16_ = sixteenths; }

    // Adds or replaces the entry of `key`. Throws std::bad_alloc.
    void set(void *key, V const &value) {
        if ((count_ + 1) * 16 > capacity_ * grow16_)
            resize(capacity_ ? capacity_ * 2 : 16);
        size_t i = slot_of(key);
        while (slots_[i].key && slots_[i].key != key)
            i = (i + 1) & mask_;
        if (!slots_[i].key) {
            slots_[i].key = key;
            count_++;
        }
        slots_[i].value = value;
    }

    void erase(void const *key) { take(key, nullptr); }

    // Removes the entry of `key`, storing its value in *value (when given).
    // False when there is none.
    bool take(void const *key, V *value) {
        if (count_ == 0 || !key)
            return false;
        size_t i = slot_of(key);
        while (slots_[i].key != key) {
            if (!slots_[i].key)
                return false;
            i = (i + 1) & mask_;
        }
        if (value)
            *value = slots_[i].value;
        // Moves back the entries that follow, so that no probe sequence
        // breaks at the freed slot.
        for (size_t j = (i + 1) & mask_; slots_[j].key; j = (j + 1) & mask_) {
            size_t home = slot_of(slots_[j].key);
            bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i].key = nullptr;
        count_--;
        if (capacity_ > 64 && count_ * 8 < capacity_) {
            try {
                resize(capacity_ / 2);
            } catch (...) {
            }
        }
        return true;
    }

private:
    struct Slot {
        void *key;
        V value;
    };

    size_t slot_of(void const *key) const {
        uint64_t x = (uint64_t)(uintptr_t)key;
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return (size_t)x & mask_;
    }

    void resize(size_t capacity) {
        std::vector<Slot> old(capacity, Slot{nullptr, V()});
        old.swap(slots_);
        capacity_ = capacity;
        mask_ = capacity - 1;
        count_ = 0;
        for (Slot &slot : old) {
            if (slot.key) {
                size_t i = slot_of(slot.key);
                while (slots_[i].key)
                    i = (i + 1) & mask_;
                slots_[i] = slot;
                count_++;
            }
        }
    }

    std::vector<Slot> slots_;
    size_t capacity_ = 0;
    size_t mask_ = 0;
    size_t count_ = 0;
    unsigned grow16_ = 12;
};

}  // namespace pelkar_frame
