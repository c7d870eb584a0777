#ifndef MEMMAP_INDEX_HPP_
#define MEMMAP_INDEX_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "memmap/BTree.hpp"
#include "memmap/Pool.hpp"
#include "memmap/VectorImpl.hpp"

namespace memmap {

/// A join-key index in a pool: for each key, the list of its row numbers
/// (a vector block of its own), in the order they were added.
template <class KeyType>
class Index {
 public:
  using RowList = VectorImpl<std::size_t>;

  explicit Index(const std::shared_ptr<Pool>& pool)
      : tree_(pool), pool_(pool) {}

  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  ~Index() { free_row_lists(); }

  /// Adds a row number to a key's list.
  void insert(const KeyType& key, const std::size_t row) {
    if (RowList* found = tree_.find_ptr(key)) {
      // The list may move when it grows; the tree keeps the new handle.
      RowList list = *found;
      list.push_back(row);
      *tree_.find_ptr(key) = list;
      return;
    }
    RowList list;
    list.allocate_initial(pool_.get());
    list.push_back(row);
    tree_.insert(key, list);
  }

  /// The rows of a key (first, one past the last); both null when absent.
  /// The addresses are valid until the pool next allocates.
  std::pair<const std::size_t*, const std::size_t*> find(
      const KeyType& key) const {
    const RowList* found = tree_.find_ptr(key);
    if (!found || found->empty()) {
      return {nullptr, nullptr};
    }
    return {found->begin(), found->end()};
  }

  /// Frees every row list and every node and starts over empty.
  void clear() {
    free_row_lists();
    tree_.reset();
  }

  const BTree<KeyType, RowList>& tree() const noexcept { return tree_; }

 private:
  void free_row_lists() noexcept {
    tree_.for_each_value([](RowList& list) { list.deallocate(); });
  }

 private:
  BTree<KeyType, RowList> tree_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace memmap

#endif  // MEMMAP_INDEX_HPP_
