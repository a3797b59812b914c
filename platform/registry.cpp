// The registry's keys and values: the Win32 calls on handles, answered from the store.
#include "platform/registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/codepage.h"
#include "platform/heap.h"
#include "platform/registry_store.h"
#include "platform/systime.h"

// Where the last enumeration of a handle stood, so that walking index by index inside one
// transaction goes on from there instead of counting from the start again.
struct RegEnumCursor {
  // The connection the cursor was taken on; a cursor from another connection never continues.
  const void* conn = nullptr;
  // The transaction serial at the last step. With the total change count below, it proves that
  // nothing was written since.
  uint64_t serial = 0;
  int64_t changes = -1;
  // The index last delivered; only index + 1 may go on from here.
  DWORD index = 0;
  // Row id of the last value delivered; values are walked in id order.
  int64_t lastId = 0;
  // Fold of the last subkey delivered; subkeys are walked in fold order.
  std::string lastFold;
};

// The object behind every handle that is not a root. magic marks a live handle, id is the key's
// row, and access holds the rights it was opened with. Keys and values have separate cursors, so
// enumerating both on one handle disturbs neither.
struct VtxRegKey {
  VtxRegKey(uint32_t m, int64_t i, REGSAM a) : magic(m), id(i), access(a) {}
  uint32_t magic;
  int64_t id;
  REGSAM access;
  std::mutex lock;  // guards the cursors: a handle may be shared between threads
  RegEnumCursor keys, values;
};

namespace vtx::regstore {

namespace {

constexpr uint32_t kKeyMagic = 0x4B524756;  // "VGRK"
// A request with any of these rights counts as a write, which a read-only or absent store refuses
// when the key is opened.
constexpr REGSAM kWriteAccess = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE_ACCESS;

// ---- keys ------------------------------------------------------------------------------------

bool IsRoot(HKEY k) {
  // The two root handles are plain values, never allocated, so they are never dereferenced or
  // freed.
  auto v = reinterpret_cast<uintptr_t>(k);
  return v == 0x80000001u || v == 0x80000002u;
}

// The key a handle stands for and the access it was opened with.
DWORD Resolve(HKEY k, int64_t& id, REGSAM& access) {
  if (!k) return ERROR_INVALID_HANDLE;
  if (IsRoot(k)) {
    // The root's key id is the low four bits of the handle: 0x80000001 gives key 1 and 0x80000002
    // gives key 2. Roots always carry full access.
    id = static_cast<int64_t>(reinterpret_cast<uintptr_t>(k) & 0xF);
    access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  // Any other handle is dereferenced and must carry kKeyMagic; RegCloseKey clears it.
  if (k->magic != kKeyMagic) return ERROR_INVALID_HANDLE;
  id = k->id;
  access = k->access;
  return ERROR_SUCCESS;
}

}  // namespace

// Without a database only keys 1 and 2 exist. Otherwise a key already held in the connection's
// `alive` set passes without a query, and a fresh hit is marked there. A missing row means the key
// was deleted after the handle was opened.
DWORD KeyAlive(Conn& c, int64_t id) {
  if (!c.db) return id <= 2 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  if (c.Holds(c.alive, id)) return ERROR_SUCCESS;
  Stmt s(c, "SELECT 1 FROM keys WHERE id = ?");
  if (!s.ok()) return s.error();
  int rc = s.Int(1, id).Step();
  if (rc == SQLITE_ROW) {
    c.Mark(c.alive, id);
    return ERROR_SUCCESS;
  }
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  return FromSqlite(rc, c.db);
}

namespace {

// Splits a subkey path; a single trailing backslash is allowed, empty components are not.
DWORD ParsePath(const Name& path, std::u16string_view* out, size_t& count, size_t max) {
  // Example: "a\b\" gives the parts "a" and "b". "\a", "a\\b" and a lone "\" fail with
  // ERROR_BAD_PATHNAME. An empty path gives no parts, meaning the key itself. The parts are views
  // into `path` and live only as long as it does.
  count = 0;
  if (path.empty()) return ERROR_SUCCESS;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(u'\\', start);
    size_t len = (end == Name::npos ? path.size() : end) - start;
    if (len == 0) {
      // Only a trailing backslash may stand alone.
      if (end == Name::npos && start > 0) return ERROR_SUCCESS;
      return ERROR_BAD_PATHNAME;
    }
    // A component that is too long is an invalid parameter; too many components is a bad path.
    if (len > REG_MAX_KEY_NAME) return ERROR_INVALID_PARAMETER;
    if (count == max) return ERROR_BAD_PATHNAME;
    out[count++] = std::u16string_view(path).substr(start, len);
    if (end == Name::npos) return ERROR_SUCCESS;
    start = end + 1;
    if (start == path.size()) return ERROR_SUCCESS;
  }
}

// The deepest path accepted in one call; callers keep its parts in a stack array of this size.
constexpr size_t kMaxDepth = 512;

// The id of a direct subkey, 0 when there is none.
DWORD ChildId(Conn& c, int64_t parent, std::u16string_view name, int64_t& id) {
  id = 0;
  if (!c.db) return ERROR_SUCCESS;
  std::string f = Fold(Name(name));
  // Inside a caller's transaction a key found stays until keys may have gone (shape).
  std::string known;
  if (c.level > 0) {
    auto& kids = c.children;
    if (kids.serial != c.serial || kids.shape != c.shape) {
      kids.ids.clear();
      kids.serial = c.serial;
      kids.shape = c.shape;
    }
    // The memo key is the parent id's raw bytes followed by the fold, so equal folds under
    // different parents never collide.
    known.assign(reinterpret_cast<const char*>(&parent), sizeof parent);
    known += f;
    auto it = kids.ids.find(known);
    if (it != kids.ids.end()) {
      id = it->second;
      return ERROR_SUCCESS;
    }
  }
  Stmt s(c, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  if (!s.ok()) return s.error();
  int rc = s.Int(1, parent).Blob(2, f.data(), f.size()).Step();
  if (rc == SQLITE_ROW) {
    id = s.ColInt(0);
    if (c.level > 0) c.children.ids.emplace(std::move(known), id);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c.db);
}

// Callers treat a null result as ERROR_OUTOFMEMORY.
HKEY NewHandle(int64_t id, REGSAM access) {
  return vtx::heap::New<VtxRegKey>(kKeyMagic, id, access);
}

// Stamps a key with its write time; inside a caller's transaction once per key and transaction.
DWORD Touch(Conn& c, int64_t id) {
  if (c.Holds(c.touched, id)) return ERROR_SUCCESS;
  Stmt s(c, "UPDATE keys SET written = ? WHERE id = ?");
  if (!s.ok()) return s.error();
  // The key is marked only after the UPDATE succeeds, so a failed stamp is tried again by the next
  // write.
  int rc = s.Int(1, static_cast<int64_t>(NowFileTime())).Int(2, id).Step();
  if (rc != SQLITE_DONE) return FromSqlite(rc, c.db);
  c.Mark(c.touched, id);
  return ERROR_SUCCESS;
}

// Resolves the handle, walks each part with ChildId under one ReadScope, and returns a new handle
// with the requested access. A missing part gives ERROR_FILE_NOT_FOUND with *result left null.
DWORD OpenKey(HKEY key, const Name& sub, REGSAM access, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int64_t id;
  REGSAM have;
  DWORD e = Resolve(key, id, have);
  if (e) return e;
  std::u16string_view parts[kMaxDepth];
  size_t n;
  if ((e = ParsePath(sub, parts, n, kMaxDepth))) return e;
  Conn& c = *Connection();
  if ((e = Usable(c))) return e;
  // Asking for any write right fails at once when the store is read-only or missing, even if the
  // key exists.
  if ((access & kWriteAccess) && (c.readOnly || !c.db)) return ERROR_ACCESS_DENIED;
  ReadScope scope(c);
  if ((e = KeyAlive(c, id))) return e;
  for (size_t i = 0; i < n; ++i) {
    int64_t child;
    if ((e = ChildId(c, id, parts[i], child))) return e;
    if (!child) return ERROR_FILE_NOT_FOUND;
    id = child;
  }
  HKEY h = NewHandle(id, access);
  if (!h) return ERROR_OUTOFMEMORY;
  *result = h;
  return ERROR_SUCCESS;
}

// First walks under a read scope as far as the path exists; when all of it exists, the key is only
// opened. Otherwise it takes a Change, walks again and inserts each missing part, touching the key
// it went under. Example: for "a\b\c" with only "a" present, i stops at 1, then "b" and "c" are
// inserted and REG_CREATED_NEW_KEY is returned.
DWORD CreateKey(HKEY key, const Name& sub, REGSAM access, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  int64_t id;
  REGSAM have;
  DWORD e = Resolve(key, id, have);
  if (e) return e;
  std::u16string_view parts[kMaxDepth];
  size_t n;
  if ((e = ParsePath(sub, parts, n, kMaxDepth))) return e;
  Conn& c = *Connection();
  // Opening what exists needs no write; only a missing key makes a change.
  if ((e = Usable(c))) return e;
  size_t i = 0;
  {
    ReadScope scope(c);
    if ((e = KeyAlive(c, id))) return e;
    for (; i < n; ++i) {
      int64_t child;
      if ((e = ChildId(c, id, parts[i], child))) return e;
      if (!child) break;
      id = child;
    }
  }
  if (i == n) {
    // An existing key opened for writing still needs a writable store.
    if ((access & kWriteAccess) && (c.readOnly || !c.db)) return ERROR_ACCESS_DENIED;
    HKEY h = NewHandle(id, access);
    if (!h) return ERROR_OUTOFMEMORY;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    *result = h;
    return ERROR_SUCCESS;
  }
  // The handle must allow KEY_CREATE_SUB_KEY only when the first part is missing, so the new key
  // goes directly under it.
  if (i == 0 && !(have & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  Change change(c);
  if ((e = change.status())) return e;
  // The key may have been deleted between the read scope and the Change.
  if ((e = KeyAlive(c, id))) return change.Finish(e);
  // Another writer may have made part of the path since we looked: walk again under the lock.
  for (; i < n && e == ERROR_SUCCESS; ++i) {
    int64_t child;
    if ((e = ChildId(c, id, parts[i], child))) break;
    if (!child) {
      Name name(parts[i]);
      std::string f = Fold(name);
      Stmt s(c, "INSERT INTO keys(parent, name, fold, written) VALUES(?, ?, ?, ?)");
      if (!s.ok()) {
        e = s.error();
        break;
      }
      int rc = s.Int(1, id).Text16(2, name).Blob(3, f.data(), f.size()).Int(4, static_cast<int64_t>(NowFileTime())).Step();
      if (rc != SQLITE_DONE) {
        e = FromSqlite(rc, c.db);
        break;
      }
      // The new row's id becomes the parent of the next part.
      child = sqlite3_last_insert_rowid(c.db);
      if ((e = Touch(c, id))) break;
    }
    id = child;
  }
  // Finish commits or rolls back according to e; a handle is made only after a committed change.
  if ((e = change.Finish(e))) return e;
  HKEY h = NewHandle(id, access);
  if (!h) return ERROR_OUTOFMEMORY;
  if (disposition) *disposition = REG_CREATED_NEW_KEY;
  *result = h;
  return ERROR_SUCCESS;
}

}  // namespace

// Shared start of the value calls: resolves the handle, demands every bit of `need` among the
// rights it was opened with, and checks the connection.
DWORD Begin(HKEY key, REGSAM need, Conn*& c, int64_t& id) {
  REGSAM have;
  DWORD e = Resolve(key, id, have);
  if (e) return e;
  if ((have & need) != need) return ERROR_ACCESS_DENIED;
  c = Connection();
  return Usable(*c);
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Stored strings are UTF-16; an odd trailing byte is dropped by size / 2. Stored NULs are
// converted along with the rest.
std::string StoredToAnsi(const BYTE* p, DWORD size) {
  Name w(size / 2, u'\0');
  if (p && !w.empty()) std::memcpy(w.data(), p, w.size() * 2);
  return vtx::WideToAnsi(w);
}

namespace {

// One value of a key by its fold: its type and data. One text, so one prepared statement serves the
// query and the checks before a write or a delete.
constexpr const char kValueRow[] = "SELECT type, data FROM vals WHERE key = ? AND fold = ?";

// Copies out data and name for the query and enumeration calls.
DWORD Deliver(const BYTE* p, DWORD size, BYTE* data, DWORD* dataBytes) {
  // *dataBytes always receives the full size, and a null buffer asks for the size only. A buffer
  // that is too small gives ERROR_MORE_DATA with nothing copied. With neither buffer nor size
  // pointer the call succeeds and does nothing.
  if (!dataBytes) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD room = *dataBytes;
  *dataBytes = size;
  if (!data) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  if (size) std::memcpy(data, p, size);
  return ERROR_SUCCESS;
}

// Delivers one value in the width of the call.
DWORD DeliverValue(DWORD t, const BYTE* p, DWORD size, bool ansi, DWORD* type, BYTE* data, DWORD* dataBytes) {
  if (type) *type = t;
  if (ansi && IsStringType(t)) {
    std::string a = StoredToAnsi(p, size);
    return Deliver(reinterpret_cast<const BYTE*>(a.data()), static_cast<DWORD>(a.size()), data, dataBytes);
  }
  return Deliver(p, size, data, dataBytes);
}

// Inside a caller's transaction, the second query of a live key with nothing changed in between
// reads all of the key's values at once; the queries after it are answered from them. `cached`
// false: the value must be read on its own; else `row` is the value, null when there is none.
DWORD ReadCached(Conn& c, int64_t id, const std::string& fold, const ValueCache::Row** row, bool* cached) {
  *row = nullptr;
  *cached = false;
  ValueCache& vc = c.cache;
  // Answers only for the key that QueryValue pointed the cache at in this serial and generation.
  // The query that points it does not fill it; the next one does.
  if (vc.serial != c.serial || vc.gen != c.gen || vc.key != id) return ERROR_SUCCESS;
  if (!vc.filled) {
    vc.rows.clear();
    vc.byFold.clear();
    Stmt s(c, "SELECT name, fold, type, data FROM vals WHERE key = ? ORDER BY id");
    if (!s.ok()) return s.error();
    s.Int(1, id);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) {
      DWORD size, foldSize;
      const BYTE* f = s.ColData(1, foldSize);
      const BYTE* p = s.ColData(3, size);
      // byFold maps each fold to the row's index in `rows`.
      vc.byFold.emplace(std::string(reinterpret_cast<const char*>(f), foldSize), vc.rows.size());
      vc.rows.push_back({s.ColName(0), static_cast<DWORD>(s.ColInt(2)),
                         std::string(reinterpret_cast<const char*>(p), size)});
    }
    if (rc != SQLITE_DONE) {
      // After a failed read the key is set to -1, so no later call trusts a half-filled cache.
      vc.key = -1;
      return FromSqlite(rc, c.db);
    }
    vc.filled = true;
  }
  *cached = true;
  auto it = vc.byFold.find(fold);
  if (it != vc.byFold.end()) *row = &vc.rows[it->second];
  return ERROR_SUCCESS;
}

// Without a database a live key has no values. Inside a caller's transaction ReadCached is tried
// first. Otherwise one row is read, and if the cache belonged to another key or snapshot it is
// pointed at this key, so the next query fills it.
DWORD QueryValue(HKEY key, const Name& name, bool ansi, DWORD* type, BYTE* data, DWORD* dataBytes) {
  // A buffer without a size is invalid; a size without a buffer only asks for the size.
  if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
  Conn* c;
  int64_t id;
  DWORD e = Begin(key, KEY_QUERY_VALUE, c, id);
  if (e) return e;
  if (!c->db) return (e = KeyAlive(*c, id)) ? e : ERROR_FILE_NOT_FOUND;
  std::string f = Fold(name);
  const bool inCallerScope = c->level > 0;
  if (inCallerScope) {
    const ValueCache::Row* row;
    bool cached;
    if ((e = ReadCached(*c, id, f, &row, &cached))) return e;
    if (cached) {
      if (!row) return ERROR_FILE_NOT_FOUND;
      return DeliverValue(row->type, reinterpret_cast<const BYTE*>(row->data.data()),
                          static_cast<DWORD>(row->data.size()), ansi, type, data, dataBytes);
    }
  }
  ReadScope scope(*c);
  if ((e = KeyAlive(*c, id))) return e;
  ValueCache& vc = c->cache;
  if (inCallerScope && (vc.serial != c->serial || vc.gen != c->gen || vc.key != id)) {
    // The key lives in this snapshot: its next query reads all of its values.
    c->cache.serial = c->serial;
    c->cache.gen = c->gen;
    c->cache.key = id;
    c->cache.filled = false;
  }
  Stmt s(*c, kValueRow);
  if (!s.ok()) return s.error();
  int rc = s.Int(1, id).Blob(2, f.data(), f.size()).Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc, c->db);
  DWORD size;
  const BYTE* p = s.ColData(1, size);
  return DeliverValue(static_cast<DWORD>(s.ColInt(0)), p, size, ansi, type, data, dataBytes);
}

// Within one Change the stored row is compared first; the same type and bytes finish without a
// write. Otherwise the key is touched and the value upserted on (key, fold). A name differing only
// in case then replaces type and data but keeps the stored name.
DWORD SetValue(HKEY key, const Name& name, DWORD type, const BYTE* data, DWORD size) {
  if (name.size() > REG_MAX_VALUE_NAME) return ERROR_INVALID_PARAMETER;
  // A null buffer with a non-zero size gives ERROR_NOACCESS; null with size 0 stores an empty
  // value.
  if (!data && size) return ERROR_NOACCESS;
  Conn* c;
  int64_t id;
  DWORD e = Begin(key, KEY_SET_VALUE, c, id);
  if (e) return e;
  Change change(*c, true);
  if ((e = change.status())) return e;
  if ((e = KeyAlive(*c, id))) return change.Finish(e);
  std::string f = Fold(name);
  {
    // A value written as it stands changes nothing: no write time, nothing for readers to read again.
    Stmt q(*c, kValueRow);
    if (!q.ok()) return change.Finish(q.error());
    int rc = q.Int(1, id).Blob(2, f.data(), f.size()).Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return change.Finish(FromSqlite(rc, c->db));
    DWORD stored = 0;
    const BYTE* p = rc == SQLITE_ROW ? q.ColData(1, stored) : nullptr;
    if (rc == SQLITE_ROW && static_cast<DWORD>(q.ColInt(0)) == type && stored == size &&
        (size == 0 || std::memcmp(p, data, size) == 0))
      return change.Finish(ERROR_SUCCESS, false);
  }
  if ((e = Touch(*c, id))) return change.Finish(e);
  Stmt s(*c,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
         " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (!s.ok()) return change.Finish(s.error());
  int rc = s.Int(1, id).Text16(2, name).Blob(3, f.data(), f.size()).Int(4, type).Blob(5, data, size).Step();
  return change.Finish(rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c->db));
}

// The value is looked up first, so a missing one touches nothing. The sqlite3_changes check still
// reports ERROR_FILE_NOT_FOUND if the DELETE removed no row.
DWORD DeleteValue(HKEY key, const Name& name) {
  Conn* c;
  int64_t id;
  DWORD e = Begin(key, KEY_SET_VALUE, c, id);
  if (e) return e;
  // Without a database a root has no values and any other key counts as deleted.
  if (!c->db) return id <= 2 ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  Change change(*c, true);
  if ((e = change.status())) return e;
  if ((e = KeyAlive(*c, id))) return change.Finish(e);
  std::string f = Fold(name);
  {
    // A missing value is no change: not even the key's write time moves.
    Stmt q(*c, kValueRow);
    if (!q.ok()) return change.Finish(q.error());
    int rc = q.Int(1, id).Blob(2, f.data(), f.size()).Step();
    if (rc == SQLITE_DONE) return change.Finish(ERROR_FILE_NOT_FOUND);
    if (rc != SQLITE_ROW) return change.Finish(FromSqlite(rc, c->db));
  }
  if ((e = Touch(*c, id))) return change.Finish(e);
  Stmt s(*c, "DELETE FROM vals WHERE key = ? AND fold = ?");
  if (!s.ok()) return change.Finish(s.error());
  int rc = s.Int(1, id).Blob(2, f.data(), f.size()).Step();
  if (rc != SQLITE_DONE) return change.Finish(FromSqlite(rc, c->db));
  return change.Finish(sqlite3_changes(c->db) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
}

// Follows a path of existing subkeys from `id`: `id` becomes the last key, `parent` the one above
// it (itself for an empty path); ERROR_FILE_NOT_FOUND when a part is missing.
DWORD WalkToKey(Conn& c, const std::u16string_view* parts, size_t n, int64_t& id, int64_t& parent) {
  // Example: parts "a" and "b" from key 1 leave id at b and parent at a.
  parent = id;
  for (size_t i = 0; i < n; ++i) {
    parent = id;
    int64_t child;
    if (DWORD e = ChildId(c, id, parts[i], child)) return e;
    if (!child) return ERROR_FILE_NOT_FOUND;
    id = child;
  }
  return ERROR_SUCCESS;
}

// An empty subkey is refused, so this call never deletes the handle's own key. Inside one Change
// it walks to the key, refuses one that still has subkeys, deletes its values and then its row,
// and touches the parent.
DWORD DeleteKey(HKEY key, const Name& sub) {
  int64_t id;
  REGSAM have;
  DWORD e = Resolve(key, id, have);
  if (e) return e;
  std::u16string_view parts[kMaxDepth];
  size_t n;
  if ((e = ParsePath(sub, parts, n, kMaxDepth))) return e;
  if (n == 0) return ERROR_INVALID_PARAMETER;
  Conn& c = *Connection();
  if ((e = Usable(c))) return e;
  if (!c.db) return id <= 2 ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  Change change(c);
  if ((e = change.status())) return e;
  if ((e = KeyAlive(c, id))) return change.Finish(e);
  int64_t parent = id;
  if ((e = WalkToKey(c, parts, n, id, parent))) return change.Finish(e);
  {
    int rc;
    {
      // The probe statement is destroyed in this inner scope, before the deletes run.
      Stmt s(c, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
      if (!s.ok()) return change.Finish(s.error());
      rc = s.Int(1, id).Step();
    }
    // Only a key without subkeys goes, as on Windows.
    if (rc == SQLITE_ROW) return change.Finish(ERROR_ACCESS_DENIED);
    if (rc != SQLITE_DONE) return change.Finish(FromSqlite(rc, c.db));
  }
  // Bumped before the deletes so that ChildId's memo for this transaction is dropped.
  ++c.shape;
  for (const char* sql : {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"}) {
    Stmt s(c, sql);
    if (!s.ok()) return change.Finish(s.error());
    int rc = s.Int(1, id).Step();
    if (rc != SQLITE_DONE) return change.Finish(FromSqlite(rc, c.db));
  }
  return change.Finish(Touch(c, parent));
}

// Deletes a key's subkeys and values, and the key itself when a subkey path is given.
DWORD DeleteTree(HKEY key, const Name& sub) {
  int64_t id;
  REGSAM have;
  DWORD e = Resolve(key, id, have);
  if (e) return e;
  constexpr REGSAM need = DELETE_ACCESS | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
  if ((have & need) != need) return ERROR_ACCESS_DENIED;
  std::u16string_view parts[kMaxDepth];
  size_t n;
  if ((e = ParsePath(sub, parts, n, kMaxDepth))) return e;
  Conn& c = *Connection();
  if ((e = Usable(c))) return e;
  // Without a database a root counts as empty: clearing it succeeds, and a named subkey is not
  // found.
  if (!c.db) return id <= 2 ? (n ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS) : ERROR_KEY_DELETED;
  Change change(c);
  if ((e = change.status())) return e;
  if ((e = KeyAlive(c, id))) return change.Finish(e);
  int64_t parent = id;
  if ((e = WalkToKey(c, parts, n, id, parent))) return change.Finish(e);
  ++c.shape;
  // The roots themselves never go.
  const bool whole = n > 0;
  const char* const sqls[] = {
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
      " DELETE FROM vals WHERE key IN (SELECT id FROM t)",
      "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent = t.id)"
      " DELETE FROM keys WHERE id IN (SELECT id FROM t) AND (id <> ?1 OR ?2) AND id > 2"};
  // The total change count before both deletes is the baseline for the check below.
  const sqlite3_int64 before = sqlite3_total_changes64(c.db);
  for (const char* sql : sqls) {
    Stmt s(c, sql);
    if (!s.ok()) return change.Finish(s.error());
    int rc = s.Int(1, id).Int(2, whole ? 1 : 0).Step();
    if (rc != SQLITE_DONE) return change.Finish(FromSqlite(rc, c.db));
  }
  // Emptying a key that holds nothing changes nothing.
  if (sqlite3_total_changes64(c.db) == before) return change.Finish(ERROR_SUCCESS, false);
  // The parent's write time moves when the key itself went; the key's own moves when only its
  // contents went.
  return change.Finish(Touch(c, whole ? parent : id));
}

// Whether index is the next one after the cursor's, in the same transaction with nothing changed
// since: only then can the walk go on from the cursor.
bool CursorFollows(Conn& c, const RegEnumCursor& cur, DWORD index) {
  // Index 0 always restarts, and any write on the connection changes the total change count, which
  // breaks the chain.
  return c.level > 0 && cur.conn == &c && cur.serial == c.serial && cur.changes == sqlite3_total_changes64(c.db) &&
         index == cur.index + 1 && index != 0;
}
// The position itself, lastFold or lastId, is set by the caller before this.
void Remember(Conn& c, RegEnumCursor& cur, DWORD index) {
  cur.conn = &c;
  cur.serial = c.serial;
  cur.changes = sqlite3_total_changes64(c.db);
  cur.index = index;
}

// Copies a name out in the width of the call; sizes in characters.
template <class T>
DWORD DeliverName(const Name& name, T* out, DWORD* chars) {
  // Unlike data, a name needs room for its NUL. With *chars = 3, "abc" fails with ERROR_MORE_DATA
  // and *chars = 3, its length without the NUL. On success *chars is also the length without the
  // NUL.
  if (!out || !chars) return ERROR_INVALID_PARAMETER;
  std::basic_string<T> text;
  if constexpr (sizeof(T) == 1)
    text = vtx::WideToAnsi(name);
  else
    text = name;
  if (*chars < text.size() + 1) {
    *chars = static_cast<DWORD>(text.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, text.data(), text.size() * sizeof(T));
  out[text.size()] = 0;
  *chars = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// Subkeys are listed in fold order. Index + 1 right after index, on the same handle and in an
// unchanged transaction, asks for the first fold above the last one. Any other call skips `index`
// rows with OFFSET. Root handles keep no cursor, and a closed read lists nothing.
template <class T>
DWORD EnumKey(HKEY key, DWORD index, T* name, DWORD* chars, T* cls, DWORD* clsChars, FILETIME* lastWrite) {
  KeyRead read(key, KEY_ENUMERATE_SUB_KEYS);
  DWORD e = read.Status();
  if (e) return e;
  Conn* c = &read.conn();
  const int64_t id = read.id();
  if (read.Closed()) return ERROR_NO_MORE_ITEMS;
  RegEnumCursor* cur = IsRoot(key) ? nullptr : &key->keys;
  std::unique_lock<std::mutex> guard;
  // The handle's lock is held from the cursor check through its update, so threads sharing a
  // handle do not mix their cursor state.
  if (cur) guard = std::unique_lock<std::mutex>(key->lock);
  bool follow = cur && CursorFollows(*c, *cur, index);
  Stmt s(*c, follow ? "SELECT name, written, fold FROM keys WHERE parent = ? AND fold > ? ORDER BY fold LIMIT 1"
                    : "SELECT name, written, fold FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
  if (!s.ok()) return s.error();
  s.Int(1, id);
  if (follow)
    s.Blob(2, cur->lastFold.data(), cur->lastFold.size());
  else
    s.Int(2, index);
  int rc = s.Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc, c->db);
  if (cur) {
    DWORD n;
    const BYTE* f = s.ColData(2, n);
    cur->lastFold.assign(reinterpret_cast<const char*>(f), n);
    Remember(*c, *cur, index);
  }
  if (lastWrite) *lastWrite = U64ToFileTime(static_cast<uint64_t>(s.ColInt(1)));
  // Classes are not stored: a class buffer gets an empty string, and its length is 0.
  if (cls && clsChars && *clsChars) cls[0] = 0;
  if (clsChars) *clsChars = 0;
  return DeliverName(s.ColName(0), name, chars);
}

// Values are listed in row id order, the same order ReadCached uses; the cursor goes on after the
// last id. Data follows Deliver's rules and the name DeliverName's. A name error wins, so a short
// name buffer gives ERROR_MORE_DATA even when the data fit.
template <class T>
DWORD EnumValue(HKEY key, DWORD index, T* name, DWORD* chars, DWORD* type, BYTE* data, DWORD* dataBytes) {
  if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
  KeyRead read(key, KEY_QUERY_VALUE);
  DWORD e = read.Status();
  if (e) return e;
  Conn* c = &read.conn();
  const int64_t id = read.id();
  if (read.Closed()) return ERROR_NO_MORE_ITEMS;
  RegEnumCursor* cur = IsRoot(key) ? nullptr : &key->values;
  std::unique_lock<std::mutex> guard;
  if (cur) guard = std::unique_lock<std::mutex>(key->lock);
  bool follow = cur && CursorFollows(*c, *cur, index);
  Stmt s(*c, follow ? "SELECT name, type, data, id FROM vals WHERE key = ? AND id > ? ORDER BY id LIMIT 1"
                    : "SELECT name, type, data, id FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
  if (!s.ok()) return s.error();
  // When following, ?2 holds the last id; otherwise the same slot holds the OFFSET.
  int rc = s.Int(1, id).Int(2, follow ? cur->lastId : index).Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc, c->db);
  if (cur) {
    cur->lastId = s.ColInt(3);
    Remember(*c, *cur, index);
  }
  DWORD t = static_cast<DWORD>(s.ColInt(1));
  if (type) *type = t;
  DWORD size;
  const BYTE* p = s.ColData(2, size);
  DWORD de;
  if (sizeof(T) == 1 && IsStringType(t)) {
    std::string a = StoredToAnsi(p, size);
    de = Deliver(reinterpret_cast<const BYTE*>(a.data()), static_cast<DWORD>(a.size()), data, dataBytes);
  } else {
    de = Deliver(p, size, data, dataBytes);
  }
  DWORD ne = DeliverName(s.ColName(0), name, chars);
  return ne ? ne : de;
}

// Reports counts of subkeys and values and the longest subkey name, value name and data. The W
// forms, and the A forms on other code pages, use SQL aggregates. With a UTF-8 ANSI page, the A
// form converts every name and string value to measure its length in that page. Without a database
// everything is zero.
template <class T>
DWORD QueryInfo(HKEY key, T* cls, DWORD* clsChars, DWORD* subKeys, DWORD* maxSubKey, DWORD* maxClass,
                DWORD* values, DWORD* maxValueName, DWORD* maxValue, DWORD* security, FILETIME* lastWrite) {
  KeyRead read(key, KEY_QUERY_VALUE);
  DWORD e = read.Status();
  if (e) return e;
  Conn* c = &read.conn();
  const int64_t id = read.id();
  DWORD nKeys = 0, lKey = 0, nVals = 0, lName = 0, lData = 0;
  uint64_t written = 0;
  if (c->db) {
    // The A forms measure in the ANSI code page, which a multi-byte page can make longer.
    bool exact = sizeof(T) == 1 && vtx::AnsiCodePageIsUtf8();
    if (exact) {
      Stmt s(*c, "SELECT name FROM keys WHERE parent = ?");
      if (!s.ok()) return s.error();
      s.Int(1, id);
      int rc;
      while ((rc = s.Step()) == SQLITE_ROW) {
        ++nKeys;
        lKey = std::max<DWORD>(lKey, static_cast<DWORD>(vtx::WideToAnsi(s.ColName(0)).size()));
      }
      if (rc != SQLITE_DONE) return FromSqlite(rc, c->db);
      Stmt v(*c, "SELECT name, type, data FROM vals WHERE key = ?");
      if (!v.ok()) return v.error();
      v.Int(1, id);
      while ((rc = v.Step()) == SQLITE_ROW) {
        ++nVals;
        lName = std::max<DWORD>(lName, static_cast<DWORD>(vtx::WideToAnsi(v.ColName(0)).size()));
        DWORD size;
        const BYTE* p = v.ColData(2, size);
        if (IsStringType(static_cast<DWORD>(v.ColInt(1)))) size = static_cast<DWORD>(StoredToAnsi(p, size).size());
        lData = std::max(lData, size);
      }
      if (rc != SQLITE_DONE) return FromSqlite(rc, c->db);
    } else {
      Stmt s(*c, "SELECT count(*), ifnull(max(length(name)), 0) FROM keys WHERE parent = ?");
      if (!s.ok()) return s.error();
      int rc = s.Int(1, id).Step();
      if (rc != SQLITE_ROW) return FromSqlite(rc, c->db);
      nKeys = static_cast<DWORD>(s.ColInt(0));
      lKey = static_cast<DWORD>(s.ColInt(1) / 2);
      Stmt v(*c, "SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0) FROM vals WHERE key = ?");
      if (!v.ok()) return v.error();
      rc = v.Int(1, id).Step();
      if (rc != SQLITE_ROW) return FromSqlite(rc, c->db);
      nVals = static_cast<DWORD>(v.ColInt(0));
      lName = static_cast<DWORD>(v.ColInt(1) / 2);
      lData = static_cast<DWORD>(v.ColInt(2));
    }
    Stmt w(*c, "SELECT written FROM keys WHERE id = ?");
    // A failed read of the write time leaves it at zero instead of failing the call.
    if (w.ok() && w.Int(1, id).Step() == SQLITE_ROW) written = static_cast<uint64_t>(w.ColInt(0));
  }
  if (cls && clsChars && *clsChars) cls[0] = 0;
  if (clsChars) *clsChars = 0;
  if (subKeys) *subKeys = nKeys;
  if (maxSubKey) *maxSubKey = lKey;
  if (maxClass) *maxClass = 0;
  if (values) *values = nVals;
  if (maxValueName) *maxValueName = lName;
  if (maxValue) *maxValue = lData;
  if (security) *security = 0;
  if (lastWrite) *lastWrite = U64ToFileTime(written);
  return ERROR_SUCCESS;
}

// A null name, and for the A form an empty one, becomes an empty Name.
Name W(LPCWSTR s) { return s ? Name(s) : Name(); }
Name A(LPCSTR s) { return s && *s ? vtx::AnsiToWide(s) : Name(); }

}  // namespace

}  // namespace vtx::regstore

using namespace vtx::regstore;

// ---- the Win32 calls -------------------------------------------------------------------------

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return static_cast<LSTATUS>(OpenKey(key, A(subKey), access, result));
}
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return static_cast<LSTATUS>(OpenKey(key, W(subKey), access, result));
}
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access, void*, PHKEY result,
                        DWORD* disposition) {
  return static_cast<LSTATUS>(CreateKey(key, A(subKey), access, result, disposition));
}
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*, PHKEY result,
                        DWORD* disposition) {
  return static_cast<LSTATUS>(CreateKey(key, W(subKey), access, result, disposition));
}
// Root handles are never freed, so closing them always succeeds.
LSTATUS RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (IsRoot(key)) return ERROR_SUCCESS;
  if (key->magic != kKeyMagic) return ERROR_INVALID_HANDLE;
  key->magic = 0;
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
  return static_cast<LSTATUS>(QueryValue(key, A(name), true, type, data, dataBytes));
}
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
  return static_cast<LSTATUS>(QueryValue(key, W(name), false, type, data, dataBytes));
}
// String types are converted from the ANSI code page to UTF-16 before storing: an ASCII "ab" plus
// NUL, 3 bytes, is stored as 6. Other types, and null or empty data, are stored as given.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  if (IsStringType(type) && data && dataBytes) {
    Name w = vtx::AnsiToWide(std::string(reinterpret_cast<const char*>(data), dataBytes));
    return static_cast<LSTATUS>(
        SetValue(key, A(name), type, reinterpret_cast<const BYTE*>(w.data()), static_cast<DWORD>(w.size() * 2)));
  }
  return static_cast<LSTATUS>(SetValue(key, A(name), type, data, dataBytes));
}
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  return static_cast<LSTATUS>(SetValue(key, W(name), type, data, dataBytes));
}
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name) { return static_cast<LSTATUS>(DeleteValue(key, A(name))); }
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name) { return static_cast<LSTATUS>(DeleteValue(key, W(name))); }
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) { return static_cast<LSTATUS>(DeleteKey(key, A(subKey))); }
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) { return static_cast<LSTATUS>(DeleteKey(key, W(subKey))); }
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) { return static_cast<LSTATUS>(DeleteTree(key, A(subKey))); }
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return static_cast<LSTATUS>(DeleteTree(key, W(subKey))); }

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameChars, DWORD*, LPSTR keyClass, DWORD* classChars,
                      FILETIME* lastWrite) {
  return static_cast<LSTATUS>(EnumKey(key, index, name, nameChars, keyClass, classChars, lastWrite));
}
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD*, LPWSTR keyClass,
                      DWORD* classChars, FILETIME* lastWrite) {
  return static_cast<LSTATUS>(EnumKey(key, index, name, nameChars, keyClass, classChars, lastWrite));
}
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataBytes) {
  return static_cast<LSTATUS>(EnumValue(key, index, name, nameChars, type, data, dataBytes));
}
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataBytes) {
  return static_cast<LSTATUS>(EnumValue(key, index, name, nameChars, type, data, dataBytes));
}
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, DWORD* classChars, DWORD*, DWORD* subKeys, DWORD* maxSubKeyChars,
                         DWORD* maxClassChars, DWORD* values, DWORD* maxValueNameChars, DWORD* maxValueBytes,
                         DWORD* securityBytes, FILETIME* lastWrite) {
  return static_cast<LSTATUS>(QueryInfo(key, keyClass, classChars, subKeys, maxSubKeyChars, maxClassChars, values,
                                        maxValueNameChars, maxValueBytes, securityBytes, lastWrite));
}
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classChars, DWORD*, DWORD* subKeys, DWORD* maxSubKeyChars,
                         DWORD* maxClassChars, DWORD* values, DWORD* maxValueNameChars, DWORD* maxValueBytes,
                         DWORD* securityBytes, FILETIME* lastWrite) {
  return static_cast<LSTATUS>(QueryInfo(key, keyClass, classChars, subKeys, maxSubKeyChars, maxClassChars, values,
                                        maxValueNameChars, maxValueBytes, securityBytes, lastWrite));
}
