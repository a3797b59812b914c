// Each filter program on its provider's document as the server gets it: served by a real HTTP
// server, downloaded through the platform's internet calls with the update run's request flags,
// converted by the program started with the server's four arguments, read back, unscrambled and
// read by the INI reader.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "engine/foundation/resultcodes.h"
#include "engine/foundation/scramble.h"
#include "engine/update/fetchsource.h"
#include "platform/inet.h"
#include "platform/native/productpaths.h"
#include "platform/process.h"
#include "tests/filters/feedtest.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/servers.h"

namespace {

struct Feed {
  const char* program;
  const char* fixture;
};

const Feed kFeeds[] = {
    {"sovfeed", "rates.html"}, {"tolfeed", "rates.html"}, {"tolfeed", "two.html"}, {"sdrfeed", "rates.tsv"},
    {"cadfeed", "rates.html"}, {"quofeed", "rates.csv"},  {"usdfeed", "rates.html"},
    // The bank's time, 14:15 in Frankfurt, is 13:15 UTC in winter and 12:15 UTC in summer (the
    // page of odd spacing and line breaks).
    {"eurfeed", "normal.html"}, {"eurfeed", "spacing.html"},
    // The filters' number rule: zero and inf give no rate; an exponent is written as the filters
    // write a number; a negative rate is passed on as written, for the server to refuse the whole
    // file; "163,42", "24.615.1" and "n/a" are no numbers.
    {"eurfeed", "malformed.html"},
};

std::string Expected(const Feed& feed) {
  std::string name = feed.fixture;
  return feedtest::Fixture(feed.program, name.substr(0, name.find('.')) + ".expected");
}

TEST(FilterFeeds, DownloadedConvertedAndReadBack) {
  vtxtest::ScopedEnv codePage{vtx::env::kCodePage, "Windows-1252"};  // eurfeed writes the pages' names as ANSI text of it
  vtxtest::TempDir dir;
  std::string www = dir / "www";
  ASSERT_EQ(mkdir(www.c_str(), 0700), 0);
  for (const Feed& f : kFeeds)
    vtxtest::WriteFile(www + "/" + f.program + "-" + f.fixture, feedtest::Fixture(f.program, f.fixture));

  int port = vtxtest::FreePort();
  vtxtest::ServerProcess http;
  ASSERT_EQ(http.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                        "--directory", www},
                       port, dir / "http.log"),
            "");

  HINTERNET session = InternetOpenA("Vantrex test", 0, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  for (const Feed& f : kFeeds) {
    SCOPED_TRACE(std::string(f.program) + " " + f.fixture);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + f.program + "-" + f.fixture;
    HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0, kFetchLoadFlags, 0);
    ASSERT_NE(request, nullptr);
    std::string download;
    char chunk[4096];
    DWORD got = 0;
    while (InternetReadFile(request, chunk, sizeof chunk, &got) && got) download.append(chunk, got);
    InternetCloseHandle(request);
    ASSERT_EQ(download, feedtest::Fixture(f.program, f.fixture));
    std::string temp = dir / (std::string(f.program) + ".tmp");
    vtxtest::WriteFile(temp, download);

    vtx::ProgramStart start;
    start.program = vtxtest::Program(f.program);
    start.arguments = {temp, url, f.program, "0"};
    DWORD code = 0xFFFFFFFF;
    ASSERT_EQ(vtx::RunProgram(start, INFINITE, &code), S_OK);
    ASSERT_EQ(code, 0u);

    std::string rates = vtxtest::ReadFile(temp);
    ScrambleBuffer(rates.data(), static_cast<uint32_t>(rates.size()));
    EXPECT_EQ(rates, Expected(f));
    EXPECT_EQ(feedtest::IniValue(rates, "Application"), kFilterApplication);
  }
  InternetCloseHandle(session);
}

// Run by hand without their arguments, the programs say what they want in one line and end with
// each program's own exit code for no arguments and for the file alone.
TEST(FilterFeeds, WrongArgumentsGetAOneLineUsage) {
  const struct {
    const char* program;
    DWORD none;
    DWORD fileAlone;
  } cases[] = {
      {"sovfeed", 0x80042000, 0x80042001}, {"sdrfeed", 0x80042000, 0x80042002}, {"cadfeed", 0x80042001, 0x80042001},
      {"quofeed", 0x80042000, 0x80042001}, {"usdfeed", 0x80042000, 0x80042002}, {"eurfeed", 0x80042000, 0x80042001},
      {"tolfeed", 0x80042000, 0x80042001},
  };
  vtxtest::TempDir dir;
  std::string page = dir / "page.html";
  vtxtest::WriteFile(page, "<html></html>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::string path = vtxtest::Program(c.program);
    for (const std::string& args : {std::string(), " " + page}) {
      std::string err = dir / "err";
      int status = system((path + args + " 2>" + err).c_str());
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(vtx::CodeFromExitStatus(WEXITSTATUS(status)), args.empty() ? c.none : c.fileAlone) << args;
      EXPECT_EQ(vtxtest::ReadFile(err), std::string("usage: ") + c.program +
                                            " <downloaded file> <address> [<filter definition> <page index>]\n");
    }
  }
}

// Documents a program cannot convert: its failure code, and the file as it was.
TEST(FilterFeeds, InputsThatFailLeaveTheFile) {
  std::string sovNoEuro = feedtest::Fixture("sovfeed", "rates.html");
  size_t euroRow = sovNoEuro.find("<tr><td>EUR");
  sovNoEuro.erase(euroRow, sovNoEuro.find("</tr>", euroRow) + 5 - euroRow);
  const struct {
    const char* program;
    std::string input;
    DWORD code;
  } cases[] = {
      {"cadfeed", "<html><body><p>Service unavailable</p></body></html>", 0x8004C001},
      {"cadfeed", "<pre>Date   2005-03-01\nU.S. Dollar 1.24\n", 0x8004C003},
      {"eurfeed", "", 0x8004C001},
      {"quofeed", "\t<!DOCTYPE html><html><body>Login</body></html>", 0x8004C000},
      {"quofeed", "\"Base Currency\",USD\nJPY,Yen,105\n", 0x8004C003},
      {"sdrfeed", "\r\n <html><body>Service unavailable</body></html>", 0x8004C000},
      {"sdrfeed", "", 0x8004C001},
      {"sovfeed", "", 0x8004C001},
      {"sovfeed", sovNoEuro, 0x8004C003},
      // A dated page without rows gives no file of "[General]" lines alone.
      {"tolfeed", "<html><body><p>01.03.2005</p><table>\r\n</table></body></html>\r\n", 0x8004C003},
      {"tolfeed", "", 0x8004C001},
      {"usdfeed", "<html><body>March 4, 2005: no rates today</body></html>", 0x8004C003},
      {"usdfeed", "<html></html>", 0x8004C001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.input.substr(0, 60));
    feedtest::Run run = feedtest::RunFilter(c.program, c.input);
    EXPECT_EQ(run.code, c.code) << std::hex << run.code;
    EXPECT_EQ(run.file, c.input);
  }
}

}  // namespace

namespace {

// The programs beside no map.ini: every one but tolfeed refuses to run, and leaves the file.
TEST(FilterFeeds, WithoutMapIni) {
  struct Case {
    Feed feed;
    DWORD code;
  } cases[] = {
      {{"sovfeed", "rates.html"}, 0x8004600A}, {{"sdrfeed", "rates.tsv"}, 0x8004600A},
      {{"cadfeed", "rates.html"}, 0x80046002}, {{"quofeed", "rates.csv"}, 0x8004600A},
      {{"usdfeed", "rates.html"}, 0x8004600A}, {{"tolfeed", "rates.html"}, 0},
  };
  vtxtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feed.program);
    std::string exe = dir / c.feed.program;
    std::string copy = "cp '" + vtxtest::Program(c.feed.program) + "' '" + exe + "'";
    ASSERT_EQ(std::system(copy.c_str()), 0);
    std::string input = feedtest::Fixture(c.feed.program, c.feed.fixture);
    std::string temp = dir / "download.tmp";
    vtxtest::WriteFile(temp, input);
    vtx::ProgramStart start;
    start.program = exe;
    start.arguments = {temp, "http://example.com/", c.feed.program, "-1"};
    DWORD code = 0xFFFFFFFF;
    ASSERT_EQ(vtx::RunProgram(start, INFINITE, &code), S_OK);
    EXPECT_EQ(vtx::FilterCodeFromExitCode(code), c.code);
    if (c.code) {
      EXPECT_EQ(vtxtest::ReadFile(temp), input);
    }
  }
}

}  // namespace
