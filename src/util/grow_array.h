// A growable array of trivially copyable items on the C heap, for the few
// lists a run keeps (its marks, its report text). Growth is checked and never
// throws: push and append return false when memory cannot be had, and the
// items held so far stay valid.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace tolvane {

// Owns memory from malloc in a std::unique_ptr.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

template <typename T>
struct GrowArray {
  static_assert(std::is_trivially_copyable_v<T>);

  T* items = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  GrowArray() = default;
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& other) noexcept
      : items(other.items), size(other.size), capacity(other.capacity) {
    other.items = nullptr;
    other.size = other.capacity = 0;
  }
  GrowArray& operator=(GrowArray&&) = delete;
  ~GrowArray() { std::free(items); }
};

// Makes room for at least extra more items. Large arrays are grown by realloc,
// which remaps them without touching the pages not yet used.
template <typename T>
[[nodiscard]] bool reserveMore(GrowArray<T>& a, std::size_t extra) {
  if (a.capacity - a.size >= extra) {
    return true;
  }
  const std::size_t maxItems = static_cast<std::size_t>(-1) / sizeof(T);
  if (extra > maxItems - a.size) {
    return false;
  }
  std::size_t capacity = a.capacity < 64 ? 64 : a.capacity;
  while (capacity - a.size < extra) {
    capacity = capacity > maxItems / 2 ? maxItems : capacity * 2;
  }
  void* grown = std::realloc(a.items, capacity * sizeof(T));
  if (grown == nullptr) {
    return false;
  }
  a.items = static_cast<T*>(grown);
  a.capacity = capacity;
  return true;
}

template <typename T>
[[nodiscard]] bool push(GrowArray<T>& a, const T& item) {
  if (!reserveMore(a, 1)) {
    return false;
  }
  a.items[a.size++] = item;
  return true;
}

template <typename T>
[[nodiscard]] bool append(GrowArray<T>& a, const T* items, std::size_t n) {
  if (!reserveMore(a, n)) {
    return false;
  }
  if (n > 0) {
    std::memcpy(a.items + a.size, items, n * sizeof(T));
  }
  a.size += n;
  return true;
}

}  // namespace tolvane
