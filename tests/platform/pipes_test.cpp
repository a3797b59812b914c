// The pipes' sockets: made with their owner and mode without acting on a name that another account
// may replace in the pipe's folder, and the groups of the process at the other end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/native/productpaths.h"
#include "platform/native/syscalls.h"
#include "platform/pipes.h"
#include "platform/sync.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

namespace {

const char kPipe[] = "\\\\.\\pipe\\swapped";

class PipeSockets : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0); }
  vtxtest::TempDir dir_;
  vtxtest::ScopedEnv runtime_{vtx::env::kRuntimeDir, dir_.path()};
};

// What another account that may write the pipe's folder does while the socket is being made: the
// name below the folder that leads to the socket just bound is moved away and a link takes its
// place, to a file of root's (the socket's own name) or to a folder of the account's whose entry of
// that name is such a link. Done inside bind, it is the account winning every race there is.
std::string g_folder, g_victim;
int SwappingBind(int fd, const sockaddr* address, socklen_t size) {
  int r = vtx::sys::Defaults().bind(fd, address, size);
  if (r != 0) return r;
  std::string bound = reinterpret_cast<const sockaddr_un*>(address)->sun_path;
  std::string rest = bound.substr(g_folder.size() + 1);
  std::string first = rest.substr(0, rest.find('/')), at = g_folder + "/" + first;
  if (rename(at.c_str(), (g_folder + "/moved-away").c_str()) != 0) return r;
  if (first == rest) {
    symlink(g_victim.c_str(), at.c_str());
  } else {
    std::string decoy = g_folder + "/decoy";
    mkdir(decoy.c_str(), 0755);
    symlink(g_victim.c_str(), (decoy + rest.substr(first.size())).c_str());
    symlink(decoy.c_str(), at.c_str());
  }
  return r;
}

TEST_F(PipeSockets, TheSocketsModeIsNeverSetThroughANameThatAnotherAccountReplaces) {
  std::string victims = dir_ / "root-only";
  ASSERT_EQ(mkdir(victims.c_str(), 0700), 0);
  g_folder = dir_.path();
  g_victim = victims + "/shadow";
  ASSERT_TRUE(vtxtest::WriteFile(g_victim, "secret"));
  ASSERT_EQ(chmod(g_victim.c_str(), 0600), 0);
  struct stat before;
  ASSERT_EQ(stat(g_victim.c_str(), &before), 0);

  vtx::pipes::Listener listener;
  DWORD made;
  {
    vtx::sys::ScopedReplace swapping(&vtx::sys::Table::bind, SwappingBind);
    made = listener.Create(kPipe);
  }

  struct stat after;
  ASSERT_EQ(stat(g_victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u) << std::oct << (after.st_mode & 07777);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  // The socket that was bound is the one in place, with its own mode.
  ASSERT_EQ(made, 0u);
  struct stat st;
  ASSERT_EQ(lstat(vtx::pipes::SocketPath(kPipe).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  int fd = -1;
  EXPECT_EQ(vtx::pipes::Connect(kPipe, vtx::sync::DeadlineAfter(2000), &fd), 0u);
  if (fd >= 0) close(fd);
}

// A client under another account, with groups of its own: numeric ids that no account has.
TEST_F(PipeSockets, APeersGroupsAreItsOwnAndItsSupplementaryOnes) {
  if (std::system("command -v socat >/dev/null 2>&1") != 0) GTEST_FAIL() << "socat is not installed";
  vtx::pipes::Listener listener;
  ASSERT_EQ(listener.Create(kPipe), 0u);
  std::string socket = vtx::pipes::SocketPath(kPipe);
  ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
  pid_t client = fork();
  if (client == 0) {
    std::string connect = "UNIX-CONNECT:" + socket;
    execlp("setpriv", "setpriv", "--reuid=64701", "--regid=64702", "--groups=64703,64704", "socat", "-T5", "-",
           connect.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = listener.Accept();
    if (fd < 0) usleep(10000);
  }
  ASSERT_GE(fd, 0) << "the client did not connect";
  uid_t uid = 0;
  gid_t gid = 0;
  EXPECT_TRUE(vtx::pipes::PeerCredentials(fd, &uid, &gid));
  EXPECT_EQ(uid, 64701u);
  EXPECT_EQ(gid, 64702u);
  EXPECT_TRUE(vtx::pipes::PeerInGroup(fd, 64702));
  EXPECT_TRUE(vtx::pipes::PeerInGroup(fd, 64703));
  EXPECT_TRUE(vtx::pipes::PeerInGroup(fd, 64704));
  EXPECT_FALSE(vtx::pipes::PeerInGroup(fd, 64705));
  EXPECT_FALSE(vtx::pipes::PeerInGroup(fd, 0));
  close(fd);
  kill(client, SIGTERM);
  int status;
  waitpid(client, &status, 0);
}

}  // namespace
