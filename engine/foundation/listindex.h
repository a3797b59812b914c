// A look-up table over a list: brought up to date by the first look-up after the list changed (new
// elements at the end are added, any other change rebuilds it), then shared by every thread that
// reads the list, as long as nobody changes the list meanwhile (the rule for all lists).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// A text with its ASCII letters in lower case: the key of texts compared as _stricmp compares them.
inline std::string FoldedAscii(const char* text) {
  std::string f(text ? text : "");
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return f;
}

// Keys and their first positions in one open-addressed block: adding a key allocates nothing but
// the block's growth, and a look-up probes neighbouring slots instead of following nodes.
template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class CIndexMap {
 public:
  // Adds a key at a position; a key already there keeps its first position. May throw bad_alloc.
  void emplace(const Key& key, uint32_t position) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow();
    const uint32_t hash = HashOf(key);
    for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      Slot& s = m_slots[i];
      if (s.position == kEmpty) {
        s.key = key;
        s.hash = hash;
        s.position = position;
        ++m_count;
        return;
      }
      if (s.hash == hash && Equal()(s.key, key)) return;
    }
  }
  // The position of a key, -1 when it has none.
  int32_t find(const Key& key) const {
    if (m_count == 0) return -1;
    const uint32_t hash = HashOf(key);
    for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
      const Slot& s = m_slots[i];
      if (s.position == kEmpty) return -1;
      if (s.hash == hash && Equal()(s.key, key)) return static_cast<int32_t>(s.position);
    }
  }
  void clear() {
    for (Slot& s : m_slots) s = Slot();
    m_count = 0;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    Key key{};
    uint32_t hash = 0;
    uint32_t position = kEmpty;
  };
  // The high bits of a multiplicative mix: hashes that differ only in their high bits (small
  // numbers) still spread over the slots.
  static uint32_t HashOf(const Key& key) {
    return static_cast<uint32_t>((static_cast<uint64_t>(Hash()(key)) * 0x9E3779B97F4A7C15ull) >> 32);
  }
  void Grow() {
    std::vector<Slot> old(m_slots.empty() ? 16 : m_slots.size() * 2);
    old.swap(m_slots);
    m_count = 0;
    for (Slot& s : old)
      if (s.position != kEmpty) {
        size_t i = s.hash & (m_slots.size() - 1);
        while (m_slots[i].position != kEmpty) i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = std::move(s);
        ++m_count;
      }
  }

  std::vector<Slot> m_slots;  // a power of two of them, at most half used
  size_t m_count = 0;
};

template <class Key, class Hash = std::hash<Key>, class Equal = std::equal_to<Key>>
class CListIndex {
 public:
  using Map = CIndexMap<Key, Hash, Equal>;
  static constexpr int32_t kUnavailable = -2;

  CListIndex() = default;
  CListIndex(const CListIndex&) = delete;
  CListIndex& operator=(const CListIndex&) = delete;

  // The position of `key`, -1 when it has none, kUnavailable when the table cannot be built (out of
  // memory: the caller searches the list itself). `layout` counts the list's changes other than
  // appends, `count` is its length; `fill(map, from)` adds the elements from position `from` on,
  // keeping the first position of each key.
  template <class Fill>
  int32_t Find(uint64_t layout, uint32_t count, const Key& key, Fill&& fill) const {
    if (m_layout.load(std::memory_order_acquire) != layout || m_count.load(std::memory_order_acquire) != count) {
      std::lock_guard<std::mutex> guard(m_lock);
      uint64_t had = m_layout.load(std::memory_order_relaxed);
      uint32_t from = m_count.load(std::memory_order_relaxed);
      if (had != layout || from != count) {
        m_layout.store(kNone, std::memory_order_relaxed);
        try {
          if (had != layout || from > count) {
            m_map.clear();
            from = 0;
          }
          fill(m_map, from);
        } catch (const std::bad_alloc&) {
          m_map.clear();
          m_count.store(0, std::memory_order_relaxed);
          return kUnavailable;
        }
        m_count.store(count, std::memory_order_release);
        m_layout.store(layout, std::memory_order_release);
      }
    }
    return m_map.find(key);
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  mutable std::mutex m_lock;
  mutable std::atomic<uint64_t> m_layout{kNone};
  mutable std::atomic<uint32_t> m_count{0};
  mutable Map m_map;
};
