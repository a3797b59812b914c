/*
 * Starts programs through posix_spawn with an explicit argument vector and a resolved absolute
 * path. Each child gets its own process group, or its own session when detached, with default
 * signal dispositions and only descriptors 0 to 2 inherited. ChildProcess owns the pid and a pidfd
 * from Start until a wait collects the status or kills the group at the limit. Its destructor
 * hands a child still running, with any logon session, to a detached reaper thread. Beside it are
 * helpers for $PATH lookup, Windows-style argument splitting, start times from /proc, per-thread
 * file identity switching and %NAME% expansion.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/native/productpaths.h"
#include "platform/native/syscalls.h"
#include "platform/sync.h"

// The process environment, handed as it is to every child that Spawn starts.
extern char** environ;

namespace {

// Maps an errno value to a Win32 code, records it as the last error and wraps it as an HRESULT.
// ENOEXEC is special-cased to ERROR_BAD_FORMAT, so a file the kernel cannot run gives 0x8007000B.
HRESULT FromErrno(int err) {
  DWORD e = err == ENOEXEC ? static_cast<DWORD>(ERROR_BAD_FORMAT) : vtx::Win32FromErrno(err);
  SetLastError(e);
  return HRESULT_FROM_WIN32(e);
}

// Nobody waits for this child any more: a thread of its own collects it so that it never stays
// a zombie.
// A logon session of the child ends after it.
void ReapLater(pid_t pid, std::unique_ptr<vtx::LogonSession, vtx::LogonSessionDeleter> session = {}) {
  try {
    // The session is moved into the thread, so it lives exactly until waitpid returns. A waitpid
    // failure other than EINTR also ends the loop, and the session is released either way.
    std::thread([pid, s = std::move(session)]() mutable {
      int st;
      while (vtx::sys::Waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      s.reset();
    }).detach();
  } catch (...) {
    // No thread to be had: collect it now if it has ended; otherwise it stays until we exit.
    int st;
    vtx::sys::Waitpid(pid, &st, WNOHANG);
  }
}

// Resolves the program and starts it with the resolved absolute path as argv[0]. `detached` picks
// a new session instead of a new process group led by the child. On success *pidOut holds the pid;
// on failure nothing was started and the errno comes back as an HRESULT.
HRESULT Spawn(const vtx::ProgramStart& start, bool detached, pid_t* pidOut) {
  std::string path;
  HRESULT hr = vtx::ResolveProgram(start, &path);
  if (FAILED(hr)) return hr;

  // argv points into `path` and `start.arguments`, which both outlive the spawn call; the
  // const_cast only matches the char* array that posix_spawn takes.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : start.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Each init failure is reported as E_OUTOFMEMORY; a failed attr init destroys the actions that
  // were already initialised.
  if (posix_spawn_file_actions_init(&actions) != 0) return E_OUTOFMEMORY;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return E_OUTOFMEMORY;
  }
  // No console for our children: stdin from /dev/null (or the caller's descriptor), stdout and
  // stderr as ours (or the caller's), and none of our other descriptors.
  int rc = start.inputFd >= 0 ? posix_spawn_file_actions_adddup2(&actions, start.inputFd, 0)
                              : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output gets no action, so the child always shares ours; stderr is replaced only when
  // errorFd is given.
  if (rc == 0 && start.errorFd >= 0) rc = posix_spawn_file_actions_adddup2(&actions, start.errorFd, 2);
  // The chdir runs in the child before exec, which is why ResolveProgram must return an absolute
  // path.
  if (rc == 0 && !start.directory.empty())
    rc = posix_spawn_file_actions_addchdir_np(&actions, start.directory.c_str());
  // File actions run in order: the dup2s onto 0 and 2 happen before everything from 3 up is
  // closed, so the caller's inputFd and errorFd are copied before their originals go.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // `none` empties the child's signal mask, and `defaults` resets each of signals 1 to 31 to its
  // default action, so a signal ignored here is not ignored in the child. SIGKILL and SIGSTOP are
  // left out because their dispositions cannot be changed.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s = 1; s < 32; ++s)
    if (s != SIGKILL && s != SIGSTOP) sigaddset(&defaults, s);
  // A group of its own (setpgroup with 0 means the child's own pid) lets WaitFor kill the program
  // and everything it started with one kill of the negative pid.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                (detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP);
  if (rc == 0) rc = posix_spawnattr_setflags(&attr, flags);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  if (rc == 0 && !detached) rc = posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  // Each attribute step runs only while rc is still 0, so the first failure is the one reported.
  // The attributes and actions are destroyed whether or not the spawn ran.
  if (rc == 0) rc = vtx::sys::PosixSpawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return FromErrno(rc);
  *pidOut = pid;
  return S_OK;
}

// Case-insensitive ".exe" suffix test that needs at least one character before it: "a.EXE" is
// true, ".exe" alone is false.
bool EndsWithExe(const std::string& s) {
  return s.size() > 4 && _stricmp(s.c_str() + s.size() - 4, ".exe") == 0;
}

}  // namespace

namespace vtx {

// An absolute program only has to exist here; whether it can run is left to the spawn. Anything
// else is looked up by ResolveFileName under start.directory, or "." when that is empty. On
// failure it is retried without a trailing ".exe": "tool.EXE" is retried as "tool". `path` is
// cleared first and stays empty on every failure.
HRESULT ResolveProgram(const ProgramStart& start, std::string* path) {
  if (!path) return E_INVALIDARG;
  path->clear();
  if (start.program.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string found;
  if (start.program[0] == '/') {
    if (vtx::sys::Access(start.program.c_str(), F_OK) != 0) return FromErrno(errno);
    found = start.program;
  } else {
    std::string base = start.directory.empty() ? "." : start.directory;
    HRESULT hr = ResolveFileName(base.c_str(), start.program.c_str(), &found);
    if (FAILED(hr) && EndsWithExe(start.program)) {
      std::string bare = start.program.substr(0, start.program.size() - 4);
      hr = ResolveFileName(base.c_str(), bare.c_str(), &found);
    }
    if (FAILED(hr)) return hr;
  }
  // The child changes to its directory before it starts: a relative path would no longer hold.
  if (found[0] != '/') {
    // A current directory longer than this buffer makes Getcwd fail, and that errno is returned.
    char cwd[4096];
    if (!vtx::sys::Getcwd(cwd, sizeof cwd)) return FromErrno(errno);
    found = JoinPath(cwd, found);
  }
  *path = found;
  return S_OK;
}

void LogonSessionDeleter::operator()(LogonSession* s) const { delete s; }

// Closes the pidfd. A child that no wait has collected goes to ReapLater together with its logon
// session, so the session ends only after the child does.
ChildProcess::~ChildProcess() {
  if (pidfd_ >= 0) vtx::sys::Close(pidfd_);
  if (pid_ > 0) ReapLater(pid_, std::move(session_));
}

// A second Start while a child is still owned gives E_UNEXPECTED. The child leads a process group
// of its own, because Spawn is called with detached false.
HRESULT ChildProcess::Start(const ProgramStart& start) {
  if (pid_ > 0) return E_UNEXPECTED;
  pid_t pid;
  HRESULT hr = Spawn(start, false, &pid);
  if (FAILED(hr)) return hr;
  pid_ = pid;
  pidfd_ = vtx::sys::PidfdOpen(pid, 0);  // -1 on an old kernel: the wait polls
  return S_OK;
}

HRESULT ChildProcess::Wait(DWORD timeoutMs, DWORD* exitCode) { return WaitFor(timeoutMs, true, exitCode); }

HRESULT ChildProcess::WaitOrLeave(DWORD timeoutMs, DWORD* exitCode) { return WaitFor(timeoutMs, false, exitCode); }

// Checks waitpid without blocking, then sleeps: on the pidfd and the stop descriptor when there is
// a pidfd, else with a growing sleep. The loop ends when the child is collected, the deadline
// passes or a stop is requested. killAtLimit then decides whether the group is killed or left
// running.
HRESULT ChildProcess::WaitFor(DWORD timeoutMs, bool killAtLimit, DWORD* exitCode) {
  DWORD ignored;
  if (!exitCode) exitCode = &ignored;
  *exitCode = E_FAIL;
  if (pid_ <= 0) return E_UNEXPECTED;

  using Clock = std::chrono::steady_clock;
  // With INFINITE this deadline is still computed but never read.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  bool ended = false;
  int pause = 1;
  for (;;) {
    // WNOHANG first, so a child that has already ended is collected without any sleep.
    pid_t r = vtx::sys::Waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended = true;
      break;
    }
    if (r < 0 && errno != EINTR) {
      // The status is lost (someone else collected it): that is no success.
      pid_ = -1;
      session_.reset();
      *exitCode = E_FAIL;
      return E_FAIL;
    }
    // A stop request leaves the loop as if the limit had passed; the result below tells the two
    // apart.
    if (vtx::sync::StopRequested()) break;
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      // The time left is capped at 2^30 ms, about 12 days, so it fits poll's int; -1 means no
      // limit.
      waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    if (pidfd_ >= 0) {
      pollfd p[2] = {{pidfd_, POLLIN, 0}, {vtx::sync::StopFd(), POLLIN, 0}};
      // The poll result is ignored because the loop asks waitpid again. Without a stop descriptor
      // each poll lasts at most 250 ms, so StopRequested is still checked: INFINITE gives 250, and
      // 100 ms left gives 100.
      vtx::sys::Poll(p, p[1].fd >= 0 ? 2 : 1, p[1].fd >= 0 ? waitMs : std::min(waitMs < 0 ? 250 : waitMs, 250));
    } else {
      // Without a pidfd the sleep doubles up to 50 ms and never passes the time left: 1, 2, 4, 8,
      // 16, 32, 50, 50, and so on.
      int step = waitMs < 0 ? pause : std::min(pause, waitMs);
      vtx::sys::SleepMs(static_cast<unsigned>(step));
      pause = std::min(pause * 2, 50);
    }
  }
  // pid_ and the session are kept, so a later wait or the destructor still owns the running child.
  if (!ended && !killAtLimit) {
    *exitCode = E_TIMEOUT;
    SetLastError(ERROR_TIMEOUT);
    return E_TIMEOUT;  // the destructor has it reaped when it ends
  }
  if (!ended) {
    // The program and everything it started go: its time is up, or the program stops.
    vtx::sys::Kill(-pid_, SIGKILL);
    vtx::sys::Kill(pid_, SIGKILL);
    while (vtx::sys::Waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    session_.reset();
    // A kill caused by a stop request is reported as aborted, otherwise as a timeout; exitCode
    // gets the same HRESULT.
    bool stopped = vtx::sync::StopRequested();
    HRESULT hr = stopped ? HRESULT_FROM_WIN32(ERROR_OPERATION_ABORTED) : E_TIMEOUT;
    *exitCode = hr;
    SetLastError(stopped ? ERROR_OPERATION_ABORTED : ERROR_TIMEOUT);
    return hr;
  }
  pid_ = -1;
  session_.reset();
  // Only a status that a wait actually collected is kept for LastWaitStatus.
  lastStatus_ = status;
  *exitCode = ExitCodeFromWaitStatus(status);
  return S_OK;
}

// Walks $PATH from left to right and returns the first absolute entry holding a regular file this
// process may execute. Empty names, names containing a slash and an unset PATH are not searched.
// Empty entries, as in "a::b", are skipped like relative ones.
HRESULT FindOnPath(const char* name, std::string* path) {
  path->clear();
  const char* list = vtx::sys::Getenv("PATH");
  if (!name || !*name || std::strchr(name, '/') || !list) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  std::string all = list;
  size_t start = 0;
  for (;;) {
    size_t end = all.find(':', start);
    std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Relative entries would depend on the current folder: never searched.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = JoinPath(dir, name);
      struct stat st;
      if (vtx::sys::Stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          vtx::sys::Access(candidate.c_str(), X_OK) == 0) {
        *path = candidate;
        return S_OK;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// A failed start leaves its HRESULT in exitCode too, so a failure never leaves exitCode looking
// like a program's status.
HRESULT RunProgram(const ProgramStart& start, DWORD timeoutMs, DWORD* exitCode) {
  if (exitCode) *exitCode = E_FAIL;
  ChildProcess child;
  HRESULT hr = child.Start(start);
  if (FAILED(hr)) {
    if (exitCode) *exitCode = hr;
    return hr;
  }
  return child.Wait(timeoutMs, exitCode);
}

// Spawns in a new session and hands the pid to ReapLater at once, so the caller never waits and
// the child never stays a zombie.
HRESULT StartDetached(const ProgramStart& start, pid_t* pid) {
  pid_t child;
  HRESULT hr = Spawn(start, true, &child);
  if (FAILED(hr)) return hr;
  if (pid) *pid = child;
  ReapLater(child);
  return S_OK;
}

// A status that is neither an exit nor a signal death, such as a stopped child, gives E_FAIL.
DWORD ExitCodeFromWaitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return static_cast<DWORD>(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return E_KILLED_BY_SIGNAL;
  return E_FAIL;
}

// Example: the text "a ""b"" c" is one argument, a "b" c. The first quote opens a quoted part,
// each "" inside adds one quote, and the last quote closes it. Three backslashes before a quote
// give one backslash and a literal quote.
std::vector<std::string> SplitParameterText(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    // Blanks at the end end the text without adding an empty argument; only "" makes one.
    if (!*p) break;
    std::string arg;
    bool quoted = false;
    while (*p) {
      if (!quoted && (*p == ' ' || *p == '\t')) break;
      // A whole run of backslashes is consumed at once; only the character after the run decides
      // whether they are halved.
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        p += n;
        if (*p == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(n, '\\');
        }
        continue;
      }
      if (*p == '"') {
        // Inside a quoted part a doubled quote yields one literal quote and keeps the part open.
        if (quoted && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      arg += *p++;
    }
    out.push_back(std::move(arg));
  }
  return out;
}

// Reads /proc/<pid>/stat and splits what follows the last ')' on spaces, so the name's contents
// cannot shift the fields.
bool ProcessStartTime(pid_t pid, uint64_t* ticks) {
  if (pid <= 0) return false;
  std::string stat;
  if (FAILED(ReadWholeFile(("/proc/" + std::to_string(pid) + "/stat").c_str(), &stat))) return false;
  // "pid (name) state ...": the name may hold blanks and parentheses, so fields count from its end.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::vector<std::string> fields;
  size_t at = close + 1;
  while (at < stat.size()) {
    size_t begin = stat.find_first_not_of(' ', at);
    if (begin == std::string::npos) break;
    size_t end = stat.find(' ', begin);
    fields.push_back(stat.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    at = end == std::string::npos ? stat.size() : end;
  }
  // fields[0] is the state (field 3), the start time is field 22.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return false;
  char* end = nullptr;
  // 22 - 3 = 19: field 22 is fields[19].
  unsigned long long v = std::strtoull(fields[19].c_str(), &end, 10);
  // Any character that strtoull does not consume rejects the value.
  if (!end || *end) return false;
  *ticks = v;
  return true;
}

// Switches only the Linux file-system uid and gid, which govern file access alone, plus this
// thread's supplementary groups. The current ids and groups are saved first so the destructor can
// restore them. For the process's own effective ids nothing is switched and ok_ is set at once.
FileAccessAs::FileAccessAs(uid_t uid, gid_t gid) {
  if (uid == vtx::sys::Geteuid() && gid == vtx::sys::Getegid()) {
    ok_ = true;
    return;
  }
  // The account's groups, as a logon would give them.
  std::vector<gid_t> groups(64);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (vtx::sys::GetpwuidR(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) {
    int n = static_cast<int>(groups.size());
    if (vtx::sys::Getgrouplist(found->pw_name, gid, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n));
      if (vtx::sys::Getgrouplist(found->pw_name, gid, groups.data(), &n) < 0) n = 0;
    }
    groups.resize(static_cast<size_t>(std::max(n, 0)));
  } else {
    // A uid without a passwd entry gets only the given gid as its group.
    groups.assign(1, gid);
  }
  int count = vtx::sys::Getgroups(0, nullptr);
  // If the current groups cannot be read, nothing is switched and both switched_ and ok_ stay
  // false.
  if (count < 0) return;
  oldGroups_.resize(static_cast<size_t>(count));
  if (count && vtx::sys::Getgroups(count, oldGroups_.data()) < 0) return;
  // setfsuid and setfsgid with -1 change nothing and return the current id, which is how the old
  // ids are read.
  oldUid_ = static_cast<uid_t>(vtx::sys::Setfsuid(static_cast<uid_t>(-1)));
  oldGid_ = static_cast<gid_t>(vtx::sys::Setfsgid(static_cast<gid_t>(-1)));
  // This thread alone changes (the library's setgroups would change every thread).
  if (vtx::sys::SetgroupsThread(groups.size(), groups.data()) != 0) return;
  // Set once the groups have changed, so the destructor restores them even if the uid or gid
  // switch below fails.
  switched_ = true;
  vtx::sys::Setfsgid(gid);
  vtx::sys::Setfsuid(uid);
  // setfsuid and setfsgid report no error, so success is judged by reading both ids back.
  ok_ = static_cast<uid_t>(vtx::sys::Setfsuid(static_cast<uid_t>(-1))) == uid &&
        static_cast<gid_t>(vtx::sys::Setfsgid(static_cast<gid_t>(-1))) == gid;
}

// Resolves the program as a start would and judges the absolute path with UntrustedPathReason. If
// the current directory cannot be read, the reason says the path cannot be found.
std::string UntrustedProgramReason(const ProgramStart& start) {
  std::string path;
  // A missing program is left to the start, which fails with its own code.
  if (FAILED(ResolveProgram(start, &path))) return "";
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    if (!vtx::sys::Getcwd(cwd, sizeof cwd)) return path + " cannot be found";
    path = JoinPath(cwd, path);
  }
  return UntrustedPathReason(path);
}

// A process that is not root keeps its own rights, and ok_ stays true. Root takes the product
// account's rights while the object lives when that account exists. Otherwise, with the product
// group present, only a file directly in ProductDataDir passes; without the group, ok_ stays true.
ProductFileAccess::ProductFileAccess(const std::string& path) {
  if (vtx::sys::Geteuid() != 0) return;
  uid_t uid;
  gid_t gid;
  if (ProductAccount(&uid, &gid)) {
    rights_ = std::make_unique<FileAccessAs>(uid, gid);
    ok_ = rights_->Ok();
    return;
  }
  // Without the product's group nobody but root writes the store: its names are root's own.
  if (!ProductGroup(nullptr)) return;
  // The parent folder must equal the data folder exactly, and "/../" anywhere or a name starting
  // with ".." after the last slash is refused. "<data>/x" passes; "<data>/sub/x" and "<data>/.."
  // fail.
  size_t slash = path.rfind('/');
  ok_ = slash != std::string::npos && path.substr(0, slash) == vtx::service::ProductDataDir() &&
        path.find("/../") == std::string::npos && path.compare(slash, 3, "/..") != 0;
}

// Only an object that changed the groups restores anything; the fs uid and gid go back before the
// groups.
FileAccessAs::~FileAccessAs() {
  if (!switched_) return;
  vtx::sys::Setfsuid(oldUid_);
  vtx::sys::Setfsgid(oldGid_);
  // Straight through the table: putting the identity back is never made to fail by a test's
  // faults, and a real failure must not leave the thread as another account.
  if (vtx::sys::Calls().setgroups_thread(oldGroups_.size(), oldGroups_.data()) != 0) std::abort();
}

}  // namespace vtx

namespace {

// Scans left to right. A '%' with a later '%' and a non-empty name between them is replaced by the
// variable's value, and the scan goes on after the closing '%'. With HOME=/h, "%HOME%/x" gives
// "/h/x" and "50%%" stays. "%NOPE%HOME%" with NOPE unset gives "%NOPE/h": the first '%' is copied
// and "%HOME%" is read from the second. Names containing '=' are never looked up.
std::string ExpandText(const std::string& in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    size_t close = in[i] == '%' ? in.find('%', i + 1) : std::string::npos;
    if (close == std::string::npos || close == i + 1) {
      out += in[i++];
      continue;
    }
    std::string name = in.substr(i + 1, close - i - 1);
    const char* value = vtx::sys::Getenv(name.c_str());
    if (value && name.find('=') == std::string::npos) {
      out += value;
      i = close + 1;
    } else {
      out += in[i++];  // not a variable: the '%' stays, and the text after it is read again
    }
  }
  return out;
}

template <class T>
DWORD Deliver(const std::basic_string<T>& text, T* destination, DWORD size) {
  // The count includes the NUL, in characters: "ab" needs 3. The copy is made only when all of it
  // fits, and a null destination just asks for the count.
  DWORD need = static_cast<DWORD>(text.size() + 1);
  if (size >= need && destination) std::memcpy(destination, text.c_str(), need * sizeof(T));
  return need;
}

}  // namespace

DWORD ExpandEnvironmentStringsA(const char* source, char* destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return Deliver(ExpandText(source), destination, size);
}

DWORD ExpandEnvironmentStringsW(const char16_t* source, char16_t* destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The environment is in the ANSI code page; so are the names.
  return Deliver(vtx::AnsiToWide(ExpandText(vtx::WideToAnsi(source))), destination, size);
}
