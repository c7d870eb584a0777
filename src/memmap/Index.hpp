#ifndef MEMMAP_INDEX_HPP_
#define MEMMAP_INDEX_HPP_

// An index from keys to their rows in a pool.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "memmap/BTree.hpp"
#include "memmap/Pool.hpp"
#include "memmap/VectorImpl.hpp"

namespace memmap {

/// The rows of one key. Most join keys of real data have few rows, and
/// many have one; a block of its own (a whole page) for each of them would
/// multiply the pool's size. So the first row is kept in the entry itself,
/// and a vector block holds all rows from the second row on.
struct RowList {
  /// The only row while `many` has no block.
  std::size_t single;

  /// All rows once there are two or more.
  VectorImpl<std::size_t> many;

  const std::size_t* begin() const noexcept {
    return many.has_block() ? many.begin() : &single;
  }

  const std::size_t* end() const noexcept {
    return many.has_block() ? many.end() : &single + 1;
  }
};

static_assert(sizeof(RowList) == 32, "A row list has 32 bytes.");

/// A join-key index in a pool: for each key, the list of its row numbers,
/// in the order they were added.
template <class KeyType>
class Index {
 public:
  using RowList = memmap::RowList;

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
      if (!list.many.has_block()) {
        list.many.allocate_initial(pool_.get());
        list.many.push_back(list.single);
      }
      list.many.push_back(row);
      *tree_.find_ptr(key) = list;
      return;
    }
    tree_.insert(key, RowList{row, VectorImpl<std::size_t>()});
  }

  /// Adds `count` row numbers (above those the key has, ascending, from
  /// outside the pool) to a key's list, which grows once.
  void insert_rows(const KeyType& key, const std::size_t* rows,
                   const std::size_t count) {
    if (count == 0) {
      return;
    }
    if (RowList* found = tree_.find_ptr(key)) {
      RowList list = *found;
      if (!list.many.has_block()) {
        list.many.allocate_initial(pool_.get());
        list.many.push_back(list.single);
      }
      list.many.append(rows, count);
      *tree_.find_ptr(key) = list;
      return;
    }
    RowList list{rows[0], VectorImpl<std::size_t>()};
    if (count > 1) {
      list.many.allocate_initial(pool_.get());
      list.many.append(rows, count);
    }
    tree_.insert(key, list);
  }

  /// The rows of a key (first, one past the last); both null when absent.
  /// The addresses are valid until the pool next allocates.
  std::pair<const std::size_t*, const std::size_t*> find(
      const KeyType& key) const {
    const RowList* found = tree_.find_ptr(key);
    if (!found) {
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
    tree_.for_each_value([](RowList& list) { list.many.deallocate(); });
  }

 private:
  BTree<KeyType, RowList> tree_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace memmap

#endif  // MEMMAP_INDEX_HPP_
