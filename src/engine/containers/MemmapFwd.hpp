#ifndef ENGINE_CONTAINERS_MEMMAPFWD_HPP_
#define ENGINE_CONTAINERS_MEMMAPFWD_HPP_

// The memory-mapped storage types, as far as the in-memory containers need
// to name them. A pool passed as a null pointer means "in memory"; every
// container here works without the memory-mapped types being defined.

namespace memmap {

class Pool;

template <class T>
class Vector;

class StringVector;

template <class KeyType>
class Index;

}  // namespace memmap

#endif  // ENGINE_CONTAINERS_MEMMAPFWD_HPP_
