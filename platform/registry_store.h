// The registry's store, shared by the registry's source files and private to them: the SQLite
// connection of each thread, its prepared statements and the scopes of its transactions, and the
// few calls on keys that the whole-tree reads make too.
#pragma once
#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace vtx::regstore {

using Name = std::u16string;

// The values of one key, read in one statement inside a transaction and kept while nothing on the
// connection changes, so that a configuration read value by value costs one statement per key.
struct ValueCache {
  struct Row {
    Name name;
    DWORD type;
    std::string data;
  };
  uint64_t serial = 0, gen = 0;
  int64_t key = -1;
  bool filled = false;
  std::vector<Row> rows;
  std::unordered_map<std::string, size_t> byFold;
};

// A file as the store's path found it: a file put in its place has another.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
  bool Same(const FileId& o) const { return known && o.known && dev == o.dev && ino == o.ino; }
};

struct Conn {
  sqlite3* db = nullptr;
  std::string path;
  pid_t pid = 0;
  // The store file and its WAL index that the connection opened. A restore puts another file at the
  // path, or removes the index with the WAL, and the connection, which still holds the old ones,
  // would read the old store or a mix of the two: it is found out and opened anew.
  FileId file, index;
  uint64_t lookedMs = 0;  // when Connection() last compared them with the path
  // The process's count of replaced stores when the connection opened: a thread that finds the store
  // replaced moves it, and every other thread's connection then opens anew at its next call, since
  // SQLite shares one file's state among the connections of a process.
  uint64_t epoch = 0;
  bool readOnly = false;
  // No store exists and none can be made: reads see an empty store, writes get `openError`. With no
  // connection and `absent` clear, every call gets `openError`.
  bool absent = false;
  DWORD openError = ERROR_SUCCESS;
  int level = 0;  // open transaction scopes
  // The level of the outermost open read scope, 0 when none: nothing inside it may write, since its
  // end would undo the change after the change was reported done.
  int readLevel = 0;
  // Prepared statements: those of fixed text by the text's address, built ones by their text.
  std::unordered_map<const char*, sqlite3_stmt*> stmts;
  std::unordered_map<std::string, sqlite3_stmt*> built;
  uint64_t serial = 0;  // counts outer transactions, so that enumeration cursors know their snapshot
  // Moves with every change made or undone: what was read before may no longer hold.
  uint64_t gen = 0;
  // The level of the outermost open scope whose changes leave the change counter alone, 0 when none.
  int quietLevel = 0;
  // What the open outer transaction's changes move at its commit, put back when a change or a
  // scope is undone.
  Counts counts;
  // The parts that this thread's changes name while RegParts scopes are open (`partsScopes` of them,
  // the innermost's): the thread's, kept when the connection closes.
  uint32_t partsNamed = 0;
  int partsScopes = 0;
  // A change made outside Quiet scopes: it moves the counter at the commit, as a change of the
  // parts named now.
  void Count() {
    counts.counted = true;
    if (partsScopes)
      counts.parts |= partsNamed;
    else
      counts.unnamed = true;
  }
  ValueCache cache;
  // Moves when keys may have gone: deleted, or made and then undone. Inside a caller's transaction
  // a key found alive stays alive until it moves, and one key is stamped with its write time once.
  uint64_t shape = 0;
  struct KeyMark {
    int64_t id = 0;
    uint64_t serial = 0, shape = 0;
  } alive, touched;
  // Subkeys found by name inside a caller's transaction: (parent, fold) -> id, while `shape` holds.
  struct {
    uint64_t serial = 0, shape = 0;
    std::unordered_map<std::string, int64_t> ids;
  } children;
  bool Holds(const KeyMark& m, int64_t id) const { return level > 0 && m.id == id && m.serial == serial && m.shape == shape; }
  void Mark(KeyMark& m, int64_t id) {
    if (level > 0) m = KeyMark{id, serial, shape};
  }

  // A connection whose files are no longer those at the store's path leaves the files at the path
  // alone: no checkpoint of its WAL into a file that may be the restored one, no removal of a WAL or
  // index that another process has made anew there. `replaced`: the caller has just found so.
  void Close(bool replaced = false);
  // Drops the state of a connection that is closed, or that belongs to the parent after a fork.
  void Forget();
  ~Conn() { Close(); }
};

DWORD FromSqlite(int rc, sqlite3* db = nullptr);
DWORD Exec(Conn& c, const char* sql);
DWORD Exec(Conn& c, const std::string& sql);
uint64_t NowFileTime();

// The connection of this thread for the current store path; null when there is no store, with the
// error that writes get.
Conn* Connection();

// ERROR_SUCCESS when reads may go on: an open store, or none at all that nobody may make (it reads
// as empty); else the failure that met the store.
DWORD Usable(const Conn& c);

// A prepared statement of this connection, reset when the holder goes. `sql` is a text of fixed
// address (a literal): the cache knows it by that address.
class Stmt {
 public:
  Stmt(Conn& c, const char* sql) {
    auto it = c.stmts.find(sql);
    if (it != c.stmts.end())
      s_ = it->second;
    else if (Prepare(c, sql))
      c.stmts[sql] = s_;
  }
  // A statement of built text, known by the text.
  Stmt(Conn& c, const std::string& sql) {
    auto it = c.built.find(sql);
    if (it != c.built.end())
      s_ = it->second;
    else if (Prepare(c, sql.c_str()))
      c.built[sql] = s_;
  }
  ~Stmt() {
    if (s_) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  bool ok() const { return s_ != nullptr; }
  DWORD error() const { return err_; }
  Stmt& Int(int i, int64_t v) {
    if (s_) sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Blob(int i, const void* p, size_t n) {
    if (s_) sqlite3_bind_blob64(s_, i, n ? p : "", n, SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Text16(int i, const Name& n) { return Blob(i, n.data(), n.size() * 2); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (!s_) return SQLITE_ERROR;
    return sqlite3_step(s_);
  }
  int64_t ColInt(int i) { return sqlite3_column_int64(s_, i); }
  bool ColNull(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
  Name ColName(int i) {
    const void* p = sqlite3_column_blob(s_, i);
    int n = sqlite3_column_bytes(s_, i);
    Name out(static_cast<size_t>(n) / 2, u'\0');
    if (p && n >= 2) std::memcpy(out.data(), p, out.size() * 2);
    return out;
  }
  const BYTE* ColData(int i, DWORD& size) {
    const void* p = sqlite3_column_blob(s_, i);
    size = static_cast<DWORD>(sqlite3_column_bytes(s_, i));
    return static_cast<const BYTE*>(p);
  }

 private:
  bool Prepare(Conn& c, const char* sql) {
    if (sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr) == SQLITE_OK) return true;
    s_ = nullptr;
    err_ = FromSqlite(sqlite3_errcode(c.db), c.db);
    return false;
  }

  sqlite3_stmt* s_ = nullptr;
  DWORD err_ = ERROR_INTERNAL_ERROR;
};

// A read transaction around the statements of one call, so that they see one state of the store
// and take its locks once. Inside a caller's scope it does nothing.
class ReadScope {
 public:
  explicit ReadScope(Conn& c) : c_(c) {
    if (!c.db || c.level > 0) return;
    if (Exec(c, "BEGIN") != ERROR_SUCCESS) return;
    open_ = true;
    ++c.serial;
    ++c.level;
  }
  ~ReadScope() {
    if (!open_) return;
    --c_.level;
    if (Exec(c_, "COMMIT") != ERROR_SUCCESS && !sqlite3_get_autocommit(c_.db)) Exec(c_, "ROLLBACK");
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Conn& c_;
  bool open_ = false;
};

// The fold of a name: upper case, big-endian so that the bytes sort as the characters do.
std::string Fold(const Name& n);

// Commits the outer transaction, moving the change counter first when it holds counted changes
// and recording their parts with it when they all named them.
DWORD CommitOuter(Conn& c);

// Runs a change as one unit: its own transaction, or a savepoint inside the caller's scope.
class Change {
 public:
  // `atomic`: the change is one statement that either happens or does not (with at most a write
  // time stamped before it), so inside a caller's transaction it needs no savepoint of its own.
  explicit Change(Conn& c, bool atomic = false) : c_(c) {
    if (!c.db) {
      status_ = c.openError ? c.openError : ERROR_INTERNAL_ERROR;
      return;
    }
    if (c.readOnly || c.readLevel) {
      status_ = ERROR_ACCESS_DENIED;
      return;
    }
    outer_ = c.level == 0;
    bare_ = atomic && !outer_;
    status_ = bare_ ? ERROR_SUCCESS : Exec(c, outer_ ? "BEGIN IMMEDIATE" : "SAVEPOINT vtx_change");
    open_ = status_ == ERROR_SUCCESS;
    if (open_) {
      ++c.gen;
      // An outer transaction that any change touched moves the counter at its commit.
      if (outer_) c.counts = {};
      before_ = c.counts;
      if (!c.quietLevel) c.Count();
    }
  }
  ~Change() {
    if (open_) Undo();
  }
  DWORD status() const { return status_; }
  // `changed` false: the change found the store as it was to leave it, and moves no counter.
  DWORD Finish(DWORD result, bool changed = true) {
    if (!open_) return result;
    if (!changed) c_.counts = before_;
    if (result != ERROR_SUCCESS) {
      Undo();
      return result;
    }
    DWORD e = bare_ ? ERROR_SUCCESS : outer_ ? CommitOuter(c_) : Exec(c_, "RELEASE vtx_change");
    if (e != ERROR_SUCCESS) {
      Undo();
      return e;
    }
    open_ = false;
    return ERROR_SUCCESS;
  }

 private:
  void Undo() {
    open_ = false;
    ++c_.gen;
    ++c_.shape;
    if (outer_) {
      c_.counts = {};
      if (!sqlite3_get_autocommit(c_.db)) Exec(c_, "ROLLBACK");
    } else if (bare_) {
      // The failed statement changed nothing; a write time stamped before it does not count.
      c_.counts = before_;
    } else if (Exec(c_, "ROLLBACK TO vtx_change") == ERROR_SUCCESS) {
      // Only what is undone stops counting.
      c_.counts = before_;
      Exec(c_, "RELEASE vtx_change");
    } else {
      Exec(c_, "RELEASE vtx_change");
    }
  }
  Conn& c_;
  DWORD status_ = ERROR_SUCCESS;
  bool outer_ = false;
  bool bare_ = false;
  bool open_ = false;
  Counts before_;
};

// ---- keys (registry.cpp) ----------------------------------------------------------------------

// ERROR_SUCCESS when the key still exists, ERROR_KEY_DELETED when not.
DWORD KeyAlive(Conn& c, int64_t id);
// Resolves a handle for an operation that needs `need` access; the caller then checks that the key
// lives, inside its read scope or change.
DWORD Begin(HKEY key, REGSAM need, Conn*& c, int64_t& id);

// The start of a read of an open key: the handle resolved for `need`, one read transaction around
// the call's statements (ReadScope) and the key found alive in it. Status() is the first failure;
// Closed() is true when there is no store to read, which reads as empty.
class KeyRead {
 public:
  KeyRead(HKEY key, REGSAM need) {
    status_ = Begin(key, need, c_, id_);
    if (status_) return;
    scope_.emplace(*c_);
    status_ = KeyAlive(*c_, id_);
  }
  DWORD Status() const { return status_; }
  bool Closed() const { return !c_->db; }
  Conn& conn() const { return *c_; }
  int64_t id() const { return id_; }

 private:
  Conn* c_ = nullptr;
  int64_t id_ = 0;
  DWORD status_ = ERROR_SUCCESS;
  std::optional<ReadScope> scope_;
};
bool IsStringType(DWORD type);
// Stored string data (UTF-16LE) in the ANSI code page; an odd last byte is dropped.
std::string StoredToAnsi(const BYTE* p, DWORD size);

}  // namespace vtx::regstore
