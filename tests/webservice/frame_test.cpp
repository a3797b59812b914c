// The frame: loading the settings, client validation with real programs, and the utilities.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fstream>
#include <sstream>

#include "engine/foundation/resultcodes.h"
#include "engine/notify/notifychannels.h"
#include "platform/sync.h"
#include "tests/support/files.h"
#include "tests/support/syslog.h"
#include "tests/support/wait.h"
#include "tests/webservice/web_fixture.h"

using namespace vtxtest;
using Hulvane::Web::Services::Vantrex;

namespace {

// Each test gets a Validators folder inside the web folder with three scripts, and "Path" set to
// the web folder, so a ClientValidation line names a program relative to that folder.
class Frame : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    validators = WebDir() / "Validators";
    mkdir(validators.c_str(), 0755);
    argsFile = WebDir() / "args.txt";
    // Removed so that a call which starts no validator shows up as an empty Args(), not as the
    // arguments of an earlier test.
    std::remove(argsFile.c_str());
    SetString("Path", WebDir().path().c_str());
    // accept.sh writes each argument it got on its own line, so Args() shows exactly how the frame
    // split and passed them; killed.sh ends itself with SIGKILL, and slow.sh outlasts a shortened
    // timeout.
    Script("accept.sh", "printf '%s\\n' \"$@\" > '" + argsFile + "'\nexit 0");
    Script("slow.sh", "sleep 20");
    Script("killed.sh", "kill -9 $$");
  }
  void TearDown() override {
    // These globals outlive the test within the process, so each test starts from the same timeout
    // and with no messenger hook.
    g_dwValidatorTimeoutMs = 30000;
    g_pfnPipeExecute = nullptr;
  }

  void Script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(vtxtest::WriteScript(validators + "/" + name, body + "\n"));
  }
  std::string Args() { return vtxtest::ReadFile(argsFile); }
  // The outcome of one conversion: "ok", or the exception's type and HRESULT.
  std::string Call(const char* key) {
    try {
      Vantrex().ConvertToNum(M(key), M("EUR"), M("USD"), 1, false, M(nullptr), M(nullptr));
      return "ok";
    } catch (const WebException& e) {
      char hr[16];
      std::snprintf(hr, sizeof hr, "%08X", e.GetHResult());
      return std::string(e.TypeName()) + " " + hr + (e.IsClientFault() ? " client" : " server");
    }
  }
  std::string validators, argsFile;
};

}  // namespace

TEST_F(Frame, ValidatorDecidesWithItsExitStatus) {
  SetString("ClientValidation", "accept.sh --mode \"two words\"");
  EXPECT_EQ(Call("secret key"), "ok");
  EXPECT_EQ(Args(), "--mode\ntwo words\nsecret key\n");
  EXPECT_EQ(Call("a/b:c\"d\\e"), "ok");
  EXPECT_EQ(Args(), "--mode\ntwo words\na_b_c_d_e\n");
  EXPECT_EQ(Call(std::string(300, 'k').c_str()), "ok");
  EXPECT_EQ(Args(), "--mode\ntwo words\n" + std::string(254, 'k') + "\n");
  EXPECT_EQ(Call(nullptr), "ok");
  EXPECT_EQ(Args(), "--mode\ntwo words\n");

  // Its exit status as it is, whatever a filter's status would stand for.
  for (const char* status : {"3", "42", "97", "255"}) {
    Script("refuse.sh", std::string("exit ") + status);
    SetString("ClientValidation", "refuse.sh");
    char hr[16];
    // The expected HRESULT is the script's exit status itself, e.g. "97" gives "00000061".
    std::snprintf(hr, sizeof hr, "%08X", std::atoi(status));
    EXPECT_EQ(Call("k"), std::string("System.UnauthorizedAccessException ") + hr + " client");
    try {
      Vantrex().RateNum(M("k"), M("EUR"), M("USD"), false, M(nullptr), M(nullptr));
      ADD_FAILURE();
    } catch (const WebException& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("The client was refused: the client validation program ended with status ") + status + ".");
    }
  }
  SetString("ClientValidation", "killed.sh");
  EXPECT_EQ(Call("k"), "System.UnauthorizedAccessException 8007042B client");
  SetString("ClientValidation", "missing.sh");
  EXPECT_EQ(Call("k"), "System.UnauthorizedAccessException 80070002 client");
  // 300 ms, against slow.sh's 20 s sleep, makes the call run into the timeout.
  g_dwValidatorTimeoutMs = 300;
  SetString("ClientValidation", "slow.sh");
  EXPECT_EQ(Call("k"), "System.UnauthorizedAccessException 800705B4 client");
}

// A parent path, a subfolder, an absolute path, a drive prefix and a quoted backslash path are all
// refused with the same HRESULT, and the empty Args() shows nothing was run.
TEST_F(Frame, ValidatorOutsideItsFolderIsRefusedUnstarted) {
  for (const char* line : {"../Validators/accept.sh", "Validators/accept.sh", "/bin/true", "c:accept.sh",
                           "\"sub\\accept.sh\" x"}) {
    SetString("ClientValidation", line);
    EXPECT_EQ(Call("k"), "System.UnauthorizedAccessException 80070057 client") << line;
  }
  EXPECT_EQ(Args(), "");
  try {
    // The last setting left is the quoted backslash line, so the message must name both that
    // program and the folder it is not in.
    Vantrex().RateNum(M("k"), M("EUR"), M("USD"), false, M(nullptr), M(nullptr));
    FAIL();
  } catch (const WebException& e) {
    EXPECT_NE(std::string(e.what()).find("sub\\accept.sh"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Validators"), std::string::npos) << e.what();
  }
}

// Settings that can no longer be read leave the calls on the snapshot read before.
TEST_F(Frame, UnreadableSettingsLeaveTheCallsOnTheSnapshotBefore) {
  // Deleting the application key makes the next reading fail; "ok" with an empty Args() shows the
  // earlier snapshot, which has no validator, still serves the calls.
  ASSERT_TRUE(vtx::currency::DeleteKey(g_szAppKey));
  EXPECT_FALSE(CSettingsSnapshot::TakeIn());
  EXPECT_EQ(Call("k"), "ok");
  EXPECT_EQ(Args(), "");
}

TEST_F(Frame, TextsComeFromTheCatalogueWithFallbacks) {
  EXPECT_EQ(Call("k"), "ok");
  std::string cat = WebDir() / "test.cat";
  // The catalogue holds only ids 439 and 512, so any other text comes from the built-in fallback.
  std::ofstream(cat) << "[strings]\n439 Program %1 is not in %2.\n512 No such currency here.\n";
  SetString("Resources0409", cat.c_str());
  SetString("Resources0000", cat.c_str());
  try {
    Vantrex().ConvertToNum(M("k"), M("EUR"), M("XXX"), 1, false, M(nullptr), M(nullptr));
    FAIL();
  } catch (const WebException& e) {
    EXPECT_STREQ(e.what(), "No such currency here.");
  }
  try {
    Vantrex().ConvertToNum(M("k"), M("EUR"), M("CHF"), 1, false, M(nullptr), M(nullptr));
    FAIL();
  } catch (const WebException& e) {
    EXPECT_STREQ(e.what(), "Currency rate not set.");
  }
  SetString("ClientValidation", "bin/x");
  try {
    Vantrex().ConvertToNum(M("k"), M("EUR"), M("USD"), 1, false, M(nullptr), M(nullptr));
    FAIL();
  } catch (const WebException& e) {
    // The catalogue's %1 and %2 are filled with the program as written and the folder name.
    EXPECT_STREQ(e.what(), "Program bin/x is not in Validators.");
  }
  try {
    // An id known neither to the catalogue nor to the fallbacks gives a generic text with an
    // ApplicationException type.
    ThrowAppException(99999);
  } catch (const WebException& e) {
    EXPECT_STREQ(e.what(), "Undefined Exception");
    EXPECT_STREQ(e.TypeName(), "System.ApplicationException");
  }
}

TEST_F(Frame, LocaleIdsFromNumbersAndNames) {
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  // Made, as a snapshot's reading makes it: the calls only read the list.
  ASSERT_NE(s.GetLocaleList(), nullptr);
  struct {
    const char* text;
    LCID lcid;
  } cases[] = {{nullptr, 0x800}, {"1031", 1031}, {"0x407", 0x407}, {"010", 8}, {"99999999999", 0xFFFFFFFF},
               {"DEU", 1031}, {"de", 1031}, {"deu", 1031}, {"Nowhere", 1033}};
  // A null text gives 0x800; numbers may be decimal, 0x hex or octal with a leading 0 ("010" gives
  // 8) and overflow to 0xFFFFFFFF; names match in any case, and an unknown name gives 1033.
  for (const auto& c : cases) EXPECT_EQ(GetLocaleID(M(c.text), &s), c.lcid) << (c.text ? c.text : "null");
  // With no settings to look names up in, even a known name gives 0x800.
  EXPECT_EQ(GetLocaleID(M("DEU"), nullptr), 0x800u);
}

TEST_F(Frame, CommandLinesSplitIntoProgramAndArguments) {
  struct {
    const char* line;
    const char* program;
    const char* arguments;
  } cases[] = {{"  check.sh -a b ", "check.sh", "-a b "}, {"\"my check.sh\"  x", "my check.sh", "x"},
               {"\"open", "open", ""}, {"   ", "", ""}, {"\"\" x", "", "x"}};
  for (const auto& c : cases) {
    CStringA program, arguments;
    SplitCommandLine(c.line, program, arguments);
    EXPECT_EQ(std::string(program.c_str()), c.program) << c.line;
    EXPECT_EQ(std::string(arguments.c_str()), c.arguments) << c.line;
  }
}

namespace {
std::string g_pipeParams, g_pipeAccount;
HRESULT g_pipeAnswer = 0;
// Records what the frame handed to the messenger: the folder is reduced to "V" when it is the
// Validators folder, and the account and wait flag are joined into one string for comparison.
HRESULT FakePipeExecute(const char* program, const char* parameters, const char* folder, const char* user,
                        const char* domain, const char* password, DWORD wait) {
  g_pipeParams = std::string(program) + "|" + parameters + "|" + (std::strstr(folder, "/Validators") ? "V" : folder);
  g_pipeAccount = std::string(domain) + "|" + user + "|" + password + "|" + std::to_string(wait);
  return g_pipeAnswer;
}
}  // namespace

TEST_F(Frame, MessengerRunsTheValidatorWithTheAccountAndAQuotedKey) {
  SetString("ClientValidation", "accept.sh -v");
  CSettings s;
  ASSERT_TRUE(s.Create(nullptr));
  // "CORP\\checker" must reach the messenger split into domain "CORP" and user "checker".
  s.GetData()->ClientValidationUserName = "CORP\\checker";
  s.GetData()->ClientValidationPassword = "pw";
  ASSERT_EQ(0u, s.Save());
  TakeIn();
  g_pfnPipeExecute = FakePipeExecute;
  // The messenger's answer becomes the refusal's HRESULT unchanged, just as an exit status does.
  g_pipeAnswer = 5;
  EXPECT_EQ(Call("two words"), "System.UnauthorizedAccessException 00000005 client");
  EXPECT_EQ(g_pipeParams, "accept.sh|-v \"two words\"|V");
  EXPECT_EQ(g_pipeAccount, "CORP|checker|pw|1");
  g_pipeAnswer = 0;
  EXPECT_EQ(Call("k"), "ok");
  // Without the messenger a configured account is not bypassed: the client is refused.
  g_pipeAnswer = E_SERVER_UNAVAILABLE;
  EXPECT_EQ(Call("direct"), "System.UnauthorizedAccessException 8007053D client");
  // With no account configured the program runs directly.
  s.GetData()->ClientValidationUserName = nullptr;
  ASSERT_EQ(0u, s.Save());
  TakeIn();
  EXPECT_EQ(Call("direct"), "ok");
  EXPECT_EQ(Args(), "-v\ndirect\n");
  g_pfnPipeExecute = nullptr;
}

// A reading that cannot have the settings lock gives up after the limit. The calls answer from the
// snapshot before all the while, the event log hears of it once, and the reading is tried again by
// itself: the change is taken in soon after the lock is let go, with no further change and no signal.
TEST_F(Frame, SettingsLockIsWaitedForWithALimit) {
  vtxtest::SyslogListener log(WebDir().syslog());
  ASSERT_TRUE(log.bound());
  std::atomic<bool> taken{false}, release{false};
  // The holder takes the same named mutex the settings reading waits on, and keeps it until the
  // test sets release.
  std::thread holder([&] {
    HANDLE held = CreateMutexA(nullptr, FALSE, g_szSettingsMutex);
    ASSERT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
    taken = true;
    while (!release) Sleep(10);
    ReleaseMutex(held);
    CloseHandle(held);
  });
  EXPECT_TRUE(vtxtest::Eventually([&] { return taken.load(); }));
  const char16_t before = CSettingsSnapshot::Published()->GetSeparator();
  ASSERT_NE(before, u'|');
  // A change to read and a reload (what SIGHUP asks for) while the lock is held.
  HKEY key;
  ASSERT_EQ(0, RegCreateKeyExA(HKEY_LOCAL_MACHINE, g_szAppKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // The length 2 counts the terminating NUL of "|".
  ASSERT_EQ(0, RegSetValueExA(key, "Separator", 0, REG_SZ, reinterpret_cast<const BYTE*>("|"), 2));
  RegCloseKey(key);
  // A 300 ms limit makes each reading fail quickly while the holder keeps the lock.
  g_dwSettingsLockTimeoutMs = 300;
  CSettingsSnapshot::Discard();
  EXPECT_FALSE(CSettingsSnapshot::TakeIn());
  // Long enough for the reading to fail again.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
       std::chrono::steady_clock::now() < until; Sleep(50))
    ASSERT_EQ(Call("k"), "ok");
  EXPECT_EQ(CSettingsSnapshot::Published()->GetSeparator(), before);
  release = true;
  holder.join();
  // No further change or signal follows the release, so '|' can only appear through the automatic
  // retry.
  EXPECT_TRUE(vtxtest::Eventually([] { return CSettingsSnapshot::Published()->GetSeparator() == u'|'; }));
  EXPECT_EQ(Call("k"), "ok");
  // Restored here because TearDown does not reset this limit.
  g_dwSettingsLockTimeoutMs = 30000;
  size_t failures = 0, recoveries = 0;
  for (const std::string& entry : log.Drain()) {
    failures += entry.find("warning: The Vantrex settings could not be loaded (0x800705B4).") != std::string::npos;
    recoveries += entry.find("information: The Vantrex settings were read again") != std::string::npos;
  }
  // Exactly one warning despite repeated failed readings, and one note of the recovery.
  EXPECT_EQ(failures, 1u);
  EXPECT_EQ(recoveries, 1u);
}
