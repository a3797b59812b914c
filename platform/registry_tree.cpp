// A whole tree of keys read at once: RegReadTree's walk and RegTreeDigest's hash of it.
#include "platform/registry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry_store.h"

namespace vtx {

using namespace regstore;

namespace {

// Name and data of one row in the width of the walk, with the NULs the visitor may rely on; the
// buffers are reused from row to row.
class TreeText {
 public:
  // Stored UTF-16LE bytes as ANSI text.
  void ToAnsi(std::string& out, const BYTE* p, DWORD size) {
    // Names and numbers are ASCII as a rule: those need no conversion.
    if (vtx::AnsiCodePageKeepsAscii()) {
      out.resize(size / 2);
      bool ascii = true;
      for (DWORD i = 0; i < size / 2 && ascii; ++i) {
        ascii = p[2 * i + 1] == 0 && p[2 * i] < 0x80;
        out[i] = static_cast<char>(p[2 * i]);
      }
      if (ascii) return;
    }
    out = StoredToAnsi(p, size);
  }
  const void* NameOf(const BYTE* p, DWORD size, bool ansi) {
    if (ansi) {
      ToAnsi(a_, p, size);
      return a_.c_str();
    }
    w_.assign(size / 2, u'\0');
    if (size >= 2) std::memcpy(w_.data(), p, w_.size() * 2);
    return w_.c_str();
  }
  const BYTE* DataOf(DWORD type, const BYTE* p, DWORD& size, bool ansi) {
    if (ansi && IsStringType(type)) {
      ToAnsi(d_, p, size);
      size = static_cast<DWORD>(d_.size());
    } else {
      d_.assign(reinterpret_cast<const char*>(p), size);
    }
    d_.append(4, '\0');
    return reinterpret_cast<const BYTE*>(d_.data());
  }
  // The value whose name, type and data stand in the columns from `first` on.
  DWORD Value(Stmt& s, int first, bool ansi, RegTreeVisitor& visitor) {
    DWORD type = static_cast<DWORD>(s.ColInt(first + 1)), size;
    const BYTE* p = s.ColData(first + 2, size);
    const BYTE* data = DataOf(type, p, size, ansi);
    DWORD nameSize;
    const BYTE* name = s.ColData(first, nameSize);
    return visitor.OnValue(NameOf(name, nameSize, ansi), type, data, size);
  }

 private:
  std::string a_, d_;
  std::u16string w_;
};

}  // namespace

DWORD RegReadTree(HKEY key, bool ansi, RegTreeVisitor& visitor) {
  KeyRead read(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
  DWORD e = read.Status();
  if (e) return e;
  Conn* c = &read.conn();
  const int64_t id = read.id();
  if (read.Closed()) return ERROR_SUCCESS;
  TreeText text;
  // The values of one key, in the order they were made.
  auto values = [&](int64_t of) -> DWORD {
    Stmt s(*c, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    if (!s.ok()) return s.error();
    s.Int(1, of);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW)
      if (DWORD r = text.Value(s, 0, ansi, visitor)) return r;
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c->db);
  };
  if ((e = values(id))) return e;
  // Each subkey in name order, then its values: a statement for each subkey costs less than a join
  // that carries the subkey along on every row.
  Stmt s(*c, "SELECT id, name FROM keys WHERE parent = ? ORDER BY fold");
  if (!s.ok()) return s.error();
  s.Int(1, id);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    DWORD nameSize;
    const BYTE* name = s.ColData(1, nameSize);
    if ((e = visitor.OnSubkey(text.NameOf(name, nameSize, ansi)))) return e;
    if ((e = values(s.ColInt(0)))) return e;
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c->db);
}

DWORD RegTreeGoesDeeper(HKEY key, bool* deeper) {
  if (!deeper) return ERROR_INVALID_PARAMETER;
  *deeper = false;
  KeyRead read(key, KEY_ENUMERATE_SUB_KEYS);
  DWORD e = read.Status();
  if (e) return e;
  Conn* c = &read.conn();
  const int64_t id = read.id();
  if (read.Closed()) return ERROR_SUCCESS;
  Stmt s(*c, "SELECT 1 FROM keys k JOIN keys g ON g.parent = k.id WHERE k.parent = ? LIMIT 1");
  if (!s.ok()) return s.error();
  int rc = s.Int(1, id).Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(rc, c->db);
  *deeper = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

namespace {

// One row of a tree in two independent 64-bit hashes, each field with its length before it.
class RowHash {
 public:
  RowHash() : a_(0x6A09E667F3BCC908ull), b_(0xBB67AE8584CAA73Bull) {}
  RowHash& Add(const void* p, size_t n) { return Word(n).Raw(p, n); }
  RowHash& Word(uint64_t v) { return Raw(&v, sizeof v); }
  // The rows are added up, so that their order does not matter.
  void AddTo(uint64_t digest[2]) const {
    digest[0] += Finish(a_);
    digest[1] += Finish(b_ ^ 0x3C6EF372FE94F82Bull);
  }

 private:
  // Eight bytes at a time, the last word filled up with zeros (every field's length goes before it).
  // Each step maps the state one to one for a given word, so two fields of one length that differ
  // in one word never end alike.
  RowHash& Raw(const void* p, size_t n) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; i += 8) {
      uint64_t w = 0;
      std::memcpy(&w, bytes + i, n - i < 8 ? n - i : 8);
      a_ = (a_ ^ w) * 0x100000001B3ull;
      a_ ^= a_ >> 32;
      b_ = (b_ + w + 1) * 0x9E3779B97F4A7C15ull;
      b_ ^= b_ >> 29;
    }
    return *this;
  }
  static uint64_t Finish(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
  }
  uint64_t a_, b_;
};

std::vector<std::string> Folds(const char* const* names) {
  std::vector<std::string> out;
  for (; names && *names; ++names) out.push_back(Fold(Name(*names, *names + std::strlen(*names))));
  return out;
}

}  // namespace

DWORD RegTreeDigest(HKEY key, const char* const* leaveOutValues, const char* const* leaveOutSubkeys,
                    uint64_t digest[2]) {
  digest[0] = digest[1] = 0;
  KeyRead read(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
  DWORD e = read.Status();
  if (e) return e;
  Conn* c = &read.conn();
  const int64_t id = read.id();
  if (read.Closed()) return ERROR_SUCCESS;
  const std::vector<std::string> values = Folds(leaveOutValues), subkeys = Folds(leaveOutSubkeys);
  int rc;
  // Each value's place among its key's values counts: loads take values in the order they were made.
  uint64_t position = 0;
  {
    Stmt s(*c, "SELECT name, fold, type, data FROM vals WHERE key = ? ORDER BY id");
    if (!s.ok()) return s.error();
    s.Int(1, id);
    while ((rc = s.Step()) == SQLITE_ROW) {
      DWORD nameSize, foldSize, size;
      const BYTE* name = s.ColData(0, nameSize);
      const BYTE* fold = s.ColData(1, foldSize);
      if (std::find(values.begin(), values.end(), std::string(reinterpret_cast<const char*>(fold), foldSize)) !=
          values.end())
        continue;
      const BYTE* data = s.ColData(3, size);
      RowHash()
          .Word(0)
          .Word(position++)
          .Add(name, nameSize)
          .Word(static_cast<uint64_t>(s.ColInt(2)))
          .Add(data, size)
          .AddTo(digest);
    }
    if (rc != SQLITE_DONE) return FromSqlite(rc, c->db);
  }
  // Every key below with the path of names that leads to it (a backslash between them, which no
  // name holds), and its values; a key without values counts too.
  std::string sql = "WITH RECURSIVE sub(id, path) AS (SELECT id, name FROM keys WHERE parent = ?1";
  for (size_t i = 0; i < subkeys.size(); ++i) sql += " AND fold <> ?" + std::to_string(i + 2);
  sql += " UNION ALL SELECT k.id, sub.path || x'5C00' || k.name FROM keys k JOIN sub ON k.parent = sub.id)"
         " SELECT sub.path, v.name, v.type, v.data, sub.id FROM sub LEFT JOIN vals v ON v.key = sub.id"
         " ORDER BY sub.id, v.id";
  Stmt s(*c, sql);
  if (!s.ok()) return s.error();
  s.Int(1, id);
  for (size_t i = 0; i < subkeys.size(); ++i) s.Blob(static_cast<int>(i + 2), subkeys[i].data(), subkeys[i].size());
  int64_t current = 0;
  while ((rc = s.Step()) == SQLITE_ROW) {
    DWORD pathSize, nameSize = 0, size = 0;
    const BYTE* path = s.ColData(0, pathSize);
    if (s.ColInt(4) != current) {
      current = s.ColInt(4);
      position = 0;
    }
    RowHash row;
    row.Word(1).Add(path, pathSize);
    if (!s.ColNull(1)) {
      const BYTE* name = s.ColData(1, nameSize);
      const BYTE* data = s.ColData(3, size);
      row.Word(2).Word(position++).Add(name, nameSize).Word(static_cast<uint64_t>(s.ColInt(2))).Add(data, size);
    }
    row.AddTo(digest);
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c->db);
}

}  // namespace vtx
