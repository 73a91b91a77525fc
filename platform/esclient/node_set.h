// A client's fixed node list with the nodes that failed a check set aside, and the round-robin
// choice of the node for the next request. Safe for any number of threads.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/esclient/node_url.h"

namespace esclient {

class NodeSet {
 public:
  explicit NodeSet(std::vector<NodeAddress> nodes);

  std::size_t size() const { return nodes_.size(); }
  const NodeAddress& node(std::size_t i) const { return nodes_[i]; }  // the list never changes

  // The next node in turn that is not set aside; nothing when all are.
  std::optional<std::size_t> Next();
  void SetAside(std::size_t i);
  void TakeBack(std::size_t i);
  bool IsSetAside(std::size_t i) const;

 private:
  const std::vector<NodeAddress> nodes_;
  mutable std::mutex mutex_;
  std::vector<bool> set_aside_;
  std::size_t next_ = 0;
};

}  // namespace esclient
