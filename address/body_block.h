#pragma once

#include <cstddef>
#include <string_view>

namespace address {

// A reply body held whole as one block of bytes, however long it grows.
//
// The block is a private memory mapping of its own. It grows by having the system enlarge the
// mapping (mremap), which hands the pages that it holds on as they are: growing never copies or
// touches the bytes already held, and the room that it adds is touched only as bytes are written
// into it. Its pages are asked to be huge ones where the system offers them, so that
// giving back hundreds of megabytes frees hundreds of pages rather than hundreds of thousands.
// The whole block goes back to the system at once, without being walked.
class BodyBlock {
 public:
  BodyBlock() = default;
  ~BodyBlock() { Release(); }
  BodyBlock(BodyBlock&& other) noexcept;
  BodyBlock& operator=(BodyBlock&& other) noexcept;
  BodyBlock(const BodyBlock&) = delete;
  BodyBlock& operator=(const BodyBlock&) = delete;

  // Appends bytes. Throws std::bad_alloc when the block cannot grow; it then holds what it held.
  void Append(std::string_view bytes);
  // Room for at least `length` more bytes after the end, to be written and then added with
  // Commit. Throws std::bad_alloc as Append does.
  char* Room(std::size_t length);
  // Adds `length` bytes, written into Room, to the end.
  void Commit(std::size_t length) { size_ += length; }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

  // Gives the whole block back at once and leaves it empty.
  void Release();

 private:
  void Grow(std::size_t needed);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace address
