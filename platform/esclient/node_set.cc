/*
 * Keeps set-aside flags for a fixed node list and a round-robin cursor, both guarded by one mutex.
 */
#include "platform/esclient/node_set.h"

namespace esclient {

NodeSet::NodeSet(std::vector<NodeAddress> nodes)
    : nodes_(std::move(nodes)), set_aside_(nodes_.size(), false) {}

// Checks each node at most once, starting at the cursor: with 3 nodes, node 1 set aside and the
// cursor at 1, it answers 2 and leaves the cursor at 0.
std::optional<std::size_t> NodeSet::Next() {
  std::lock_guard lock(mutex_);
  for (std::size_t tried = 0; tried < nodes_.size(); ++tried) {
    const std::size_t i = next_;
    next_ = (next_ + 1) % nodes_.size();
    if (!set_aside_[i]) return i;
  }
  return std::nullopt;
}

void NodeSet::SetAside(std::size_t i) {
  std::lock_guard lock(mutex_);
  set_aside_[i] = true;
}

void NodeSet::TakeBack(std::size_t i) {
  std::lock_guard lock(mutex_);
  set_aside_[i] = false;
}

bool NodeSet::IsSetAside(std::size_t i) const {
  std::lock_guard lock(mutex_);
  return set_aside_[i];
}

}  // namespace esclient
