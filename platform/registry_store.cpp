// The registry's store: the SQLite file, its opening and schema, the connection of each thread with
// its statements and transaction scopes, the change counter and its published word.
#include "platform/registry_store.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdarg>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/native/syscalls.h"
#include "platform/sync.h"
#include "platform/systime.h"

namespace vtx::regstore {

namespace {

constexpr int kBusyTimeoutMs = 30000;

// The process id, kept current across fork: connections belong to the process that opened them.
pid_t g_pid = vtx::sys::Getpid();
// Set by the programs that only read: the store is opened read-only and never made, converted or
// switched to another journal.
bool g_readOnlyStore = false;
void AfterForkInChild() { g_pid = vtx::sys::Getpid(); }
const int g_forkHandler = pthread_atfork(nullptr, nullptr, AfterForkInChild);

// The connection of this thread.
thread_local Conn t_conn;

// ---- the published change generation ----------------------------------------------------------
// A word in a small file beside the store ("<store>-changes"), mapped shared by every process of the
// store: writers move it after each commit that moves the change counter, readers compare it with
// what they saw, without a transaction or a system call.

bool g_neverCreate = false;

struct Published {
  Published(std::string store, std::atomic<uint64_t>* at, bool write) : path(std::move(store)), word(at), writable(write) {}
  std::string path;  // the store's
  std::atomic<uint64_t>* word = nullptr;
  bool writable = false;
  FileId file;
  // Another file is at its path now (a restore removed it): the word is mapped anew.
  std::atomic<bool> stale{false};
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the word is shared between processes");

std::mutex g_publishedLock;
// Kept to the end of the process: readers hold them without a lock.
std::vector<Published*>& g_published = *new std::vector<Published*>;
thread_local Published* t_published = nullptr;

std::string PublishedPath(const std::string& store) { return store + "-changes"; }

// Maps the word of a store; null when there is none to map (retried at the next call).
Published* MapPublished(const std::string& store, bool write) {
  const std::string path = PublishedPath(store);
  bool writable = true;
  int fd = vtx::sys::Open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    writable = false;
    fd = vtx::sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0 && errno == ENOENT && write) {
    // Made by a writer with the store's rights, so that whoever may write the store may move it.
    struct stat st{};
    if (vtx::sys::Stat(store.c_str(), &st) != 0) return nullptr;
    fd = vtx::sys::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0666);
    if (fd >= 0) {
      if (vtx::sys::Geteuid() == 0 && vtx::sys::Fchown(fd, st.st_uid, st.st_gid) != 0) {
      }
      // It starts at the time it was made, so that the words of two stores never compare equal.
      const uint64_t first = NowFileTime();
      if (vtx::sys::Fchmod(fd, st.st_mode & 0666) != 0 ||
          vtx::sys::Pwrite(fd, &first, sizeof first, 0) != static_cast<ssize_t>(sizeof first)) {
        vtx::sys::Close(fd);
        vtx::sys::Unlink(path.c_str());
        return nullptr;
      }
    } else if (errno == EEXIST) {
      fd = vtx::sys::Open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
  }
  if (fd < 0) return nullptr;
  struct stat st{};
  void* at = MAP_FAILED;
  // A file still being made by another process is not there yet.
  if (vtx::sys::Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sizeof(uint64_t)))
    at = vtx::sys::Mmap(nullptr, sizeof(uint64_t), PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
  vtx::sys::Close(fd);
  if (at == MAP_FAILED) return nullptr;
  auto* p = vtx::heap::New<Published>(store, static_cast<std::atomic<uint64_t>*>(at), writable);
  if (!p) vtx::sys::Munmap(at, sizeof(uint64_t));
  else p->file = FileId{st.st_dev, st.st_ino, true};
  return p;
}

// The word of a store: this thread's, else the process's, else newly mapped. Finding it again
// costs no allocation: readers look at every call.
Published* FindPublished(const char* store, bool write) {
  auto serves = [store, write](const Published* q) {
    return q->path == store && (q->writable || !write) && !q->stale.load(std::memory_order_relaxed);
  };
  Published* p = t_published;
  if (p && serves(p)) return p;
  std::lock_guard<std::mutex> lock(g_publishedLock);
  for (Published* q : g_published)
    if (serves(q)) return t_published = q;
  p = MapPublished(store, write);
  if (!p) return nullptr;
  if (write && !p->writable) {
    // A writer that may not move the word: tried again at its next commit, never kept.
    vtx::sys::Munmap(p->word, sizeof(uint64_t));
    delete p;
    return nullptr;
  }
  g_published.push_back(p);
  return t_published = p;
}

// After a commit that moved the change counter: readers that compare the word read again.
void Publish(const std::string& store) {
  if (Published* p = FindPublished(store.c_str(), true); p && p->writable) p->word->fetch_add(1, std::memory_order_seq_cst);
}

}  // namespace

// ---- the connection of this thread -------------------------------------------------------------

namespace {

// How often a connection compares its files with those at the store's path.
constexpr uint64_t kStoreLookMs = 1000;
// Stores found replaced by any thread of the process.
std::atomic<uint64_t> g_storeEpoch{0};

FileId IdOf(const std::string& path) {
  struct stat st{};
  if (vtx::sys::Stat(path.c_str(), &st) != 0) return {};
  return FileId{st.st_dev, st.st_ino, true};
}
// The store's WAL index, which SQLite keeps beside it.
FileId IndexOf(const Conn& c) { return IdOf(c.path + "-shm"); }

// Notes the files that a connection has just opened: the store, and the WAL index that opening it
// made or joined.
void NoteFiles(Conn& c) {
  c.epoch = g_storeEpoch.load(std::memory_order_relaxed);
  c.file = IdOf(c.path);
  c.index = IndexOf(c);
  c.lookedMs = vtx::sync::NowMs();
}

// True when the path holds another store than the connection's, or none: another file there, or the
// connection's WAL index gone from beside it (a store copied over its own file, its WAL and index
// removed). No other process removes the index while this connection holds it open.
bool FilesReplaced(Conn& c) {
  c.lookedMs = vtx::sync::NowMs();
  if (c.epoch != g_storeEpoch.load(std::memory_order_relaxed)) return true;
  const FileId now = IdOf(c.path);
  if (!now.known) return errno == ENOENT;
  if (!c.file.Same(now)) return true;
  if (!c.index.known) {
    c.index = IndexOf(c);
    return false;
  }
  const FileId index = IndexOf(c);
  return index.known ? !c.index.Same(index) : errno == ENOENT;
}
bool Replaced(Conn& c) {
  if (!FilesReplaced(c)) return false;
  // The other threads' connections to it go too.
  if (c.epoch == g_storeEpoch.load(std::memory_order_relaxed)) c.epoch = g_storeEpoch.fetch_add(1) + 1;
  return true;
}

}  // namespace

void Conn::Close(bool replaced) {
  // A connection inherited across fork belongs to the parent: leave it alone.
  if (db && pid == g_pid) {
    // The last connection to close checkpoints its WAL into the store's file and removes the WAL and
    // its index at the store's path: never when those are another store's now (a restore).
    if (replaced || (file.known && Replaced(*this))) sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    for (auto& s : stmts) sqlite3_finalize(s.second);
    for (auto& s : built) sqlite3_finalize(s.second);
    sqlite3_close_v2(db);
  }
  Forget();
}
void Conn::Forget() {
  file = index = FileId();
  stmts.clear();
  built.clear();
  db = nullptr;
  readOnly = absent = false;
  openError = ERROR_SUCCESS;
  level = readLevel = quietLevel = 0;
  counts = {};
  cache = ValueCache();
  children.ids.clear();
}

DWORD FromSqlite(int rc, sqlite3* db) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:  // the WAL's locks could not be had, however often they were tried
      return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_IOERR:
      return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    case SQLITE_CANTOPEN: {
      int e = db ? sqlite3_system_errno(db) : 0;
      if (e == EACCES || e == EPERM || e == EROFS) return ERROR_ACCESS_DENIED;
      return e == EIO ? ERROR_REGISTRY_IO_FAILED : ERROR_CANTOPEN;
    }
    default:
      return ERROR_INTERNAL_ERROR;
  }
}

uint64_t NowFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeToU64(now);
}

namespace {

// ---- SQLite's system calls on the native seam ------------------------------------------------------
// SQLite's unix VFS makes its file calls through a table of its own; pointed at the seam, they fail
// where the seam's faults say, as the product's other file calls do. The seam's calls have the C
// library's signatures, which are SQLite's, but for open's mode and fcntl's variable argument.

int SqliteOpen(const char* path, int flags, int mode) { return vtx::sys::Open(path, flags, static_cast<mode_t>(mode)); }
int SqliteFcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  int result;
  switch (command) {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
      result = vtx::sys::Fcntl(fd, command, va_arg(arguments, struct flock*));
      break;
    case F_GETFD:
    case F_GETFL:
      result = vtx::sys::Fcntl(fd, command);
      break;
    default:
      result = vtx::sys::Fcntl(fd, command, va_arg(arguments, int));
  }
  va_end(arguments);
  return result;
}

template <class F>
sqlite3_syscall_ptr AsSyscall(F* call) {
  return reinterpret_cast<sqlite3_syscall_ptr>(call);
}

// Nothing reads SQLite's memory statistics, and keeping them takes a lock of the whole process at
// every allocation: a store written by many statements (a save) costs an eighth less without. Set
// before SQLite starts; a process that started it earlier keeps them.
void KeepNoMemoryStatistics() {
  static const int done = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)done;
}

// Points the unix VFS's calls at the seam, once per process. A call that this SQLite does not
// make (a null entry) stays as it is; fsync and fdatasync are not in its table at all.
void RouteSqliteThroughSeam() {
  namespace sys = vtx::sys;
  static const bool routed = [] {
    const struct {
      const char* name;
      sqlite3_syscall_ptr call;
    } calls[] = {
        {"open", AsSyscall(SqliteOpen)},      {"close", AsSyscall(sys::Close)},
        {"access", AsSyscall(sys::Access)},   {"stat", AsSyscall(sys::Stat)},
        {"lstat", AsSyscall(sys::Lstat)},     {"fstat", AsSyscall(sys::Fstat)},
        {"ftruncate", AsSyscall(sys::Ftruncate)}, {"fcntl", AsSyscall(SqliteFcntl)},
        {"read", AsSyscall(sys::Read)},       {"pread", AsSyscall(sys::Pread)},
        {"pread64", AsSyscall(sys::Pread)},   {"write", AsSyscall(sys::Write)},
        {"pwrite", AsSyscall(sys::Pwrite)},   {"pwrite64", AsSyscall(sys::Pwrite)},
        {"fchmod", AsSyscall(sys::Fchmod)},   {"unlink", AsSyscall(sys::Unlink)},
        {"mkdir", AsSyscall(sys::Mkdir)},     {"rmdir", AsSyscall(sys::Rmdir)},
        {"fchown", AsSyscall(sys::Fchown)},   {"geteuid", AsSyscall(sys::Geteuid)},
        {"mmap", AsSyscall(sys::Mmap)},       {"munmap", AsSyscall(sys::Munmap)},
        {"readlink", AsSyscall(sys::Readlink)},
    };
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall) return false;
    for (const auto& c : calls)
      if (vfs->xGetSystemCall(vfs, c.name)) vfs->xSetSystemCall(vfs, c.name, c.call);
    return true;
  }();
  (void)routed;
}

void MakeParentDirectory(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] != '/') continue;
    std::string dir = path.substr(0, i);
    if (vtx::sys::Mkdir(dir.c_str(), 0750) != 0 && errno != EEXIST) return;
  }
}

DWORD ExecScript(Conn& c, const char* sql) {
  return FromSqlite(sqlite3_exec(c.db, sql, nullptr, nullptr, nullptr), c.db);
}

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name BLOB NOT NULL,"
    " fold BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_child ON keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
    " name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, fold);"
    "CREATE INDEX IF NOT EXISTS vals_key ON vals(key);"
    // The change counter: one row, moved by every committed transaction that changed something
    // (see RegistryChangeCount).
    "CREATE TABLE IF NOT EXISTS meta(id INTEGER PRIMARY KEY, changes INTEGER NOT NULL);"
    // The parts that the last commits changed (see RegParts): one row for each commit, by the count
    // it moved the counter to; -1 for one with a change that named none.
    "CREATE TABLE IF NOT EXISTS parts(changes INTEGER PRIMARY KEY, mask INTEGER NOT NULL, mark INTEGER NOT NULL);"
    "PRAGMA user_version = 3;";
constexpr int kSchemaVersion = 3;

// The schema version of the store, -1 with `error` set when it cannot be read.
int SchemaVersion(sqlite3* db, DWORD& error) {
  sqlite3_stmt* s = nullptr;
  int v = -1;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) v = sqlite3_column_int(s, 0);
  else error = FromSqlite(rc, db);
  sqlite3_finalize(s);
  return v;
}

void InsertRoot(Conn& c, int64_t id, const char16_t* name);
void InsertCounter(Conn& c);

// True when the file holds tables of some other program's database: no store of ours, and never
// to be changed into one.
bool ForeignDatabase(sqlite3* db, int version) {
  sqlite3_stmt* s = nullptr;
  const char* sql = version == 0 ? "SELECT count(*) FROM sqlite_master"
                                 : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('keys', 'vals')";
  int n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
    n = sqlite3_column_int(s, 0);
  sqlite3_finalize(s);
  return version == 0 ? n != 0 : n != 2;
}

// The schema version (-1 with `error` set when it cannot be read) and whether the file is another
// program's, read in one snapshot: a store that another process makes at this moment shows either
// no tables and version 0 or all of them.
int ReadSchema(sqlite3* db, bool* foreign, DWORD& error) {
  bool snapshot = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  int version = SchemaVersion(db, error);
  *foreign = version >= 0 && ForeignDatabase(db, version);
  if (snapshot) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return version;
}

// A read-only open of the store; a store on a read-only file system, whose WAL index cannot be
// made there, is read as an unchanging file.
int OpenToRead(const std::string& path, sqlite3** db, int* version, DWORD& error) {
  for (bool immutable : {false, true}) {
    std::string uri = "file:";
    for (char ch : path) {
      if (ch == '?' || ch == '#' || ch == '%') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
        uri += hex;
      } else {
        uri += ch;
      }
    }
    if (immutable) uri += "?immutable=1";
    int rc = sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      error = ERROR_SUCCESS;
      *version = SchemaVersion(*db, error);
      if (*version >= 0) return SQLITE_OK;
      rc = SQLITE_ERROR;
    } else {
      error = FromSqlite(rc, *db);
    }
    sqlite3_close_v2(*db);
    *db = nullptr;
    struct statvfs fs{};
    if (immutable || vtx::sys::Statvfs(path.c_str(), &fs) != 0 || !(fs.f_flag & ST_RDONLY)) return rc;
  }
  return SQLITE_ERROR;
}

void Open(Conn& c, const std::string& path) {
  KeepNoMemoryStatistics();
  RouteSqliteThroughSeam();
  c.Close();
  c.path = path;
  c.pid = g_pid;
  sqlite3* db = nullptr;
  if (g_readOnlyStore) {
    struct stat st{};
    if (vtx::sys::Stat(path.c_str(), &st) != 0) {
      c.absent = true;
      c.openError = errno == ENOENT ? ERROR_ACCESS_DENIED : vtx::Win32FromErrno(errno);
      return;
    }
    int version = -1;
    DWORD error = ERROR_SUCCESS;
    if (OpenToRead(path, &db, &version, error) != SQLITE_OK) {
      c.openError = error ? error : ERROR_REGISTRY_CORRUPT;
      return;
    }
    c.db = db;
    c.readOnly = true;
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 0);
    bool foreign = false;
    version = ReadSchema(db, &foreign, error);
    if (version < 0 || foreign) {
      c.Close();
      c.openError = version < 0 ? error : ERROR_REGISTRY_CORRUPT;
    } else if (version == 0) {  // an empty file: an empty store
      c.Close();
      c.absent = true;
      c.openError = ERROR_ACCESS_DENIED;
    }
    return;
  }
  struct stat st{};
  if (g_neverCreate && vtx::sys::Stat(path.c_str(), &st) != 0) {
    c.openError = errno == ENOENT ? ERROR_FILE_NOT_FOUND : vtx::Win32FromErrno(errno);
    return;
  }
  MakeParentDirectory(path);
  if (vtx::sys::Stat(path.c_str(), &st) != 0) {
    int fd = vtx::sys::Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (fd >= 0) {
      // The product's group administers the configuration: it may read and write the store.
      vtx::HandToProduct(fd, 0660);
      vtx::sys::Close(fd);
    } else if (errno != EEXIST) {
      // ENOENT: the directory could not be made either.
      int e = errno;
      c.absent = true;
      c.openError = (e == EACCES || e == EPERM || e == EROFS || e == ENOENT) ? ERROR_ACCESS_DENIED : vtx::Win32FromErrno(e);
      return;
    }
  }
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    c.openError = FromSqlite(rc, db);
    sqlite3_close_v2(db);
    return;
  }
  c.db = db;
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 0);
  c.readOnly = sqlite3_db_readonly(db, "main") == 1;
  DWORD error = ERROR_SUCCESS;
  bool foreign = false;
  int version = ReadSchema(db, &foreign, error);
  if (version < 0) {
    c.Close();
    c.openError = error;
    return;
  }
  // Another program's database is left as it is: no journal switch, no tables of ours added.
  if (foreign) {
    c.Close();
    c.openError = ERROR_REGISTRY_CORRUPT;
    return;
  }
  if (c.readOnly) {
    if (version == 0) {  // an empty file nobody may fill: an empty store
      c.Close();
      c.absent = true;
      c.openError = ERROR_ACCESS_DENIED;
    }
    return;
  }
  // Readers never wait for writers in WAL mode; NORMAL keeps the store whole through a crash of any
  // process (only a power loss may undo the last commits).
  Exec(c, "PRAGMA journal_mode=WAL");
  Exec(c, "PRAGMA synchronous=NORMAL");
  // Each call inside a caller's scope is a savepoint: keep their journals in memory.
  Exec(c, "PRAGMA temp_store=MEMORY");
  if (version == 0 && g_neverCreate) {  // an empty file: no store yet
    c.Close();
    c.openError = ERROR_FILE_NOT_FOUND;
    return;
  }
  // A new store, or one of an earlier schema: the script only adds what is missing.
  if (version < kSchemaVersion) {
    DWORD e = Exec(c, "BEGIN IMMEDIATE");
    if (e == ERROR_SUCCESS) {
      e = ExecScript(c, kSchema);
      if (e == ERROR_SUCCESS) {
        InsertRoot(c, 1, u"HKEY_CURRENT_USER");
        InsertRoot(c, 2, u"HKEY_LOCAL_MACHINE");
        InsertCounter(c);
        e = Exec(c, "COMMIT");
        if (e == ERROR_SUCCESS) Publish(path);
      }
      if (e != ERROR_SUCCESS) Exec(c, "ROLLBACK");
    }
    if (e != ERROR_SUCCESS) {
      c.Close();
      c.openError = e;
    }
  }
}

}  // namespace

Conn* Connection() {
  Conn& c = t_conn;
  // Inside a transaction the connection stays the one it began on: no path to compare, nothing to
  // open or close.
  if (c.level > 0 && c.pid == g_pid) return &c;
  const char* path = vtx::RegistryStorePath();
  if (c.pid != g_pid) {
    c.Forget();  // inherited across fork; never touch it
    c.path.clear();
  }
  // A store that was missing may have been made since, and one that is open may have been replaced.
  bool same = c.db && c.path == path;
  if (same &&
      (c.epoch != g_storeEpoch.load(std::memory_order_relaxed) || vtx::sync::NowMs() - c.lookedMs >= kStoreLookMs) &&
      Replaced(c)) {
    c.Close(true);
    same = false;
  }
  if (!same) {
    Open(c, path);
    if (c.db) NoteFiles(c);
  }
  return &c;
}

DWORD Usable(const Conn& c) {
  if (c.db) return ERROR_SUCCESS;
  if (c.absent) return ERROR_SUCCESS;
  return c.openError ? c.openError : ERROR_INTERNAL_ERROR;
}

namespace {

// Runs one statement of the cache to its end.
DWORD Run(Conn& c, Stmt& s) {
  if (!s.ok()) return s.error();
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c.db);
}

}  // namespace

DWORD Exec(Conn& c, const char* sql) {
  Stmt s(c, sql);
  return Run(c, s);
}
DWORD Exec(Conn& c, const std::string& sql) {
  Stmt s(c, sql);
  return Run(c, s);
}

std::string Fold(const Name& n) {
  std::string f(n.size() * 2, '\0');
  for (size_t i = 0; i < n.size(); ++i) {
    // Names are ASCII as a rule: those letters need no table.
    const char16_t c = n[i];
    char16_t u = c < 0x80 ? static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c) : vtx::UnicodeUpper(c);
    f[2 * i] = static_cast<char>(u >> 8);
    f[2 * i + 1] = static_cast<char>(u & 0xFF);
  }
  return f;
}

namespace {

void InsertRoot(Conn& c, int64_t id, const char16_t* name) {
  Name n(name);
  std::string f = Fold(n);
  Stmt s(c, "INSERT OR IGNORE INTO keys(id, parent, name, fold, written) VALUES(?, 0, ?, ?, ?)");
  s.Int(1, id).Text16(2, n).Blob(3, f.data(), f.size()).Int(4, static_cast<int64_t>(NowFileTime()));
  s.Step();
}

// The counter starts at the time the store was made, so that a store made anew never repeats the
// counts of one that was there before.
void InsertCounter(Conn& c) {
  Stmt s(c, "INSERT OR IGNORE INTO meta(id, changes) VALUES(1, ?)");
  s.Int(1, static_cast<int64_t>(NowFileTime() & 0x7FFFFFFFFFFFFFFFull)).Step();
}

// A scope of `level` ends: the levels that it opened close with it.
void LeaveScope(Conn& c, int level) {
  c.level = level - 1;
  if (c.readLevel >= level) c.readLevel = 0;
  if (c.quietLevel >= level) c.quietLevel = 0;
}

DWORD BumpCounter(Conn& c) { return Exec(c, "UPDATE meta SET changes = changes + 1 WHERE id = 1"); }

// A number for the record of one commit that no other commit's record holds: two stores that went
// apart from one copy never mark the same count alike.
uint64_t NewMark() {
  static std::atomic<uint64_t> sequence{0};
  uint64_t x = NowFileTime() ^ (static_cast<uint64_t>(g_pid) << 40) ^
               (sequence.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return (x & 0x7FFFFFFFFFFFFFFFull) | 1;  // never 0, which stands for none
}

// The mask of a record whose commit made a change that named no parts.
constexpr int64_t kUnnamed = -1;

// The record of the parts that the counted changes named, at the count just moved to, in the same
// transaction; the records of older commits than those kept go. A store without the table (one
// that this process could not bring to its schema) keeps none, and its readers read everything.
DWORD RecordParts(Conn& c) {
  Stmt s(c, "INSERT OR REPLACE INTO parts(changes, mask, mark) SELECT changes, ?1, ?2 FROM meta WHERE id = 1");
  if (!s.ok()) return ERROR_SUCCESS;
  int rc = s.Int(1, c.counts.unnamed ? kUnnamed : int64_t{c.counts.parts}).Int(2, static_cast<int64_t>(NewMark())).Step();
  if (rc != SQLITE_DONE) return FromSqlite(rc, c.db);
  Stmt old(c, "DELETE FROM parts WHERE changes <= (SELECT changes FROM meta WHERE id = 1) - ?");
  if (!old.ok()) return old.error();
  rc = old.Int(1, static_cast<int64_t>(vtx::kRegPartsKept)).Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c.db);
}

}  // namespace

DWORD CommitOuter(Conn& c) {
  DWORD e = c.counts.counted ? BumpCounter(c) : ERROR_SUCCESS;
  if (e == ERROR_SUCCESS && c.counts.counted) e = RecordParts(c);
  if (e == ERROR_SUCCESS) e = Exec(c, "COMMIT");
  if (e == ERROR_SUCCESS && c.counts.counted) {
    c.counts = {};
    Publish(c.path);
  }
  return e;
}

}  // namespace vtx::regstore

// ---- transactions and the store --------------------------------------------------------------

namespace vtx {

using namespace regstore;

RegTransaction::RegTransaction(Kind kind) {
  Conn& c = *Connection();
  if (!c.db) {
    DWORD usable = Usable(c);
    m_status = kind == Read && usable == ERROR_SUCCESS ? ERROR_SUCCESS : (c.openError ? c.openError : ERROR_INTERNAL_ERROR);
    return;
  }
  if (kind != Read && (c.readOnly || c.readLevel)) {
    m_status = ERROR_ACCESS_DENIED;
    return;
  }
  m_level = c.level + 1;
  std::string sql;
  if (c.level == 0)
    sql = kind == Read ? "BEGIN" : "BEGIN IMMEDIATE";
  else
    sql = "SAVEPOINT vtx_scope" + std::to_string(m_level);
  m_status = Exec(c, sql);
  if (m_status == ERROR_SUCCESS) {
    if (c.level == 0) {
      ++c.serial;
      c.counts = {};
    }
    m_before = c.counts;
    c.level = m_level;
    if (kind == Read && !c.readLevel) c.readLevel = m_level;
    if (kind == Quiet && !c.quietLevel) c.quietLevel = m_level;
    m_open = true;
  }
}

RegTransaction::~RegTransaction() { Rollback(); }

DWORD RegTransaction::Commit() {
  if (!m_open) return m_status ? m_status : ERROR_SUCCESS;
  Conn& c = t_conn;
  DWORD e = m_level == 1 ? CommitOuter(c) : Exec(c, "RELEASE vtx_scope" + std::to_string(m_level));
  if (e != ERROR_SUCCESS) {
    Rollback();
    return e;
  }
  m_open = false;
  LeaveScope(c, m_level);
  return ERROR_SUCCESS;
}

void RegTransaction::Rollback() {
  if (!m_open) return;
  Conn& c = t_conn;
  m_open = false;
  ++c.gen;
  ++c.shape;
  if (m_level == 1) {
    if (c.db && !sqlite3_get_autocommit(c.db)) Exec(c, "ROLLBACK");
    c.counts = {};
  } else {
    std::string n = "vtx_scope" + std::to_string(m_level);
    // What the scope changed, once undone, counts no more.
    if (Exec(c, "ROLLBACK TO " + n) == ERROR_SUCCESS) c.counts = m_before;
    Exec(c, "RELEASE " + n);
  }
  LeaveScope(c, m_level);
}

void SetRegistryReadOnly(bool readOnly) { g_readOnlyStore = readOnly; }

DWORD RegistryChangeCount(uint64_t* count) {
  if (!count) return ERROR_INVALID_PARAMETER;
  *count = 0;
  Conn& c = *Connection();
  DWORD e = Usable(c);
  if (e || !c.db) return e;
  // A store of an earlier schema that this process may not upgrade has no counter: the statement
  // does not prepare, and every caller reads that as "changed".
  Stmt s(c, "SELECT changes FROM meta WHERE id = 1");
  if (!s.ok()) return s.error();
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    *count = static_cast<uint64_t>(s.ColInt(0));
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : FromSqlite(rc, c.db);
}

RegParts::RegParts(uint32_t parts) {
  Conn& c = t_conn;
  m_outer = c.partsNamed;
  c.partsNamed = parts;
  ++c.partsScopes;
}

RegParts::~RegParts() {
  Conn& c = t_conn;
  c.partsNamed = m_outer;
  --c.partsScopes;
}

DWORD RegistryPartsMark(uint64_t count, uint64_t* mark) {
  if (!mark) return ERROR_INVALID_PARAMETER;
  *mark = 0;
  Conn& c = *Connection();
  DWORD e = Usable(c);
  if (e || !c.db) return e;
  // A store of an earlier schema keeps no records: its counts have none.
  Stmt s(c, "SELECT mark FROM parts WHERE changes = ?");
  if (!s.ok()) return ERROR_SUCCESS;
  int rc = s.Int(1, static_cast<int64_t>(count)).Step();
  if (rc == SQLITE_ROW) *mark = static_cast<uint64_t>(s.ColInt(0));
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc, c.db);
}

DWORD RegistryChangedParts(uint64_t since, uint64_t mark, uint64_t now, uint32_t* parts) {
  if (!parts) return ERROR_INVALID_PARAMETER;
  *parts = 0;
  if (!mark || now < since || now - since > kRegPartsKept) return ERROR_NOT_FOUND;
  Conn& c = *Connection();
  if (Usable(c) || !c.db) return ERROR_NOT_FOUND;
  Stmt s(c, "SELECT changes, mask, mark FROM parts WHERE changes >= ?1 AND changes <= ?2 ORDER BY changes");
  if (!s.ok()) return ERROR_NOT_FOUND;
  s.Int(1, static_cast<int64_t>(since)).Int(2, static_cast<int64_t>(now));
  // One record for each count from `since` on, the first the one marked.
  uint64_t next = since;
  uint32_t changed = 0;
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) {
    if (static_cast<uint64_t>(s.ColInt(0)) != next) return ERROR_NOT_FOUND;
    if (next == since && static_cast<uint64_t>(s.ColInt(2)) != mark) return ERROR_NOT_FOUND;
    if (next != since && s.ColInt(1) == kUnnamed) return ERROR_NOT_FOUND;
    if (next != since) changed |= static_cast<uint32_t>(s.ColInt(1));
    ++next;
  }
  if (rc != SQLITE_DONE || next != now + 1) return ERROR_NOT_FOUND;
  *parts = changed;
  return ERROR_SUCCESS;
}

bool RegistryChangeGeneration(uint64_t* generation) {
  if (!generation) return false;
  Published* p = FindPublished(RegistryStorePath(), false);
  if (!p) return false;
  *generation = p->word->load(std::memory_order_seq_cst);
  return true;
}

void RegistryLetGo() {
  Conn& c = t_conn;
  if (c.level == 0 && c.pid == g_pid) c.Close();
}

bool RegistryStoreReplaced() {
  bool replaced = false;
  Conn& c = t_conn;
  if (c.db && c.pid == g_pid && c.level == 0 && c.path == RegistryStorePath() && Replaced(c)) {
    c.Close(true);
    replaced = true;
  }
  // The change word of the store: one at its path now that is not the mapped one is mapped anew.
  if (Published* p = FindPublished(RegistryStorePath(), false)) {
    const FileId now = IdOf(PublishedPath(p->path));
    if (!p->file.Same(now) && (now.known || errno == ENOENT)) {
      p->stale.store(true, std::memory_order_relaxed);
      replaced = true;
    }
  }
  return replaced;
}

void RegistryNeverCreates(bool never) { g_neverCreate = never; }

DWORD RegistryWriteProbe() {
  Conn& c = *Connection();
  if (!c.db) return c.openError ? c.openError : ERROR_INTERNAL_ERROR;
  if (c.readOnly) return ERROR_ACCESS_DENIED;
  Change change(c);
  DWORD e = change.status();
  if (e) return e;
  e = Exec(c, "UPDATE keys SET written = written WHERE id = 2");
  // Never keep the probe's change.
  return e ? e : ERROR_SUCCESS;
}

std::string RegistryUnwritableReason() {
  const std::string path = RegistryStorePath(), folder = vtx::service::ProductDataDir();
  const struct {
    const std::string& at;
    std::string name;
  } places[] = {{folder, "its folder " + folder}, {path, "the file"}};
  for (const auto& place : places) {
    if (vtx::sys::Access(place.at.c_str(), W_OK) == 0) continue;
    if (errno == EROFS) return place.name + " is on a read-only file system";
    if (errno == EACCES) return place.name + " is read-only to this account";
    if (errno == EPERM) return place.name + " is marked immutable";
  }
  return "";
}

bool RegistryStoreClosed() {
  const char* path = RegistryStorePath();
  struct stat st{};
  if (vtx::sys::Stat(path, &st) != 0) return errno == EACCES;
  return vtx::sys::Access(path, R_OK) != 0 && errno == EACCES;
}

}  // namespace vtx
