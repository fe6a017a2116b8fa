// A growing array of plain values that never ends the process: where its
// storage cannot grow, it drops what is added and says so (failed()), and
// the caller gives up with a status. The library is built without
// exceptions, where a std::vector that cannot grow aborts.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

namespace repair {

template <typename T>
class buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  using value_type = T;

  buffer() = default;
  buffer(const buffer&) = delete;
  buffer& operator=(const buffer&) = delete;
  ~buffer() { std::free(data_); }

  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool failed() const { return failed_; }
  void forget_failure() { failed_ = false; }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }

  // Room for `count` values in all; false when there is none to be had.
  bool reserve(size_t count) {
    if (count <= capacity_) return true;
    if (count > static_cast<size_t>(-1) / sizeof(T) / 2) return fail();
    size_t grown = capacity_ < 64 ? 64 : capacity_;
    while (grown < count)
      grown *= 2;
    void* moved = std::realloc(data_, grown * sizeof(T));
    if (moved == nullptr) return fail();
    data_ = static_cast<T*>(moved);
    capacity_ = grown;
    return true;
  }

  // By value: the value may be one of this buffer's, which growing moves.
  void push_back(T value) {
    if (size_ == capacity_ && !reserve(size_ + 1)) return;
    data_[size_++] = value;
  }

  void assign(std::span<const T> from) {
    clear();
    append(from);
  }
  void append(std::span<const T> from) {
    if (!reserve(size_ + from.size())) return;
    if (!from.empty()) std::memcpy(data_ + size_, from.data(), from.size() * sizeof(T));
    size_ += from.size();
  }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool failed_ = false;
};

}  // namespace repair
