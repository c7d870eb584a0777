#ifndef MEMMAP_BTREE_HPP_
#define MEMMAP_BTREE_HPP_

// A B-tree stored in a pool.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "memmap/Pool.hpp"
#include "memmap/VectorImpl.hpp"

namespace memmap {

/// A node of a pool B-tree, stored by value in its parent's children.
/// Keys ascend; values[i] belongs to keys[i]; an internal node with k keys
/// has k + 1 children, child i holding the keys between keys[i - 1] and
/// keys[i]. A leaf has no children block.
template <class K, class V>
struct BTreeNode {
  VectorImpl<BTreeNode> children_;
  VectorImpl<K> keys_;
  VectorImpl<V> values_;

  bool is_leaf() const noexcept { return !children_.has_block(); }
};

/// An ordered map from plain keys to plain values whose nodes live in a
/// pool. Nodes are sized so that a node's keys fill about one page; lookups
/// within a node halve the range. Values are copied bytewise; blocks that
/// values refer to are their owner's business.
template <class K, class V>
class BTree {
 public:
  using Node = BTreeNode<K, V>;

  explicit BTree(const std::shared_ptr<Pool>& pool)
      : max_keys_(std::max<std::uint64_t>(16, pool->page_size() / sizeof(K)) -
                  1),
        pool_(pool),
        root_(allocate_new_node()) {}

  BTree(const BTree&) = delete;
  BTree& operator=(const BTree&) = delete;

  ~BTree() { deallocate(); }

  /// Inserts a key, or gives an existing key the new value.
  void insert(const K& key, const V& value) {
    auto split = insert_into_tree(key, value, root_);
    if (split) {
      Node root = allocate_new_node();
      insert_into_node(root, 0, split->key, split->value);
      insert_children(split->left, split->right, 0, root);
      root_ = root;
    }
  }

  /// The value of a key, if present.
  std::optional<V> find(const K& key) const {
    const V* v = find_ptr(key);
    if (!v) {
      return std::nullopt;
    }
    return *v;
  }

  /// The address of a key's value, or null; valid until the pool next
  /// allocates.
  V* find_ptr(const K& key) const {
    Node node = root_;
    for (;;) {
      const auto i = lower_bound(node, key);
      if (i < node.keys_.size() && !(key < node.keys_[i])) {
        return &node.values_[i];
      }
      if (node.is_leaf()) {
        return nullptr;
      }
      node = node.children_[i];
    }
  }

  /// Calls f with every value, depth first (a node's values, then its
  /// children in order).
  template <class F>
  void for_each_value(F&& f) const {
    if (root_.keys_.has_block()) {
      visit(root_, f);
    }
  }

  /// Gives every node back; the tree is unusable afterwards until reset().
  void deallocate() noexcept {
    deallocate_node(root_);
    root_ = Node();
  }

  /// Gives every node back and starts over with an empty root.
  void reset() {
    deallocate();
    root_ = allocate_new_node();
  }

  std::uint64_t max_keys() const noexcept { return max_keys_; }

  const Node& root() const noexcept { return root_; }

  const std::shared_ptr<Pool>& pool() const noexcept { return pool_; }

 private:
  struct Split {
    K key;
    V value;
    Node left;
    Node right;
  };

  /// The position of the first key of the node that is not below `key`
  /// (a node holds about a page of keys: halving beats a scan).
  static std::size_t lower_bound(const Node& node, const K& key) {
    const K* begin = node.keys_.begin();
    const K* end = begin + node.keys_.size();
    return static_cast<std::size_t>(std::lower_bound(begin, end, key) - begin);
  }

  Node allocate_new_node() const {
    Node node;
    node.keys_.allocate_initial(pool_.get());
    node.values_.allocate_initial(pool_.get());
    return node;
  }

  template <class F>
  static void visit(const Node& node, F& f) {
    for (std::size_t i = 0; i < node.values_.size(); ++i) {
      f(node.values_[i]);
    }
    for (std::size_t i = 0; i < node.children_.size(); ++i) {
      const Node child = node.children_[i];
      visit(child, f);
    }
  }

  static void deallocate_node(Node& node) noexcept {
    for (std::size_t i = 0; i < node.children_.size(); ++i) {
      Node child = node.children_[i];
      deallocate_node(child);
    }
    node.children_.deallocate();
    node.keys_.deallocate();
    node.values_.deallocate();
  }

  static void insert_into_node(Node& node, std::size_t pos, const K& key,
                               const V& value) {
    if (pos == node.keys_.size()) {
      node.keys_.push_back(key);
      node.values_.push_back(value);
    } else if (!(node.keys_[pos] < key) && !(key < node.keys_[pos])) {
      node.values_[pos] = value;
    } else {
      node.keys_.insert(pos, key);
      node.values_.insert(pos, value);
    }
  }

  std::optional<Split> insert_into_tree(const K& key, const V& value,
                                        Node& node) {
    const auto n = node.keys_.size();
    const auto i = lower_bound(node, key);
    if (i < n && !(key < node.keys_[i])) {
      node.values_[i] = value;
      return std::nullopt;
    }
    if (node.is_leaf()) {
      insert_into_node(node, i, key, value);
    } else {
      Node child = node.children_[i];
      auto split = insert_into_tree(key, value, child);
      node.children_[i] = child;
      if (!split) {
        return std::nullopt;
      }
      insert_into_node(node, i, split->key, split->value);
      insert_children(split->left, split->right, i, node);
    }
    if (node.keys_.size() > max_keys_) {
      return split_node(node);
    }
    return std::nullopt;
  }

  Split split_node(Node& node) const {
    const auto c = node.keys_.size();
    const auto m = c / 2;
    Split split{node.keys_[m], node.values_[m], Node(), allocate_new_node()};
    split.right.keys_.append(node.keys_.data() + m + 1, c - m - 1);
    split.right.values_.append(node.values_.data() + m + 1, c - m - 1);
    if (!node.is_leaf()) {
      const auto nc = node.children_.size();
      split.right.children_.allocate_initial(pool_.get());
      split.right.children_.append(node.children_.data() + m + 1, nc - m - 1);
      node.children_.truncate(m + 1);
    }
    node.keys_.truncate(m);
    node.values_.truncate(m);
    split.left = node;
    return split;
  }

  void insert_children(const Node& left, const Node& right, std::size_t pos,
                       Node& node) const {
    if (node.is_leaf()) {
      node.children_.allocate_initial(pool_.get());
      node.children_.push_back(left);
      node.children_.push_back(right);
      return;
    }
    node.children_.insert(pos, left);
    node.children_[pos + 1] = right;
  }

 private:
  std::uint64_t max_keys_;
  std::shared_ptr<Pool> pool_;
  Node root_;
};

}  // namespace memmap

#endif  // MEMMAP_BTREE_HPP_
