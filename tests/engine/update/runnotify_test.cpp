#include "engine/update/runnotify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/currency/allcurrencies.h"
#include "engine/currency/datasource.h"
#include "engine/foundation/regvalue.h"
#include "engine/notify/notifychannels.h"
#include "engine/update/runarchive.h"
#include "engine/update/updatesettings.h"
#include "platform/resources.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/store.h"
#include "tests/support/syslog.h"

namespace {

using vtxtest::ReadFile;

using vtxtest::SyslogListener;

// The server's own message window, as the fan-out sees it.
class RecordingWindow : public IMessageWindow {
 public:
  HRESULT AddMessage(HWND, const char* text, UINT flags, HMODULE) override {
    messages.emplace_back(text ? text : "", flags);
    return S_OK;
  }
  std::vector<std::pair<std::string, UINT>> messages;
};

// The update engine as far as the notifications go.
class NotifyingEngine : public IUpdateEngine {
 public:
  explicit NotifyingEngine(CRunNotifier& notifier) : notifier_(notifier) {}
  HRESULT UpdateRun(CUpdateThread&) override { return E_NOTIMPL; }
  HRESULT CheckDefinitions(CUpdateThread&, const char*) override { return S_OK; }
  void Notify(CUpdateThread& t, HWND owner, const char* text, const char* caption, UINT type,
              HMODULE module) override {
    notifier_.Notify(t, owner, text, caption, type, module);
  }
  void ArchiveRun(CUpdateThread& t) override { notifier_.ArchiveRun(t); }

 private:
  CRunNotifier& notifier_;
};

bool Contains(const std::vector<std::string>& entries, const std::string& part) {
  for (const auto& e : entries)
    if (e.find(part) != std::string::npos) return true;
  return false;
}

class RunNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(vtxtest::SourcePath("resources/0409/vantrex.cat").c_str());
    ASSERT_NE(module_, nullptr);
    ASSERT_TRUE(settings_.Create(module_));
    CSettingsData& d = *settings_.GetData();
    d.MessagesOnScreen = 1;
    d.MessagesToLog = 1;
    d.MessagesToFile = 1;
    d.MessagesFile = (dir_ / "messages").c_str();
    d.MessagesViaEmail = 0;
    live_ = std::make_unique<CUpdateSettings>(settings_);
    thread_.SetSettingsInUse(live_.get());
    notifier_.m_pMessageWindow = &window_;
  }
  // E-mail on, to an SMTP server that cannot be reached: every mail fails.
  void MailThatFails() {
    CSettingsData& d = *settings_.GetData();
    d.MessagesViaEmail = 1;
    d.MessagesEmailProfile = "<SMTP>";
    d.MessagesEmailRecipients = "admin@example.org";
  }
  void TearDown() override { FreeLibrary(module_); }

  vtxtest::PrivateStore dir_;  // no messenger listens in its runtime folder
  HMODULE module_ = nullptr;
  CSettings settings_;
  std::unique_ptr<CUpdateSettings> live_;
  CRunNotifier notifier_;
  NotifyingEngine engine_{notifier_};
  CUpdateThread thread_{std::make_unique<CUpdateSettings>(), engine_};
  RecordingWindow window_;
};

TEST_F(RunNotify, EveryChannelWithoutTheMessengerFallsBackToTheOwnWindow) {
  SyslogListener log(dir_ / "log");
  ASSERT_TRUE(log.bound());
  notifier_.Notify(thread_, nullptr, "Rates are stale.", "Vantrex", 0x10030, module_);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0], std::make_pair(std::string("Rates are stale."), 0x10030u));
  EXPECT_TRUE(Contains(log.Drain(), "event 0x40000001 warning: Rates are stale."));
  EXPECT_NE(ReadFile(dir_ / "messages.log").find("Vantrex warning from "), std::string::npos);
  EXPECT_NE(std::string(thread_.GetRunMessages().c_str()).find("\r\nRates are stale.\r\n"), std::string::npos);

  // Switched off, a channel stays silent; collecting off keeps the run messages as they were.
  CSettingsData& d = *settings_.GetData();
  d.MessagesOnScreen = 0;
  d.MessagesToFile = 0;
  thread_.SetCollectingOff(true);
  std::string before = thread_.GetRunMessages().c_str();
  notifier_.Notify(thread_, nullptr, "Second.", "Vantrex", 0x10040, module_);
  EXPECT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(std::string(thread_.GetRunMessages().c_str()), before);
  EXPECT_EQ(ReadFile(dir_ / "messages.log").find("Second."), std::string::npos);
  EXPECT_TRUE(Contains(log.Drain(), "information: Second."));
}

// Without the messenger and without a window of its own, what was meant for the screen alone goes to
// the event log (a warning at least); when the event-log channel has it already, once only.
TEST_F(RunNotify, ScreenNoticesWithoutAScreenGoToTheEventLog) {
  SyslogListener log(dir_ / "log");
  ASSERT_TRUE(log.bound());
  notifier_.m_pMessageWindow = nullptr;
  CSettingsData& d = *settings_.GetData();
  d.MessagesToFile = 0;
  d.MessagesToLog = 0;
  struct Case {
    UINT type;
    const char* entry;
  } cases[] = {{0x10040, "warning: Rates were updated."}, {0x10030, "warning: Rates were updated."},
               {0x10010, "error: Rates were updated."}};
  for (const Case& c : cases) {
    notifier_.Notify(thread_, nullptr, "Rates were updated.", "Vantrex", c.type, module_);
    std::vector<std::string> entries = log.Drain();
    EXPECT_EQ(entries.size(), 1u) << c.type;
    EXPECT_TRUE(Contains(entries, c.entry)) << c.type;
  }
  notifier_.NotifyInfo(thread_, nullptr, "Information alone.", module_);
  EXPECT_TRUE(Contains(log.Drain(), "warning: Information alone."));

  d.MessagesToLog = 1;
  notifier_.Notify(thread_, nullptr, "Once.", "Vantrex", 0x10040, module_);
  std::vector<std::string> entries = log.Drain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Contains(entries, "information: Once."));

  // The report of a failed mail is in the event log already: the screen's fallback adds nothing.
  d.MessagesOnScreen = 0;
  d.MessagesToLog = 0;
  MailThatFails();
  notifier_.Notify(thread_, nullptr, "Mail me.", "Vantrex", 0x10040, module_);
  entries = log.Drain();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(Contains(entries, "error: A notification could not be sent by e-mail: "));
}

TEST_F(RunNotify, InformationGoesToTheWindowWithTheUserIcon) {
  notifier_.NotifyInfo(thread_, nullptr, "Update finished.", module_);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].second, static_cast<UINT>(MB_USERICON));
  EXPECT_NE(ReadFile(dir_ / "messages.log").find("Vantrex information from "), std::string::npos);
}

TEST_F(RunNotify, NoticeDuringAFetchNamesTheSource) {
  std::string filters = dir_ / "filters";
  ASSERT_EQ(system(("mkdir -p " + filters + " && cp " + vtxtest::SourcePath("resources/filters") + "/*.ini " + filters).c_str()), 0);
  RegStringValueA folder;
  folder = filters.c_str();
  ASSERT_EQ(folder.Save(HKEY_LOCAL_MACHINE, g_szAppKey, "Filters"), S_OK);
  CDataSourceList& sources = settings_.GetData()->Sources;
  sources.Empty();
  for (const char* filter : {"Default.ini", "eurfeed.ini"}) {
    auto* s = new CDataSource;
    s->SetFilter(filter);
    s->SetURL("https://www.ecb.europa.eu/stats/policy_and_exchange_rates/euro_reference_exchange_rates/html/"
              "index.en.html");
    ASSERT_TRUE(sources.Add(s));
  }
  thread_.SetSourceIndex(1);
  notifier_.Notify(thread_, nullptr, "No rates in the page.", "Vantrex", 0x10010, module_);
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].first,
            "Data source: European Central Bank (Euro foreign exchange reference rates)\r\nNo rates in the page.");
  // Outside a fetch the text stands alone.
  thread_.SetSourceIndex(-1);
  notifier_.Notify(thread_, nullptr, "Plain.", "Vantrex", 0x10010, module_);
  EXPECT_EQ(window_.messages[1].first, "Plain.");
  // An address with a password: no channel shows the password.
  sources[1]->SetURL("https://bob:secret@rates.example/daily.xml");
  thread_.SetSourceIndex(1);
  notifier_.Notify(thread_, nullptr, "Failed: https://bob:secret@rates.example/daily.xml", "Vantrex", 0x10010, module_);
  ASSERT_EQ(window_.messages.size(), 3u);
  EXPECT_EQ(window_.messages[2].first.find("secret"), std::string::npos) << window_.messages[2].first;
  EXPECT_NE(window_.messages[2].first.find("https://bob:***@rates.example/daily.xml"), std::string::npos);
  EXPECT_EQ(thread_.GetRunMessages().c_str() ? std::string(thread_.GetRunMessages().c_str()).find("secret")
                                             : std::string::npos,
            std::string::npos);
}

TEST_F(RunNotify, MissingStringStillReachesTheEventLog) {
  SyslogListener log(dir_ / "log");
  ASSERT_TRUE(log.bound());
  settings_.GetData()->MessagesToLog = 0;
  thread_.NotifyId(nullptr, 60001, 32, 0x10010, module_, 42, 0, 0);
  std::string expected = "Message 60001 (text missing from the resource library): %1 = 42 (0x2A), %2 = 0 (0x0), %3 = 0 (0x0)";
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].first, expected);
  EXPECT_TRUE(Contains(log.Drain(), "warning: The resource library has no text 60001;"));

  thread_.NotifyId(nullptr, 83, 81, 0x10010, module_, 0x80070005u, 0, 0);
  EXPECT_EQ(window_.messages.back().first, "The operation failed with error 0x80070005.");
  EXPECT_TRUE(log.Drain().empty());
}

TEST_F(RunNotify, MailFailureIsReportedNotReturned) {
  SyslogListener log(dir_ / "log");
  ASSERT_TRUE(log.bound());
  CSettingsData& d = *settings_.GetData();
  d.MessagesOnScreen = 0;
  d.MessagesToLog = 0;
  d.MessagesToFile = 0;
  MailThatFails();
  notifier_.Notify(thread_, nullptr, "Mail me.", "Vantrex", 0x10010, module_);
  EXPECT_TRUE(Contains(log.Drain(), "error: A notification could not be sent by e-mail: "));
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].second, static_cast<UINT>(MB_ICONHAND));
  EXPECT_EQ(window_.messages[0].first.rfind("A notification could not be sent by e-mail: ", 0), 0u);
}

TEST_F(RunNotify, MailByProfileWithoutRecipientsIsNoFailure) {
  SyslogListener log(dir_ / "log");
  ASSERT_TRUE(log.bound());
  CSettingsData& d = *settings_.GetData();
  d.MessagesOnScreen = 0;
  d.MessagesToFile = 0;
  d.MessagesViaEmail = 1;
  d.MessagesEmailProfile = "<Windows Messaging Default>";
  d.MessagesEmailRecipients = "";
  notifier_.Notify(thread_, nullptr, "Nobody to mail.", "Vantrex", 0x10010, module_);
  std::vector<std::string> entries = log.Drain();
  EXPECT_TRUE(Contains(entries, "error: Nobody to mail."));
  EXPECT_FALSE(Contains(entries, "could not be sent by e-mail"));
  EXPECT_TRUE(window_.messages.empty());
}

TEST_F(RunNotify, MainThreadNoticesGoOutOnACopyOfTheSettings) {
  EXPECT_EQ(thread_.ShowNotificationId(*live_, true, nullptr, 175, 32, 0x10040, module_), S_OK);
  EXPECT_EQ(&thread_.GetSettings(), &thread_.GetCopy());
  EXPECT_TRUE(thread_.GetServiceFlag());
  ASSERT_EQ(window_.messages.size(), 1u);
  EXPECT_EQ(window_.messages[0].first.rfind("This is a test notification", 0), 0u);

  EXPECT_EQ(thread_.NotifyError(*live_, false, nullptr, 83, 81, module_, 0x8004DEADu), S_OK);
  EXPECT_EQ(window_.messages.back().first, "The operation failed with error 0x8004DEAD.");
  EXPECT_EQ(window_.messages.back().second, 0x10010u);
}

TEST_F(RunNotify, ArchiveOfTheThreadsRun) {
  RunLogLists lists;
  GetRunLogLists(thread_, lists);
  ASSERT_TRUE(AddRunLogPage(lists, "http://a.org/r.csv", "A", "Rates A", "x\0y", 3, "t1", "[EUR]"));
  ASSERT_TRUE(AddRunLogPage(lists, "http://b.org/r", "B", "Rates B", "z", 1, "t2", "[EUR]"));
  notifier_.Notify(thread_, nullptr, "Collected.", "Vantrex", 0x10030, module_);
  std::string logs = dir_ / "logs";
  ASSERT_EQ(system(("mkdir -p " + logs).c_str()), 0);
  ASSERT_EQ(notifier_.ArchiveRun(thread_, logs.c_str()), S_OK);
  std::string out = dir_ / "list";
  ASSERT_EQ(system(("cd " + logs + " && ls */ > " + out).c_str()), 0);
  EXPECT_EQ(ReadFile(out),
            "0000_contents.csv\n0000_filtered.ini\n0000_info.txt\n0001_contents.txt\n0001_filtered.ini\n"
            "0001_info.txt\nmessages.txt\n");
  ASSERT_EQ(system(("cat " + logs + "/*/0000_contents.csv > " + out).c_str()), 0);
  EXPECT_EQ(ReadFile(out), std::string("x\0y", 3));
  ASSERT_EQ(system(("cat " + logs + "/*/messages.txt > " + out).c_str()), 0);
  EXPECT_NE(ReadFile(out).find("\r\nCollected.\r\n"), std::string::npos);
}

}  // namespace
