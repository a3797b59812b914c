#include "engine/foundation/inidataregistry.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/heap.h"

namespace {

HRESULT HR(DWORD e) { return HRESULT_FROM_WIN32(e); }

// The registry calls in the width of the data.
LONG QueryInfo(HKEY k, DWORD* subKeys, DWORD* maxSubKey, DWORD* values, DWORD* maxName, DWORD* maxData, char*) {
  return RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, subKeys, maxSubKey, nullptr, values, maxName, maxData, nullptr,
                          nullptr);
}
LONG QueryInfo(HKEY k, DWORD* subKeys, DWORD* maxSubKey, DWORD* values, DWORD* maxName, DWORD* maxData, char16_t*) {
  return RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, subKeys, maxSubKey, nullptr, values, maxName, maxData, nullptr,
                          nullptr);
}
LONG EnumValue(HKEY k, DWORD i, char* name, DWORD* chars, DWORD* type, BYTE* data, DWORD* size) {
  return RegEnumValueA(k, i, name, chars, nullptr, type, data, size);
}
LONG EnumValue(HKEY k, DWORD i, char16_t* name, DWORD* chars, DWORD* type, BYTE* data, DWORD* size) {
  return RegEnumValueW(k, i, name, chars, nullptr, type, data, size);
}
bool IsStringRow(uint32_t t) { return t == IniTypeString || t == IniTypePath; }
bool IsListRow(uint32_t t) { return t == IniTypeMultiString || t == IniTypeMultiPath; }
bool IsNumberRow(uint32_t t) { return t == IniTypeLong || t == IniTypeULong; }

class LocalBlock {
 public:
  explicit LocalBlock(size_t bytes) : p_(LocalAlloc(LMEM_ZEROINIT, bytes ? bytes : 1)) {}
  ~LocalBlock() {
    if (p_) LocalFree(p_);
  }
  LocalBlock(const LocalBlock&) = delete;
  LocalBlock& operator=(const LocalBlock&) = delete;
  template <class P>
  P* as() const {
    return static_cast<P*>(p_);
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void* p_;
};

}  // namespace

template <class T>
bool CIniDataRegistry<T>::SetBaseKey(HKEY root, const char* path) {
  m_hRoot = root;
  m_strBase = path;
  return !path || !m_strBase.IsNull();
}

template <class T>
DWORD CIniDataRegistry<T>::Refuse(DWORD code, const T* section, const T* name) {
  m_errorSection = section;
  m_errorName = name;
  return code;
}

template <class T>
DWORD CIniDataRegistry<T>::AddValue(const IniTableEntry<T>* entry, const T* section, const T* name, DWORD type,
                                    const T* data, DWORD size) {
  uint32_t want = entry ? (entry->type & IniTypeMask) : 0;
  uint32_t chars = size / sizeof(T);
  bool added;
  if (type == REG_SZ) {
    if (IsNumberRow(want)) return Refuse(ERROR_INVALID_PARAMETER, section, name);
    const T* text = data;
    added = this->Add(IsStringRow(want) || IsListRow(want) ? want : IniTypeString, name, &text, 1);
  } else if (type == REG_DWORD) {
    if (IsStringRow(want) || IsListRow(want)) return Refuse(ERROR_INVALID_PARAMETER, section, name);
    if (size != 4) return Refuse(ERROR_INVALID_DATA, section, name);
    DWORD v;
    std::memcpy(&v, data, 4);
    added = want == IniTypeLong ? this->AddLong(name, static_cast<int32_t>(v)) : this->AddULong(name, v);
  } else if (type == REG_MULTI_SZ) {
    // A list with no table entry reads as a list of strings.
    if (entry && !IsListRow(want)) return Refuse(ERROR_INVALID_PARAMETER, section, name);
    // The texts up to the end of the data; the empty text of the closing NUL is not one of them,
    // so that empty texts inside a list come back too.
    uint32_t items = 0;
    bool lastEmpty = false;
    for (uint32_t pos = 0; pos < chars;) {
      uint32_t len = CStringUtil<T>::StringLen(data + pos);
      ++items;
      lastEmpty = len == 0;
      pos += len + 1;
    }
    if (lastEmpty) --items;
    LocalBlock list(static_cast<size_t>(items) * sizeof(const T*));
    if (!list) return ERROR_OUTOFMEMORY;
    const T** texts = list.as<const T*>();
    uint32_t pos = 0;
    for (uint32_t i = 0; i < items; ++i) {
      texts[i] = data + pos;
      pos += CStringUtil<T>::StringLen(data + pos) + 1;
    }
    added = this->Add(entry ? want : IniTypeMultiString, name, texts, items);
  } else {
    return ERROR_SUCCESS;  // REG_EXPAND_SZ, REG_BINARY and the rest are not INI data
  }
  return added ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

template <class T>
DWORD CIniDataRegistry<T>::LoadSection(HKEY key, const T* section, const IniTableEntry<T>* table, uint32_t count) {
  DWORD values = 0, maxName = 0, maxData = 0;
  LONG r = QueryInfo(key, nullptr, nullptr, &values, &maxName, &maxData, static_cast<T*>(nullptr));
  if (r) return static_cast<DWORD>(r);
  // One block for a name and a value; the value gets room for two more NULs, so that text read from
  // the store is always terminated, lists too.
  size_t nameChars = static_cast<size_t>(maxName) + 1;
  size_t dataChars = (static_cast<size_t>(maxData) + sizeof(T) - 1) / sizeof(T) + 2;
  LocalBlock block((nameChars + dataChars) * sizeof(T));
  if (!block) return ERROR_OUTOFMEMORY;
  T* name = block.as<T>();
  T* data = name + nameChars;
  for (DWORD index = 0;; ++index) {
    DWORD n = static_cast<DWORD>(nameChars), size = maxData, type = 0;
    std::memset(data, 0, dataChars * sizeof(T));
    r = EnumValue(key, index, name, &n, &type, reinterpret_cast<BYTE*>(data), &size);
    if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (r) return static_cast<DWORD>(r);
    data[size / sizeof(T)] = 0;
    if (DWORD e = AddValue(FindIniTableEntry(section, static_cast<const T*>(name), table, count), section, name, type,
                           data, size))
      return e;
  }
}

namespace {

// Takes a whole key from the store's walk: the base key's values, then each section with its values.
template <class T>
class TreeLoader : public vtx::RegTreeVisitor {
 public:
  TreeLoader(CIniDataRegistry<T>& data, const IniTableEntry<T>* table, uint32_t count)
      : m_data(data), m_rows(table, count) {}
  DWORD OnSubkey(const void* name) override {
    m_section = static_cast<const T*>(name);
    m_inSection = true;
    m_rows.Enter(m_section.c_str());
    return m_data.AddSection(m_section.c_str()) ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
  }
  DWORD OnValue(const void* name, DWORD type, const BYTE* data, DWORD size) override {
    // A text ends where its value ends: an odd last byte of 16-bit text is dropped, as on reading
    // value by value. Whole characters are terminated by the walk already.
    const T* text = reinterpret_cast<const T*>(data);
    if (size % sizeof(T)) {
      m_value.assign(text, size / sizeof(T));
      text = m_value.c_str();
    }
    const T* key = static_cast<const T*>(name);
    return m_data.AddValue(m_rows.Find(key), m_inSection ? m_section.c_str() : nullptr, key, type, text, size);
  }

 private:
  CIniDataRegistry<T>& m_data;
  vtx::ini::SectionRows<T> m_rows;
  std::basic_string<T> m_section, m_value;
  bool m_inSection = false;
};

}  // namespace

template <class T>
HRESULT CIniDataRegistry<T>::Load(const IniTableEntry<T>* table, uint32_t count) {
  m_errorName.Empty();
  m_errorSection.Empty();
  if (m_strBase.IsNull()) return E_HANDLE;
  // One snapshot: a writer in another process never shows half a save.
  vtx::RegTransaction snapshot(vtx::RegTransaction::Read);
  if (snapshot.Status()) return HR(snapshot.Status());
  HKEY base = nullptr;
  LONG r = RegOpenKeyExA(m_hRoot, m_strBase.GetBuffer(), 0, KEY_READ, &base);
  if (r) return HR(static_cast<DWORD>(r));
  TreeLoader<T> loader(*this, table, count);
  r = static_cast<LONG>(vtx::RegReadTree(base, sizeof(T) == 1, loader));
  RegCloseKey(base);
  return HR(static_cast<DWORD>(r));
}

namespace {

// A value as the store holds it, or is to hold it: the name and string data in UTF-16, as the
// narrow registry calls store them.
struct StoredValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::string data;
};
// A key and its values; the first key of a layout is the base key itself.
struct StoredKey {
  std::u16string name;
  std::vector<StoredValue> values;
};

std::u16string Wide(const char* text, size_t chars) { return vtx::AnsiToWide(std::string(text, chars)); }
std::u16string Wide(const char16_t* text, size_t chars) { return std::u16string(text, chars); }
std::string Bytes(const std::u16string& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 2);
}

// The base key's values and its sections with theirs, as the store holds them.
class LayoutReader : public vtx::RegTreeVisitor {
 public:
  explicit LayoutReader(std::vector<StoredKey>& keys) : m_keys(keys) { m_keys.assign(1, StoredKey{}); }
  DWORD OnSubkey(const void* name) override {
    m_keys.push_back(StoredKey{static_cast<const char16_t*>(name), {}});
    return ERROR_SUCCESS;
  }
  DWORD OnValue(const void* name, DWORD type, const BYTE* data, DWORD size) override {
    m_keys.back().values.push_back(
        StoredValue{static_cast<const char16_t*>(name), type, std::string(reinterpret_cast<const char*>(data), size)});
    return ERROR_SUCCESS;
  }

 private:
  std::vector<StoredKey>& m_keys;
};

// The stored key of each key of the layout, when the stored keys have the layout's value names in
// the same order, each section once: then, with no keys below the sections, writing the values that
// differ in place leaves the store as a rewrite would. Empty when the shapes differ.
std::vector<const StoredKey*> SameShape(const std::vector<StoredKey>& layout, const std::vector<StoredKey>& stored) {
  std::vector<const StoredKey*> match;
  if (layout.size() != stored.size()) return match;
  std::unordered_map<std::u16string, const StoredKey*> byName;
  for (size_t i = 1; i < stored.size(); ++i) byName.emplace(stored[i].name, &stored[i]);
  match.push_back(&stored[0]);
  for (size_t i = 1; i < layout.size(); ++i) {
    auto it = byName.find(layout[i].name);
    if (it == byName.end()) return {};
    match.push_back(it->second);
    byName.erase(it);
  }
  for (size_t i = 0; i < layout.size(); ++i) {
    if (match[i]->values.size() != layout[i].values.size()) return {};
    for (size_t v = 0; v < layout[i].values.size(); ++v)
      if (match[i]->values[v].name != layout[i].values[v].name) return {};
  }
  return match;
}

// A key opened below the base key, closed however the save ends.
using OpenKey = std::unique_ptr<std::remove_pointer_t<HKEY>, LSTATUS (*)(HKEY)>;

LONG SetStored(HKEY key, const StoredValue& v) {
  return RegSetValueExW(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                        static_cast<DWORD>(v.data.size()));
}

// Writes the values of the layout that differ from the stored ones, `match` being SameShape's answer.
LONG WriteChanges(HKEY base, const std::vector<StoredKey>& layout, const std::vector<const StoredKey*>& match) {
  for (size_t i = 0; i < layout.size(); ++i) {
    OpenKey section(nullptr, RegCloseKey);
    for (size_t v = 0; v < layout[i].values.size(); ++v) {
      const StoredValue& value = layout[i].values[v];
      if (value.type == match[i]->values[v].type && value.data == match[i]->values[v].data) continue;
      if (i > 0 && !section) {
        HKEY key = nullptr;
        if (LONG r = RegOpenKeyExW(base, layout[i].name.c_str(), 0, KEY_SET_VALUE, &key)) return r;
        section.reset(key);
      }
      if (LONG r = SetStored(i > 0 ? section.get() : base, value)) return r;
    }
  }
  return ERROR_SUCCESS;
}

// Deletes the base key and writes the layout anew.
LONG Rewrite(HKEY root, const char* path, const std::vector<StoredKey>& layout) {
  if (!DeleteRegistryKey(root, path) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return static_cast<LONG>(GetLastError());
  HKEY key = nullptr;
  LONG r = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (r) return r;
  OpenKey base(key, RegCloseKey);
  for (size_t i = 0; i < layout.size(); ++i) {
    OpenKey section(nullptr, RegCloseKey);
    if (i > 0) {
      if ((r = RegCreateKeyExW(base.get(), layout[i].name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr)))
        return r;
      section.reset(key);
    }
    for (const StoredValue& value : layout[i].values)
      if ((r = SetStored(i > 0 ? section.get() : base.get(), value))) return r;
  }
  return ERROR_SUCCESS;
}

// The keys and values that the rows are stored as: the rows before any section in the base key,
// each section a subkey; literal lines and unknown types have no place in the store.
template <class T>
DWORD Layout(const CIniData<T>& data, std::vector<StoredKey>& layout) {
  layout.assign(1, StoredKey{});
  static const T kEmpty[1] = {0};
  for (auto it = data.begin(); it; ++it) {
    const T* row = *it;
    const T* name = data.GetName(row);
    uint32_t type = data.GetType(row);
    if (type == IniTypeSection) {
      layout.push_back(StoredKey{Wide(name, CStringUtil<T>::StringLen(name)), {}});
      continue;
    }
    StoredValue value;
    std::basic_string<T> text;
    if (IsStringRow(type)) {
      const T* v = data.GetStringValue(row);
      if (!v) v = kEmpty;
      value.type = REG_SZ;
      text.assign(v, CStringUtil<T>::StringLen(v) + 1);
    } else if (IsNumberRow(type)) {
      DWORD v = type == IniTypeLong ? static_cast<DWORD>(data.GetLongValue(row)) : data.GetULongValue(row);
      value.type = REG_DWORD;
      value.data.assign(reinterpret_cast<const char*>(&v), 4);
    } else if (IsListRow(type)) {
      value.type = REG_MULTI_SZ;
      uint32_t n = data.GetStringCount(row);
      for (uint32_t i = 0; i < n; ++i) {
        if (const T* item = data.GetStringN(row, i)) text.append(item);
        text.push_back(0);
      }
      text.push_back(0);
      if (text.size() * sizeof(T) > UINT32_MAX) return ERROR_INVALID_PARAMETER;
    } else {
      continue;
    }
    value.name = Wide(name, CStringUtil<T>::StringLen(name));
    if (value.type != REG_DWORD) value.data = Bytes(Wide(text.data(), text.size()));
    layout.back().values.push_back(std::move(value));
  }
  return ERROR_SUCCESS;
}

}  // namespace

template <class T>
HRESULT CIniDataRegistry<T>::Save() {
  if (m_strBase.IsNull()) return E_HANDLE;
  // The root is never the base key: a save that rewrites it would wipe the store.
  if (!*m_strBase.GetBuffer()) return E_INVALIDARG;
  // A section that cannot be a key name would be saved where it is never read back: refuse it
  // before anything is touched.
  for (auto it = this->begin(); it; ++it) {
    const T* row = *it;
    if (this->GetType(row) != IniTypeSection) continue;
    const T* name = this->GetName(row);
    if (!*name) return E_INVALIDARG;
    for (const T* p = name; *p; ++p)
      if (*p == '\\') return E_INVALIDARG;
  }
  std::vector<StoredKey> layout, stored;
  LONG r;
  try {
    r = static_cast<LONG>(Layout<T>(*this, layout));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (r) return HR(static_cast<DWORD>(r));
  // One change: a failure or a crash midway leaves the old contents whole. When the stored rows
  // have the rows' shape, only the values that differ are written, so that a save of unchanged rows
  // changes nothing; else the key is deleted and written anew.
  vtx::RegTransaction tx;
  if (tx.Status()) return HR(tx.Status());
  HKEY key = nullptr;
  r = RegOpenKeyExA(m_hRoot, m_strBase.GetBuffer(), 0, KEY_ALL_ACCESS, &key);
  if (r == ERROR_FILE_NOT_FOUND) r = ERROR_SUCCESS;
  if (r) return HR(static_cast<DWORD>(r));
  OpenKey base(key, RegCloseKey);
  bool inPlace = false;
  try {
    if (base) {
      LayoutReader reader(stored);
      bool deeper = false;
      r = static_cast<LONG>(vtx::RegReadTree(base.get(), false, reader));
      if (!r) r = static_cast<LONG>(vtx::RegTreeGoesDeeper(base.get(), &deeper));
      std::vector<const StoredKey*> match;
      if (!r && !deeper) match = SameShape(layout, stored);
      inPlace = !match.empty();
      if (inPlace) r = WriteChanges(base.get(), layout, match);
    }
    base.reset();
    if (!r && !inPlace) r = Rewrite(m_hRoot, m_strBase.GetBuffer(), layout);
  } catch (const std::bad_alloc&) {
    r = ERROR_OUTOFMEMORY;
  }
  if (!r) r = static_cast<LONG>(tx.Commit());
  return HR(static_cast<DWORD>(r));
}

template class CIniDataRegistry<char>;
template class CIniDataRegistry<char16_t>;
