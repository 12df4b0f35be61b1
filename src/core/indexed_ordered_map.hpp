/*
 * Fields live in the base's vector, and a lazily built hash set holds their positions rather than
 * their keys. Each lookup by key goes through one private search, which scans small objects and
 * consults the set for larger ones. Appending extends a set that is in step with the vector, while
 * erasing, copying and moving discard it, and the next large lookup builds it again. Both
 * insertion paths search before they append, so keys stay unique and the first value stored under
 * a key stays.
 */
#pragma once
// The object type of the console's JSON: keeps fields in the order they were written, like
// nlohmann's ordered_map, but looks keys up through a hash index once an object has more than a
// handful of fields. Parsing an object with n keys is then O(n) instead of O(n²): a machine
// frame, cloud reply or page message with tens of thousands of keys cannot stall the console.
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <nlohmann/ordered_map.hpp>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace velmork {

// The base is a vector, so an append may reallocate and an erase shifts fields: don't keep
// references or iterators across either. Positions survive reallocation, which is why the index
// stores them.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
class IndexedOrderedMap : public nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using Container = typename Base::Container;

 public:
  using key_type = typename Base::key_type;
  using mapped_type = typename Base::mapped_type;
  using value_type = typename Base::value_type;
  using size_type = typename Base::size_type;
  using iterator = typename Base::iterator;
  using const_iterator = typename Base::const_iterator;
  using key_compare = typename Base::key_compare;

  // Objects this small are searched in place; the index pays off above it.
  static constexpr std::size_t indexThreshold = 32;

  IndexedOrderedMap() noexcept(noexcept(Container())) = default;
  explicit IndexedOrderedMap(const Allocator& alloc) noexcept(noexcept(Container(alloc))) : Base(alloc) {}
  template <class It>
  IndexedOrderedMap(It first, It last, const Allocator& alloc = Allocator()) : Base(alloc) {
    insert(first, last);
  }
  IndexedOrderedMap(std::initializer_list<value_type> init, const Allocator& alloc = Allocator()) : Base(alloc) {
    insert(init.begin(), init.end());
  }
  IndexedOrderedMap(const IndexedOrderedMap& other) : Base(other) {}
  // The index cannot travel with the fields, because its hash and equality objects point at the
  // map that built it.
  IndexedOrderedMap(IndexedOrderedMap&& other) noexcept : Base(std::move(other)) { other.index_.reset(); }
  IndexedOrderedMap& operator=(const IndexedOrderedMap& other) {
    Base::operator=(other);
    index_.reset();
    return *this;
  }
  IndexedOrderedMap& operator=(IndexedOrderedMap&& other) noexcept {
    Base::operator=(std::move(other));
    index_.reset();
    other.index_.reset();
    return *this;
  }

  // An existing key leaves both the stored value and `t` untouched; the search therefore has to
  // come before anything is forwarded.
  template <class K>
  std::pair<iterator, bool> emplace(K&& key, T&& t) {
    if (auto found = position(std::string_view(key)); found != npos) return {this->begin() + found, false};
    Container::emplace_back(std::forward<K>(key), std::forward<T>(t));
    appended();
    return {std::prev(this->end()), true};
  }

  // A missing key is appended with a default value, so merely reading through this overload can
  // grow the object.
  template <class K>
  T& operator[](K&& key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  // Nothing can be appended here, so a missing key throws `std::out_of_range`.
  template <class K>
  const T& operator[](K&& key) const {
    return at(std::forward<K>(key));
  }

  template <class K>
  T& at(const K& key) {
    const std::size_t found = position(std::string_view(key));
    if (found == npos) throw std::out_of_range("key not found");
    return Container::operator[](found).second;
  }
  template <class K>
  const T& at(const K& key) const {
    const std::size_t found = position(std::string_view(key));
    if (found == npos) throw std::out_of_range("key not found");
    return Container::operator[](found).second;
  }

  template <class K>
  size_type count(const K& key) const {
    return position(std::string_view(key)) == npos ? 0 : 1;
  }

  template <class K>
  iterator find(const K& key) {
    const std::size_t found = position(std::string_view(key));
    return found == npos ? this->end() : this->begin() + found;
  }
  template <class K>
  const_iterator find(const K& key) const {
    const std::size_t found = position(std::string_view(key));
    return found == npos ? this->end() : this->begin() + found;
  }

  // Erasing shifts the fields after it: the index is rebuilt on the next lookup.
  template <class K, std::enable_if_t<std::is_convertible_v<const K&, std::string_view>, int> = 0>
  size_type erase(const K& key) {
    const std::size_t found = position(std::string_view(key));
    if (found == npos) return 0;
    Base::erase(this->begin() + found);
    index_.reset();
    return 1;
  }
  iterator erase(iterator pos) {
    index_.reset();
    return Base::erase(pos);
  }
  iterator erase(iterator first, iterator last) {
    index_.reset();
    return Base::erase(first, last);
  }

  // The key is copied because the pair holds it const; only the value is moved.
  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) {
    if (auto found = position(std::string_view(value.first)); found != npos) return {this->begin() + found, false};
    Container::push_back(value);
    appended();
    return {std::prev(this->end()), true};
  }
  // Goes one by one so that duplicates within the range are caught too: a=1 followed by a=2 keeps
  // a=1.
  template <typename InputIt>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  struct Hash {
    using is_transparent = void;
    const IndexedOrderedMap* map;
    std::size_t operator()(std::size_t i) const noexcept { return (*this)(map->keyAt(i)); }
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  // Comparing two positions needs no key comparison, since different positions hold different
  // keys. The mixed overloads let a `string_view` be looked up without making a field for it.
  struct Equal {
    using is_transparent = void;
    const IndexedOrderedMap* map;
    bool operator()(std::size_t a, std::size_t b) const noexcept { return a == b; }
    bool operator()(std::string_view key, std::size_t i) const noexcept { return key == map->keyAt(i); }
    bool operator()(std::size_t i, std::string_view key) const noexcept { return key == map->keyAt(i); }
  };
  using Index = std::unordered_set<std::size_t, Hash, Equal>;

  std::string_view keyAt(std::size_t i) const { return Container::operator[](i).first; }

  // Only this class's own members change the fields, apart from the container's clear(),
  // which the size check below catches.
  bool indexUsable() const { return index_ && index_->size() == this->size(); }

  // The bucket request leaves room to append: 32 fields ask for at least 64 buckets.
  void buildIndex() const {
    index_ = std::make_unique<Index>(this->size() * 2, Hash{this}, Equal{this});
    for (std::size_t i = 0; i < this->size(); ++i) index_->insert(i);
  }

  // Returns `npos` when the key is absent. Although const, it may build the index, so threads
  // sharing one object need a lock even for lookups.
  std::size_t position(std::string_view key) const {
    if (this->size() < indexThreshold) {
      for (std::size_t i = 0; i < this->size(); ++i)
        if (keyAt(i) == key) return i;
      return npos;
    }
    if (!indexUsable()) buildIndex();
    const auto found = index_->find(key);
    return found == index_->end() ? npos : *found;
  }

  // Call after the field is in the vector, since hashing its position reads the key there. With 32
  // fields, adding a 33rd first builds an index of 32 during the search; then 32 + 1 equals the
  // new size and position 32 is added. An index left over from before a `clear()` fails the size
  // test and is dropped.
  void appended() {
    if (indexUsable() || (index_ && index_->size() + 1 == this->size())) {
      index_->insert(this->size() - 1);
    } else {
      index_.reset();
    }
  }

  mutable std::unique_ptr<Index> index_;
};

}  // namespace velmork
