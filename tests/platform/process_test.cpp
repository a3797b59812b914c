/*
 * Tests the running of programs from a folder: Windows-style splitting of a parameter text, exit
 * statuses and the filter codes read from them, the time limit and the stop, start failures and
 * their HRESULTs, detached starts, and a process's start time. Each Programs test writes shell
 * scripts into a temporary folder and starts them by bare name through a ProgramStart whose
 * directory is that folder. Two helpers read /proc to tell whether a process still runs or still
 * exists. Eventually polls a condition so the death of a grandchild or the reaping of a detached
 * program can be seen once it happens.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/foundation/resultcodes.h"
#include "platform/files.h"
#include "platform/sync.h"
#include "tests/support/files.h"

using vtxtest::TempDir;

namespace {

// ASSERT inside a void helper leaves only this function when the script cannot be written, so the
// calling test goes on.
void WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  ASSERT_TRUE(vtxtest::WriteScript(dir / name, body + "\n"));
}

// A process that is gone or a zombie no longer runs.
bool ProcessRuns(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // No stat file means the process is gone.
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  // The command name in stat is closed by the last ')' and may itself hold parentheses or blanks,
  // hence rfind; the state letter stands two characters after it, so for a line ending in "(sleep)
  // S 1" the letter is 'S' and the process runs, while 'Z' marks a zombie.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A zombie keeps its /proc entry, so this stays true until the process is reaped.
bool ProcessExists(pid_t pid) { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

template <class F>
bool Eventually(F f) {
  // Up to 500 tries 10 ms apart, about five seconds in all, before giving up.
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(SplitParameterText, WindowsRules) {
  using V = std::vector<std::string>;
  struct Case {
    const char* text;
    V args;
  } cases[] = {
      {"", V{}},
      {"  \t ", V{}},
      {"a b\tc", V{"a", "b", "c"}},
      {"\"a b\" c", V{"a b", "c"}},
      {"\"\" x", V{"", "x"}},
      {"pre\"fix mid\"post", V{"prefix midpost"}},
      {"a\\\\b", V{"a\\\\b"}},                  // backslashes without a quote are literal
      {"C:\\dir\\ x", V{"C:\\dir\\", "x"}},
      {"\\\"quoted\\\"", V{"\"quoted\""}},      // 1 backslash + quote: literal quote
      {"\"a\\\\\" b", V{"a\\", "b"}},           // 2 backslashes + quote: 1 backslash, closes
      {"\"a\\\\\\\"b\"", V{"a\\\"b"}},          // 3 backslashes + quote
      {"\"say \"\"hi\"\"\"", V{"say \"hi\""}},  // "" inside quotes
      {"\"open to the end", V{"open to the end"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vtx::SplitParameterText(c.text), c.args);
  }
  // A null text gives no arguments, as the empty one does.
  EXPECT_TRUE(vtx::SplitParameterText(nullptr).empty());
}

class Programs : public testing::Test {
 protected:
  TempDir dir;
  // The folder is both where the bare program name is found and where the program runs.
  vtx::ProgramStart Start(const std::string& program, std::vector<std::string> args = {}) {
    vtx::ProgramStart s;
    s.program = program;
    s.arguments = std::move(args);
    s.directory = dir.path();
    return s;
  }
};

TEST_F(Programs, FilterRewritesItsFileWithExactArguments) {
  // Writes its arguments one per line over the file named first, from the folder it runs in.
  WriteScript(dir, "rewrite", "f=\"$1\"; { pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$f\"");
  std::string file = dir / "input.tmp";
  ASSERT_EQ(vtx::WriteWholeFile(file.c_str(), "old", 3), S_OK);
  const std::string url = "http://host/a b\"c?x=1&y=$HOME";
  DWORD code = 123;
  // The url's blank, quote, ampersand and $HOME must reach the script unchanged, each argument as
  // one.
  ASSERT_EQ(vtx::RunProgram(Start("rewrite", {file, url, "Bank.ini", "-1"}), 5000, &code), S_OK);
  EXPECT_EQ(code, 0u);
  char real[4096];
  // The first line the script wrote is compared with the folder's resolved path.
  ASSERT_TRUE(realpath(dir.path().c_str(), real));
  EXPECT_EQ(vtxtest::ReadFile(file), std::string(real) + "\n" + file + "\n" + url + "\nBank.ini\n-1\n");
}

TEST_F(Programs, NameCaseAndExeEndingAreTolerated) {
  WriteScript(dir, "sovfeed", "exit 0");
  DWORD code = 1;
  // The name differs in case and has an .EXE ending, yet the script sovfeed is found and run.
  EXPECT_EQ(vtx::RunProgram(Start("SovFeed.EXE"), 5000, &code), S_OK);
  EXPECT_EQ(code, 0u);
}

// A program's exit status comes back as it is; only a filter's is read as the code it stands for.
TEST_F(Programs, ExitStatusComesBackAsItIs) {
  struct Case {
    const char* body;
    DWORD code, filterCode;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, E_FAIL},
      {"exit 42", 42, 0x8004400A},
      {"exit 97", 97, 0x8004C001},
      {"exit 200", 200, E_FAIL},
      {"exit 255", 255, E_FAIL},
      {"kill -TERM $$", E_KILLED_BY_SIGNAL, E_KILLED_BY_SIGNAL},
      {"kill -SEGV $$", E_KILLED_BY_SIGNAL, E_KILLED_BY_SIGNAL},
  };
  // Each exit status is read back unchanged; FilterCodeFromExitCode gives 0 for 0, codes of their
  // own for 42 and 97, E_FAIL for 3, 200 and 255, and a death by signal is E_KILLED_BY_SIGNAL both
  // ways.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WriteScript(dir, "f", c.body);
    // A start value no case expects shows if RunProgram leaves the code untouched.
    DWORD code = 0xDEAD;
    EXPECT_EQ(vtx::RunProgram(Start("f"), 5000, &code), S_OK);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(vtx::FilterCodeFromExitCode(code), c.filterCode);
  }
}

TEST_F(Programs, HungProgramAndItsChildrenAreKilledAtTheLimit) {
  std::string pidFile = dir / "child.pid";
  // The script puts sleep in the background and records its pid, so the test can check that the
  // grandchild dies too and not only the shell.
  WriteScript(dir, "hang", "sleep 60 & echo $! > '" + pidFile + "'; wait");
  DWORD code = 0;
  auto t0 = std::chrono::steady_clock::now();
  // The 300 ms limit ends the run with E_TIMEOUT, also stored as the code; the 30 s bound shows it
  // did not wait out sleep's 60 s.
  EXPECT_EQ(vtx::RunProgram(Start("hang"), 300, &code), E_TIMEOUT);
  EXPECT_EQ(code, E_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  std::string pid = vtxtest::ReadFile(pidFile);
  ASSERT_FALSE(pid.empty());
  pid_t grandchild = std::stoi(pid);
  // The grandchild may linger as a zombie until it is reaped, so ProcessRuns, which counts a
  // zombie as ended, is polled.
  EXPECT_TRUE(Eventually([&] { return !ProcessRuns(grandchild); }));
}

// A program that stops kills the program it waits for, with its children, whatever its limit.
TEST_F(Programs, AStopEndsTheWaitAndTheProgram) {
  std::string pidFile = dir / "child.pid";
  WriteScript(dir, "hang", "sleep 60 & echo $! > '" + pidFile + "'; wait");
  // A second thread asks for the stop 300 ms in, while RunProgram waits with no limit.
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    vtx::sync::RequestStop();
  });
  DWORD code = 0;
  auto t0 = std::chrono::steady_clock::now();
  HRESULT hr = vtx::RunProgram(Start("hang"), INFINITE, &code);
  auto waited = std::chrono::steady_clock::now() - t0;
  stopper.join();
  // Cleared only after the stopper has joined, so its request cannot land after the clearing.
  vtx::sync::ClearStop();
  EXPECT_EQ(hr, 0x800703E3u);
  EXPECT_EQ(code, 0x800703E3u);
  EXPECT_LT(waited, std::chrono::seconds(10));
  std::string pid = vtxtest::ReadFile(pidFile);
  ASSERT_FALSE(pid.empty());
  pid_t grandchild = std::stoi(pid);
  EXPECT_TRUE(Eventually([&] { return !ProcessRuns(grandchild); }));
  // Taken back, the next program runs to its end.
  WriteScript(dir, "ok", "exit 0");
  EXPECT_EQ(vtx::RunProgram(Start("ok"), 5000, &code), S_OK);
}

TEST_F(Programs, StartFailures) {
  DWORD code = 0;
  EXPECT_EQ(vtx::RunProgram(Start("missing"), 1000, &code), 0x80070002u);
  EXPECT_EQ(code, 0x80070002u);
  std::ofstream(dir / "plain") << "#!/bin/sh\nexit 0\n";  // not executable
  EXPECT_EQ(vtx::RunProgram(Start("plain"), 1000, &code), E_ACCESSDENIED);
  std::string garbage = dir / "garbage";
  // Executable but neither a binary nor a script with a #! line, so the start fails with a code of
  // its own.
  std::ofstream(garbage) << "\x01\x02\x03 not a program";
  chmod(garbage.c_str(), 0755);
  EXPECT_EQ(vtx::RunProgram(Start("garbage"), 1000, &code), 0x8007000Bu);
  // No PATH search for a bare name.
  vtx::ProgramStart sh = Start("sh");
  // sh is not in the folder, so the bare name is not found there.
  EXPECT_EQ(vtx::RunProgram(sh, 1000, &code), 0x80070002u);
}

TEST_F(Programs, LostStatusIsAFailure) {
  WriteScript(dir, "quick", "exit 0");
  vtx::ChildProcess child;
  ASSERT_EQ(child.Start(Start("quick")), S_OK);
  int st;
  // Reaping the child here takes its status, so Wait finds nothing to collect and must report
  // E_FAIL instead of a success.
  ASSERT_EQ(waitpid(child.Pid(), &st, 0), child.Pid());  // someone else took the status
  DWORD code = 0;
  EXPECT_EQ(child.Wait(1000, &code), E_FAIL);
  EXPECT_EQ(code, E_FAIL);
}

TEST_F(Programs, DetachedProgramRunsAndIsReaped) {
  std::string marker = dir / "ran";
  WriteScript(dir, "action", "printf '%s' \"$1\" > '" + marker + "'");
  pid_t pid = 0;
  ASSERT_EQ(vtx::StartDetached(Start("action", {"arg with blank"}), &pid), S_OK);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Eventually([&] { return vtxtest::ReadFile(marker) == "arg with blank"; }));
  // The /proc entry goes only once the process is reaped, so its going shows the detached program
  // did not stay a zombie.
  EXPECT_TRUE(Eventually([&] { return !ProcessExists(pid); }));  // no zombie left
  // A missing program fails at once with the same code RunProgram gives, with no pid asked for.
  EXPECT_EQ(vtx::StartDetached(Start("missing")), 0x80070002u);
}

TEST(ProcessStartTime, NamesRunningProcessesOnly) {
  uint64_t first = 0, again = 0;
  ASSERT_TRUE(vtx::ProcessStartTime(getpid(), &first));
  ASSERT_TRUE(vtx::ProcessStartTime(getpid(), &again));
  // Two reads for the same running process give the same nonzero start time.
  EXPECT_EQ(first, again);
  EXPECT_GT(first, 0u);
  // A child that has ended is not running, reaped or not.
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  uint64_t t = 0;
  // An ended child stops having a start time while still a zombie, before it is reaped.
  EXPECT_TRUE(Eventually([&] { return !vtx::ProcessStartTime(child, &t); }));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(vtx::ProcessStartTime(child, &t));
  // pid 0 names no process, so it gives no start time.
  EXPECT_FALSE(vtx::ProcessStartTime(0, &t));
}
