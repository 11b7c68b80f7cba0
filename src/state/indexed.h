#pragma once

#include <array>
#include <cstddef>

namespace zemo {

// A fixed array indexed First..Last, as the player's records are described.
// Every index is checked: a read outside the range gives a zero value, a write
// outside it lands in a spare cell that nothing reads. Indices come from drive
// answers and key entries, so an index out of range is input, not a bug.
template <typename T, int First, int Last>
class Indexed {
    static_assert(Last >= First);

public:
    static constexpr int first = First;
    static constexpr int last = Last;
    static constexpr int count = Last - First + 1;

    constexpr T& operator[](int i)
    {
        if (i < First || i > Last) {
            spare_ = T{};
            return spare_;
        }
        return items_[static_cast<std::size_t>(i - First)];
    }

    const T& operator[](int i) const
    {
        static const T zero{};
        if (i < First || i > Last)
            return zero;
        return items_[static_cast<std::size_t>(i - First)];
    }

    constexpr bool contains(int i) const { return i >= First && i <= Last; }
    constexpr void fill(const T& value) { items_.fill(value); }
    constexpr bool operator==(const Indexed& other) const { return items_ == other.items_; }

    // Raw storage, in index order, for dumps and tests.
    constexpr const std::array<T, count>& items() const { return items_; }

private:
    std::array<T, count> items_{};
    T spare_{};
};

template <typename T, int N>
using Array1 = Indexed<T, 1, N>;

}  // namespace zemo
