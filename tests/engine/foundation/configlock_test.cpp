// The file that names the manager holding the server's configuration lock: what a holder writes,
// how a reader tells a running holder from one that ended (a reused pid included), and how the
// next manager finds a name left behind.
#include "engine/foundation/configlock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/native/productpaths.h"
#include "platform/process.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

using vtx::ConfigLockHolder;
using vtxtest::ScopedEnv;
using vtxtest::TempDir;

namespace {

ConfigLockHolder Self() {
  ConfigLockHolder self{getpid(), 0};
  EXPECT_TRUE(vtx::ProcessStartTime(getpid(), &self.startTime));
  return self;
}

// A child that takes the file and waits to be killed; its pid once it has written its name.
pid_t ChildHolding() {
  pid_t child = fork();
  if (child == 0) {
    vtx::ConfigLockHolderFile file;
    if (FAILED(file.Take(5000))) _exit(1);
    pause();
    _exit(0);
  }
  for (int i = 0; i < 1000; ++i) {
    ConfigLockHolder named;
    if (SUCCEEDED(vtx::ReadConfigLockHolder(&named)) && named.pid == child) break;
    usleep(5000);
  }
  return child;
}

}  // namespace

TEST(ConfigLock, TextsOfAHolder) {
  struct Case {
    const char* text;
    bool ok;
    long pid;
    uint64_t start;
  } cases[] = {
      {"1234 5678\n", true, 1234, 5678}, {"1234 5678", true, 1234, 5678}, {"1234\n", true, 1234, 0},
      {"", false, 0, 0},                 {"\n", false, 0, 0},             {"0 5\n", false, 0, 0},
      {"-3 5\n", false, 0, 0},           {"12x\n", false, 0, 0},          {"12 \n", false, 0, 0},
      {"12 5 6\n", false, 0, 0},         {"12 5\n\n", false, 0, 0},       {" 12 5\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    ConfigLockHolder h{99, 99};
    EXPECT_EQ(vtx::ParseConfigLockHolder(c.text, &h), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(h.pid, c.pid) << c.text;
      EXPECT_EQ(h.startTime, c.start) << c.text;
    } else {
      EXPECT_EQ(h.pid, 99) << "left alone: " << c.text;
    }
  }
  EXPECT_EQ(vtx::FormatConfigLockHolder({1234, 5678}), "1234 5678\n");
  EXPECT_EQ(vtx::FormatConfigLockHolder({1234, 0}), "1234\n");
}

// A pid names the holder only together with its start time: a process that got the pid later
// is not the holder.
TEST(ConfigLock, ARunningHolderIsTheProcessThatStartedThen) {
  ConfigLockHolder self = Self();
  EXPECT_TRUE(vtx::ConfigLockHolderRuns(self));
  EXPECT_TRUE(vtx::ConfigLockHolderRuns({self.pid, 0}));
  EXPECT_FALSE(vtx::ConfigLockHolderRuns({self.pid, self.startTime + 1}));
  EXPECT_FALSE(vtx::ConfigLockHolderRuns({0, 0}));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(vtx::ConfigLockHolderRuns({child, 0}));
}

TEST(ConfigLock, AHolderNamesItselfAndTheNextFindsWhatWasLeft) {
  TempDir dir;
  ScopedEnv runtime(vtx::env::kRuntimeDir, dir.path());
  EXPECT_EQ(vtx::ConfigLockHolderPath(), dir / "locks/vtxmanager.lock");
  ConfigLockHolder named{1, 1};
  EXPECT_EQ(vtx::ReadConfigLockHolder(&named), S_OK);
  EXPECT_EQ(named.pid, 0) << "no file: nobody";

  // Taken in order and given back in order: the next one finds nothing left.
  vtx::ConfigLockHolderFile holder, next;
  ASSERT_EQ(holder.Take(0), S_OK);
  ASSERT_EQ(vtx::ReadConfigLockHolder(&named), S_OK);
  EXPECT_EQ(named.pid, Self().pid);
  EXPECT_EQ(named.startTime, Self().startTime);
  ConfigLockHolder left{1, 1};
  EXPECT_EQ(next.TakeLeftBehind(&left), HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION)) << "a holder has it";
  EXPECT_EQ(next.Take(50), HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION));
  holder.Clear();
  holder.Release();
  EXPECT_EQ(next.TakeLeftBehind(&left), S_FALSE);
  EXPECT_EQ(left.pid, 0);
  next.Release();

  // A holder killed while it held the lock: its name stays for readers and for the next manager,
  // which keeps it there until it has given the server's lock back.
  pid_t child = ChildHolding();
  ASSERT_GT(child, 0);
  ASSERT_EQ(vtx::ReadConfigLockHolder(&named), S_OK);
  ASSERT_EQ(named.pid, child);
  EXPECT_TRUE(vtx::ConfigLockHolderRuns(named));
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  ASSERT_EQ(vtx::ReadConfigLockHolder(&named), S_OK);
  EXPECT_EQ(named.pid, child);
  EXPECT_FALSE(vtx::ConfigLockHolderRuns(named));

  ASSERT_EQ(next.TakeLeftBehind(&left), S_OK);
  EXPECT_EQ(left.pid, child);
  EXPECT_EQ(left.startTime, named.startTime);
  ASSERT_EQ(vtx::ReadConfigLockHolder(&named), S_OK);
  EXPECT_EQ(named.pid, child) << "named until the lock went back";
  next.Release();  // the server did not answer: the next manager tries again
  ASSERT_EQ(next.TakeLeftBehind(&left), S_OK);
  EXPECT_EQ(left.pid, child);
  next.Clear();
  next.Release();
  ASSERT_EQ(vtx::ReadConfigLockHolder(&named), S_OK);
  EXPECT_EQ(named.pid, 0);
}
