// The pipes' sockets: the groups of the process at the other end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/native/productpaths.h"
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
