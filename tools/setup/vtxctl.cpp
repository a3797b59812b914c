// The operator's command on a host without a desktop: the server's state from the store and its
// run archives, and the server's own commands (update now, export and import of a configuration
// file) sent over its pipe with the caller's rights.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/currency/configfile.h"
#include "engine/currency/settings.h"
#include "engine/foundation/configlock.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/servercommands.h"
#include "engine/foundation/timetext.h"
#include "engine/notify/reachserver.h"
#include "engine/notify/serversession.h"
#include "engine/update/inetconnection.h"
#include "engine/update/updatetimer.h"
#include "platform/files.h"
#include "platform/native/syscalls.h"
#include "platform/pipes.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/systime.h"
#include "tools/setup/toolstore.h"

namespace {

// Printed after each usage error and on its own for --help. The exit statuses it names come from
// Usage (2), Fail (1) and Status returning 1 when no server runs.
const char kUsage[] =
    "usage: vtxctl <command>\n"
    "Looks after the running Vantrex server (vtxserver) from the shell.\n"
    "  status              whether the server runs, the last update and its notices, the next one\n"
    "                      due, the configuration lock, the data sources and the waiting requests;\n"
    "                      exit status 1 when no server runs\n"
    "  update [--wait S]   starts an update now and waits for its result (at most S seconds,\n"
    "                      default 900); exit status 0 when it succeeded, 1 when not\n"
    "  export <file>       writes the server's configuration to <file> (\".vx-cnf\" is added when\n"
    "                      missing), with the rights of the caller\n"
    "  import <file>       the server takes the configuration of <file> (an export) in one step;\n"
    "                      the file is read with the rights of the caller\n"
    "  logs                prints the folder of the per-run logs (one folder per run, named by\n"
    "                      its UTC time: messages.txt, and with \"LogFXData\" 2 the downloads)\n"
    "The store is $VANTREX_REGISTRY (default /var/lib/vantrex/registry.db), the server's pipe is in\n"
    "$VANTREX_RUNTIME_DIR (default /run/vantrex). Exit status: 0 done, 1 failed or refused, 2 usage.\n";

// Pings and status queries wait at most 2 s and export and import messages 60 s; an update waits
// for its own --wait period, 900 s by default.
constexpr DWORD kPingLimitMs = 2000;
constexpr DWORD kCommandLimitMs = 60000;
constexpr unsigned kDefaultUpdateWaitSeconds = 900;
// The notices of a run are shown up to this size.
constexpr uint64_t kNoticeLimit = 16384;
// A run archive written this long after the rates were accepted (or the definitions were
// checked) belongs to a later run than the one that accepted them: the archive is the run's last step.
constexpr uint64_t kSameRunUnits = 2 * 10000000ull;

// Every argument error ends here with exit status 2, so that it differs from a failed command.
int Usage(const std::string& why) {
  std::fprintf(stderr, "vtxctl: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "vtxctl: %s\n", why.c_str());
  return 1;
}

std::string PipePath() { return vtx::pipes::SocketPath(g_szAppPipe); }

// The server counts as running only when the pipe can be used and a ping returns within
// kPingLimitMs with a reply of exactly 1. A time-out or any other reply counts as not running.
bool ServerAnswers() {
  DWORD reply = 0;
  return CanSendVXVMessages() &&
         SUCCEEDED(SendVXVMessageTimeout(WM_VX_PING, 0, 0, kPingLimitMs, &reply)) && reply == 1;
}

// A pipe that this account may not reach looks to the pipe client as if no server ran.
bool PipeRefusesThisAccount() {
  // When the socket cannot be stat'ed, only EACCES from a folder on the way counts as a refusal.
  // Otherwise the socket itself must deny read or write access with EACCES.
  const std::string path = PipePath();
  struct stat st{};
  if (vtx::sys::Stat(path.c_str(), &st) != 0) return errno == EACCES;
  return vtx::sys::Access(path.c_str(), R_OK | W_OK) != 0 && errno == EACCES;
}

std::string PipeRefusal() {
  return "this account may not use the server's pipe " + PipePath() + " (members of the group " +
         vtx::ProductAccountName() + " may)";
}

// A time of 0 marks a value that was never set and is shown as "never".
std::string TimeText(uint64_t time) {
  if (!time) return "never";
  char text[40] = "";
  TimeToString(U64ToFileTime(time), text);
  return text;
}

// The current UTC time in the stored times' 100-ns units, so it can be compared with them and
// offset by them.
uint64_t NowTime() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return FileTimeToU64(now);
}

// The newest run archive: its folder, the time in its name (0 when there is none) and when it was
// written, to the file system's precision.
struct RunFolder {
  std::string name, path;
  uint64_t time = 0;
  // Tells apart folders of the same second named with "-<n>"; the higher number counts as newer.
  int suffix = 0;
  // The modification time of messages.txt, else of the folder, in 100-ns units; 0 when neither can
  // be stat'ed.
  uint64_t written = 0;
};

// "20050822T095719Z" with an optional "-<n>": the time of the run folder, 0 for any other name.
uint64_t RunFolderTime(const std::string& name, int* suffix) {
  // For example, "20050822T095719Z-2" passes the fixed positions, sets *suffix to 2 and becomes
  // "2005-08-22T09:57:19Z" for StringToTime. A trailing "-" with no digits, or a non-digit in a
  // digit position, gives 0, and so does a name whose digits StringToTime rejects.
  if (name.size() < 16 || name[8] != 'T' || name[15] != 'Z') return 0;
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
  *suffix = 0;
  if (name.size() > 16) {
    if (name[16] != '-' || name.size() == 17) return 0;
    for (size_t i = 17; i < name.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
    *suffix = std::atoi(name.c_str() + 17);
  }
  std::string text = name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2) + "T" + name.substr(9, 2) +
                     ":" + name.substr(11, 2) + ":" + name.substr(13, 2) + "Z";
  FILETIME t{};
  return StringToTime(text.c_str(), &t) ? FileTimeToU64(t) : 0;
}

// Names listed in `before` are skipped, so Update sees only a folder made after its request. Names
// that are not run times, "." and ".." among them, are dropped because RunFolderTime returns 0 for
// them.
RunFolder NewestRun(const std::string& logs, const std::vector<std::string>& before = {}) {
  RunFolder newest;
  DIR* dir = vtx::sys::Opendir(logs.c_str());
  if (!dir) return newest;
  while (dirent* e = vtx::sys::Readdir(dir)) {
    int suffix = 0;
    uint64_t t = RunFolderTime(e->d_name, &suffix);
    if (!t || std::find(before.begin(), before.end(), e->d_name) != before.end()) continue;
    // Equal times are ordered by suffix, so "...Z-1" beats "...Z", whose suffix is 0.
    if (t > newest.time || (t == newest.time && suffix > newest.suffix))
      newest = RunFolder{e->d_name, logs + "/" + e->d_name, t, suffix, 0};
  }
  vtx::sys::Closedir(dir);
  struct stat st{};
  // Seconds and nanoseconds since the Unix epoch become 100-ns units since 1601: 1 s and 500 ns
  // become 10000000 + 5 units past kUnixEpochFileTime.
  if (newest.time && (vtx::sys::Stat((newest.path + "/messages.txt").c_str(), &st) == 0 ||
                      vtx::sys::Stat(newest.path.c_str(), &st) == 0))
    newest.written = static_cast<uint64_t>(st.st_mtim.tv_sec) * 10000000ull + kUnixEpochFileTime +
                     static_cast<uint64_t>(st.st_mtim.tv_nsec) / 100;
  return newest;
}

// The names of the run folders there are now.
std::vector<std::string> RunNames(const std::string& logs) {
  // Every entry is kept, "." and ".." too, since NewestRun only compares names against them. A
  // folder that cannot be opened gives an empty list.
  std::vector<std::string> names;
  if (DIR* dir = vtx::sys::Opendir(logs.c_str())) {
    while (dirent* e = vtx::sys::Readdir(dir)) names.push_back(e->d_name);
    vtx::sys::Closedir(dir);
  }
  return names;
}

// The run's notices, indented, or empty when it left none.
std::string Notices(const RunFolder& run) {
  char* block = nullptr;
  size_t size = 0;
  std::string path = run.path + "/messages.txt";
  // One byte above kNoticeLimit is asked for, so that size > kNoticeLimit shows a longer file.
  // Only the first 16384 bytes are then shown, followed by the file's path.
  HRESULT hr = vtx::ReadWholeFile(path.c_str(), kNoticeLimit + 1, 1, &block, &size);
  if (FAILED(hr)) return "";
  std::string text(block, std::min<size_t>(size, kNoticeLimit));
  GlobalFree(block);
  std::string out;
  size_t start = 0;
  // Lines are split on '\n', a trailing '\r' is dropped, empty lines are skipped, and each kept
  // line is indented by four spaces.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out += "    " + line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (size > kNoticeLimit) out += "    (more in " + path + ")\n";
  return out;
}

// An empty text means no folder: Status prints "(no folder)" and the logs command fails.
std::string LogFolder() {
  std::string logs;
  return LogFolderPath(logs) ? logs : "";
}

// The settings as the store holds them, read under the settings lock without changing anything;
// null with the reason said.
std::unique_ptr<CSettings> ReadSettings() {
  // The store is checked read-only first, so that a missing store or key is reported and not
  // created. The lock is a local, held from here until this function returns, and so covers
  // Create's read.
  switch (vtx::tools::OpenStoreToRead("vtxctl")) {
    case vtx::tools::StoreState::Failed: return nullptr;
    case vtx::tools::StoreState::NoAppKey:
      std::fprintf(stderr, "vtxctl: the registry store %s holds no product yet (vtxsetup registers one)\n",
                   vtx::RegistryStorePath());
      return nullptr;
    case vtx::tools::StoreState::Ready: break;
  }
  CSettingsAccess lock;
  if (!lock.IsHeld()) {
    Fail("the settings lock could not be had: " + vtx::tools::CodeText(lock.Status()));
    return nullptr;
  }
  auto settings = std::make_unique<CSettings>();
  if (!settings->Create(nullptr)) {
    Fail("the settings could not be read");
    return nullptr;
  }
  return settings;
}

// The account that runs the process `pid`, or "" when it cannot be told.
std::string ProcessAccount(long pid) {
  // The owner of /proc/<pid> is taken as the process's account. A missing entry gives "", and a
  // user id with no passwd entry is shown as "uid <n>".
  struct stat st{};
  if (vtx::sys::Stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return "";
  // The strings of the passwd entry must fit in 16384 bytes; if getpwuid_r fails, the number is
  // shown.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (vtx::sys::GetpwuidR(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "uid " + std::to_string(st.st_uid);
}

// Which manager session holds the configuration lock, as its holder file names it.
std::string LockHolderText() {
  vtx::ConfigLockHolder holder;
  // A pid of 0 means the holder file names nobody. A holder that no longer runs is reported
  // together with how the lock is given back; a live one is reported with its account, where that
  // can be found.
  HRESULT hr = vtx::ReadConfigLockHolder(&holder);
  if (FAILED(hr))
    return "unknown: " + vtx::ConfigLockHolderPath() + " cannot be read: " + vtx::tools::CodeText(hr);
  if (!holder.pid) return "no manager session holds the lock";
  const std::string process = "process " + std::to_string(holder.pid);
  if (!vtx::ConfigLockHolderRuns(holder))
    return "locked by vtxmanager (" + process +
           "), which no longer runs: the next manager to start or to open its configuration window gives the "
           "lock back";
  std::string account = ProcessAccount(holder.pid);
  return "locked by vtxmanager (" + process + (account.empty() ? "" : ", account " + account) +
         "), whose configuration window is open";
}

// What the newest run archive tells of the last run. A run that succeeded without a notice leaves
// no archive, so an archive written before the stored rates were accepted is an earlier run's.
enum class LastRun { Accepted, AcceptedWithNotices, Failed };
// With no archive, the run counts as accepted. With an archive but no acceptance ever, it failed.
// An archive written before the acceptance is an earlier run's. Otherwise the archive belongs to
// this run only within 2 s (20000000 units) after the later of the acceptance and the definitions
// checks: accepted at t, an archive at t+1 s gives AcceptedWithNotices, and at t+3 s it gives
// Failed.
LastRun JudgeLastRun(const CSettingsData& d, const RunFolder& run) {
  const uint64_t accepted = FileTimeToU64(d.Rates->LastLoaded);
  if (!run.time) return LastRun::Accepted;
  if (!accepted) return LastRun::Failed;
  if (run.written && run.written < accepted) return LastRun::Accepted;
  // A currency-definitions check runs after the rates are accepted and before the archive.
  uint64_t reference = accepted;
  for (uint64_t t : {FileTimeToU64(d.EMULoadSuccess), FileTimeToU64(d.EMULoadFailure)})
    if (t > reference) reference = t;
  // When the write time could not be read, the time in the folder's name is used.
  const uint64_t written = run.written ? run.written : run.time;
  return written > reference + kSameRunUnits ? LastRun::Failed : LastRun::AcceptedWithNotices;
}

int Status() {
  // The ping comes before the settings read. A store that cannot be read ends the status with 1
  // before anything reaches stdout.
  const bool running = ServerAnswers();
  std::unique_ptr<CSettings> settings = ReadSettings();
  if (!settings) return 1;
  const CSettingsData& d = *settings->GetData();
  const std::string logs = LogFolder();
  const RunFolder run = NewestRun(logs);
  const LastRun last = JudgeLastRun(d, run);
  const bool failed = last == LastRun::Failed;

  DWORD updating = 0, pending = 0;
  if (running) {
    std::printf("server:            running, pipe %s\n", PipePath().c_str());
    // A failed query leaves its value at 0, so the output shows no update under way and no waiting
    // requests.
    if (FAILED(SendVXVMessageTimeout(WM_VX_ISUPDATING, 0, 0, kPingLimitMs, &updating))) updating = 0;
    if (FAILED(SendVXVMessageTimeout(WM_VX_GETPENDINGUPDATES, 0, 0, kPingLimitMs, &pending))) pending = 0;
  } else if (PipeRefusesThisAccount()) {
    std::printf("server:            unknown: %s\n", PipeRefusal().c_str());
  } else {
    std::printf("server:            not running (nothing answers on %s)\n", PipePath().c_str());
  }
  if (updating) std::printf("update:            running now\n");

  const uint64_t accepted = FileTimeToU64(d.Rates->LastLoaded);
  std::printf("rates accepted:    %s", TimeText(accepted).c_str());
  // The source is named only when rates were accepted and the name is not empty.
  if (accepted && d.Rates->Source.c_str() && *d.Rates->Source.c_str())
    std::printf(" (%s)", d.Rates->Source.c_str());
  std::printf("\n");
  // A failed run, or one with notices, shows the archive's time. A clean run shows the acceptance
  // time, because it leaves no archive.
  if (last != LastRun::Accepted) {
    std::printf("last run:          %s, %s\n", TimeText(run.time).c_str(),
                failed ? "failed" : "succeeded, with notices");
    std::string notices = Notices(run);
    if (!notices.empty()) std::printf("  notices (%s/messages.txt):\n%s", run.path.c_str(), notices.c_str());
  } else if (accepted) {
    std::printf("last run:          %s, succeeded\n", TimeText(accepted).c_str());
  } else {
    std::printf("last run:          none recorded\n");
  }

  if (!d.AutoUpdate) {
    std::printf("automatic updates: off (vtxsetup --schedule switches them on)\n");
  } else {
    std::printf("automatic updates: on, at most every %u s, at least every %u s\n", d.UpdateAtMost, d.UpdateAtLeast);
    // A failed last run counts as a failed attempt at the archive's time. The delay is in
    // milliseconds and is multiplied by 10000 into 100-ns units: 90000 ms becomes 900000000 units,
    // 90 s after now.
    vtx::schedule::UpdateInputs in;
    in.now = NowTime();
    in.lastLoaded = accepted;
    in.lastFailedAttempt = failed ? run.time : 0;
    in.expires = FileTimeToU64(d.Rates->Expires);
    in.updateAtLeast = d.UpdateAtLeast;
    in.updateAtMost = d.UpdateAtMost;
    in.hulvaneSource = settings->HasHulvaneDataSource(IsHulvaneURL);
    const int64_t delay = vtx::schedule::UpdateDelayMs(in);
    std::string due = delay <= 0 ? "now" : "about " + TimeText(in.now + static_cast<uint64_t>(delay) * 10000);
    if (!running) due += ", once the server runs";
    // An update under way replaces both of the other texts.
    if (updating) due = "after the update under way";
    std::printf("next update:       %s\n", due.c_str());
  }

  // The lock holder and the waiting requests come only from a server that answered; otherwise
  // pending is still 0 and they are not shown.
  if (running) {
    std::printf("configuration:     %s\n", LockHolderText().c_str());
    std::printf("waiting requests:  %u update request%s counted during the last lock\n", pending,
                pending == 1 ? "" : "s");
  }

  if (d.Sources.GetCount() == 0)
    std::printf("data sources:      none (vtxsetup <product folder> --source <address> <filter> adds one)\n");
  for (uint32_t i = 0; i < d.Sources.GetCount(); ++i) {
    const CDataSource* s = d.Sources[i];
    std::printf("%s%u. %s (%s)\n", i == 0 ? "data sources:      " : "                   ", i + 1,
                s->GetURL() ? s->GetURL() : "", s->GetFilter() ? s->GetFilter() : "");
  }
  std::printf("logs:              %s\n", logs.empty() ? "(no folder)" : logs.c_str());
  // A script learns from the status whether the server runs.
  return running ? 0 : 1;
}

// Used by the commands that need the server, so that a refused pipe is told apart from an absent
// server.
int NotRunning() {
  if (PipeRefusesThisAccount()) return Fail(PipeRefusal());
  return Fail("vtxserver is not running (nothing answers on " + PipePath() + ")");
}

// The run folders are listed before the request, so that afterwards only a folder made by this
// update is read for notices.
int Update(unsigned waitSeconds) {
  if (!ServerAnswers()) return NotRunning();
  const std::string logs = LogFolder();
  const std::vector<std::string> before = RunNames(logs);
  DWORD reply = 0;
  // The wait covers the whole --wait period: --wait 30 waits 30000 ms, and the largest allowed,
  // 86400 s, gives 86400000 ms, which fits. A time-out ends only the wait, not the update.
  HRESULT hr = SendVXVMessageTimeout(WM_VX_UPDATENOW, 0, 0, waitSeconds * 1000u, &reply);
  if (hr == E_TIMEOUT || hr == HRESULT_FROM_WIN32(ERROR_TIMEOUT))
    return Fail("no result within " + std::to_string(waitSeconds) + " s; the update goes on (vtxctl status shows it)");
  if (FAILED(hr)) return Fail("the running vtxserver does not answer: " + vtx::tools::CodeText(hr));
  // The reply word carries the update's own HRESULT.
  const HRESULT result = static_cast<HRESULT>(reply);
  // This reply is reported as an update that did not start, with its text, and no notices are
  // looked for.
  if (result == VX_E_LOCKED_COUNTED) {
    std::printf("update not started: %s\n", vtx::tools::CodeText(result).c_str());
    return 1;
  }
  std::printf("update %s\n", SUCCEEDED(result) ? "succeeded" : ("failed: " + vtx::tools::CodeText(result)).c_str());
  // The run's notices are archived before its result is handed over.
  const RunFolder run = NewestRun(logs, before);
  if (run.time) {
    std::string notices = Notices(run);
    if (!notices.empty()) std::printf("  notices (%s/messages.txt):\n%s", run.path.c_str(), notices.c_str());
  }
  return SUCCEEDED(result) ? 0 : 1;
}

// Export and import with the rights of this caller: the server opens the file when it can take
// them, else this program does, inside the server's configuration session.
int ConfigurationFile(bool import, const char* given) {
  // A relative name is made absolute against this caller's working folder, since the file may be
  // opened by the server instead of this process.
  std::string file = given;
  if (file.empty()) return Usage("no file named");
  if (file[0] != '/') {
    char cwd[4096];
    if (!vtx::sys::Getcwd(cwd, sizeof cwd)) return Fail("the working folder cannot be named");
    file = std::string(cwd) + "/" + file;
  }
  std::string shown = file;
  // Only `shown`, the name in the messages, gets the extension, compared without regard to case.
  // `file` is passed on unchanged: "conf" in /root is shown as "/root/conf.vx-cnf" but passed as
  // "/root/conf".
  const char kExtension[] = ".vx-cnf";
  if (shown.size() < sizeof kExtension - 1 ||
      strcasecmp(shown.c_str() + shown.size() - (sizeof kExtension - 1), kExtension) != 0)
    shown += kExtension;
  // The file name is checked before the server is reached, so a usage error never depends on the
  // server running.
  if (!ServerAnswers()) return NotRunning();
  auto call = [](UINT msg, WPARAM wParam, LPARAM lParam, DWORD* reply) {
    return SendVXVMessageTimeout(msg, wParam, lParam, kCommandLimitMs, reply);
  };
  // `call` carries each server message with the 60 s limit. The last lambda reads or writes the
  // file in this process, with its rights, when the server cannot.
  HRESULT hr = vtx::notify::ConfigurationFileAsCaller(call, import, file.c_str(), [&] {
    return import ? ImportConfiguration(file.c_str(), TRUE) : ExportConfiguration(file.c_str(), TRUE);
  });
  if (hr == E_SERVER_UNAVAILABLE || hr == E_TIMEOUT)
    return Fail("the running vtxserver does not answer: " + vtx::tools::CodeText(hr));
  if (FAILED(hr))
    return Fail(std::string(import ? "import of " : "export to ") + shown + " failed: " + vtx::tools::CodeText(hr));
  std::printf("%s %s\n", import ? "imported the configuration of" : "exported the configuration to", shown.c_str());
  return 0;
}

}  // namespace

// Each command checks its own argument count, and unknown words end in Usage with exit status 2.
int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "status" || command == "logs") {
    if (argc > 2) return Usage(std::string("unknown argument ") + argv[2]);
    if (command == "status") return Status();
    const std::string logs = LogFolder();
    if (logs.empty()) return Fail("the folder of the per-run logs cannot be named");
    std::printf("%s\n", logs.c_str());
    return 0;
  }
  if (command == "update") {
    unsigned wait = kDefaultUpdateWaitSeconds;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--wait") == 0 && i + 1 < argc) {
        char* end = nullptr;
        unsigned long v = std::strtoul(argv[++i], &end, 10);
        // strtoul would accept a leading '-' and wrap it, so that is refused by hand, along with
        // empty text, trailing characters, 0 and more than a day. A "--wait" with no value after
        // it falls to the unknown-argument branch.
        if (!*argv[i] || *end || v == 0 || v > 86400 || argv[i][0] == '-')
          return Usage(std::string("--wait needs a number of seconds from 1 to 86400, not ") + argv[i]);
        wait = static_cast<unsigned>(v);
      } else {
        return Usage(std::string("unknown argument ") + argv[i]);
      }
    }
    return Update(wait);
  }
  if (command == "export" || command == "import") {
    if (argc != 3) return Usage(command + " needs one file name");
    return ConfigurationFile(command == "import", argv[2]);
  }
  return Usage("unknown command " + command);
}
