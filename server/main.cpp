// vtxserver's entry point.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/native/syscalls.h"
#include "server/app.h"
#include "server/engine.h"

// A hang-up while the program loads waits for it to say what a hang-up is, instead of ending it.
[[gnu::constructor(101)]] static void HoldEarlyHangUps() { vtx::messages::HoldHangUps(); }

int main(int argc, char** argv) {
  // A hang-up reads the configuration again once the server serves; before and after that it is
  // ignored, never the server's end.
  vtx::messages::KeepRunningOnHangUp();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vtx::server::ProgramSeams program;
  int status = vtx::server::RunServer(arguments, program.seams());
  // An update that the stop could not end in time is left behind: its thread is not waited for.
  if (program.scheduler.IsBusy()) {
    std::fflush(nullptr);
    vtx::sys::Exit(status);
  }
  return status;
}
