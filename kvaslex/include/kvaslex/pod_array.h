// PodArray: a growable array of plain records kept with realloc, for the
// large build arrays of the automaton compiler. A large block grows or is
// cut to size in place or by remapping its pages, so neither step holds two
// copies of the array at once; the storage can be handed over to a C table.
// Growth failures throw std::bad_alloc, as std::vector's do.
#ifndef KVASLEX_POD_ARRAY_H
#define KVASLEX_POD_ARRAY_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

template <typename T>
class PodArray {
  static_assert(std::is_trivially_copyable<T>::value, "PodArray holds plain records only");

 public:
  PodArray() = default;
  PodArray(const PodArray&) = delete;
  PodArray& operator=(const PodArray&) = delete;
  ~PodArray() { free(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  // Capacity for at least n records (never less than now).
  void reserve(size_t n) {
    if (n > capacity_) setCapacity(n);
  }
  // New records are zero bytes; growth is by half the capacity at least.
  void resize(size_t n) {
    if (n > capacity_) setCapacity(grownCapacity(n));
    if (n > size_) memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    size_ = n;
  }
  void push_back(const T& value) {
    if (size_ == capacity_) setCapacity(grownCapacity(size_ + 1));
    data_[size_++] = value;
  }
  void append(const T* values, size_t count) {
    if (count > capacity_ - size_) setCapacity(grownCapacity(size_ + count));
    if (count) memcpy(static_cast<void*>(data_ + size_), values, count * sizeof(T));
    size_ += count;
  }
  void clear() { size_ = 0; }
  // Frees the storage.
  void reset() {
    free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Capacity cut to the size plus room for extra more records.
  void shrinkTo(size_t extra) {
    if (size_ + extra < capacity_) setCapacity(size_ + extra);
  }
  // The storage, cut to size (null when empty); the array is empty afterwards.
  T* release() {
    if (size_ == 0) {
      free(data_);
      data_ = nullptr;
    } else {
      shrinkTo(0);
    }
    T* p = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return p;
  }

 private:
  size_t grownCapacity(size_t n) const {
    size_t grown = capacity_ + capacity_ / 2;
    if (grown < 16) grown = 16;
    return grown < n ? n : grown;
  }
  void setCapacity(size_t n) {
    if (n > (size_t)-1 / sizeof(T)) throw std::bad_alloc();
    void* p = realloc(static_cast<void*>(data_), (n ? n : 1) * sizeof(T));
    if (!p) throw std::bad_alloc();
    data_ = static_cast<T*>(p);
    capacity_ = n;
  }

  T* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

#endif
