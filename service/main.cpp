// vtxservice's entry point.
#include <string>
#include <vector>

#include "platform/messages.h"
#include "service/vantrexservice.h"

// A hang-up while the program loads waits for it to say what a hang-up is, instead of ending it.
[[gnu::constructor(101)]] static void HoldEarlyHangUps() { vtx::messages::HoldHangUps(); }

int main(int argc, char** argv) {
  vtx::svc::VantrexService module;
  return module.WinMain(std::vector<std::string>(argv + 1, argv + argc));
}
