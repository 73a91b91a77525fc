#include "address/body_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace address {
namespace {

// The first mapping; a multiple of every page size in use.
constexpr std::size_t kFirstCapacity = std::size_t{64} << 10;

std::size_t RoundUpToPages(std::size_t length) {
  static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return (length + page - 1) / page * page;
}

// A mapping of `to` bytes that keeps the `from` bytes at `data`, or nullptr.
char* Remap(char* data, std::size_t from, std::size_t to) {
  void* grown = data == nullptr
                    ? mmap(nullptr, to, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                    : mremap(data, from, to, MREMAP_MAYMOVE);
  if (grown == MAP_FAILED) return nullptr;
  if (data == nullptr) {
    // A hint: the mapping keeps it as it grows, and it is ignored where huge pages are off.
    madvise(grown, to, MADV_HUGEPAGE);
  }
  return static_cast<char*>(grown);
}

}  // namespace

BodyBlock::BodyBlock(BodyBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BodyBlock& BodyBlock::operator=(BodyBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void BodyBlock::Append(std::string_view bytes) {
  if (bytes.empty()) return;
  std::memcpy(Room(bytes.size()), bytes.data(), bytes.size());
  Commit(bytes.size());
}

char* BodyBlock::Room(std::size_t length) {
  if (length > capacity_ - size_) Grow(size_ + length);
  return data_ + size_;
}

void BodyBlock::Grow(std::size_t needed) {
  if (needed < size_ || needed > std::numeric_limits<std::size_t>::max() / 2) {
    throw std::bad_alloc();
  }
  // Doubling keeps the number of growths small. Where the address space has no room for that,
  // smaller steps down to just what is needed are tried before giving up.
  const std::size_t least = RoundUpToPages(needed) - capacity_;
  for (std::size_t extra = std::max(capacity_, kFirstCapacity);; extra /= 2) {
    extra = std::max(extra, least);
    if (char* grown = Remap(data_, capacity_, capacity_ + extra)) {
      data_ = grown;
      capacity_ += extra;
      return;
    }
    if (extra == least) throw std::bad_alloc();
  }
}

void BodyBlock::Release() {
  if (data_ != nullptr) munmap(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace address
