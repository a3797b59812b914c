#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/inet.h"
#include "platform/sync.h"
#include "tests/support/files.h"
#include "tests/support/paths.h"
#include "tests/support/servers.h"

namespace {

std::string Canonical(const char* url, DWORD flags) {
  char out[512];
  DWORD size = sizeof out;
  if (!InternetCanonicalizeUrlA(url, out, &size, flags)) return "error " + std::to_string(GetLastError());
  EXPECT_EQ(size, std::strlen(out));
  return out;
}

TEST(Inet, CanonicalizeFlags) {
  const struct { const char* in; DWORD flags; const char* out; } cases[] = {
      {"HTTP://Host/a/./b/../c", 0, "http://Host/a/c"},
      {"http://h/a/../../x", 0, "http://h/x"},
      {"http://h/dir/..", 0, "http://h/"},
      {"http://h/a b\"<>", 0, "http://h/a%20b%22%3C%3E"},
      {"http://h/p q?x=a b#f g", ICU_BROWSER_MODE, "http://h/p%20q?x=a b#f g"},
      {"http://h/p q?x=a b", 0, "http://h/p%20q?x=a%20b"},
      {"http://h/a<b c", ICU_ENCODE_SPACES_ONLY, "http://h/a<b%20c"},
      {"http://h/100%", 0, "http://h/100%"},
      {"http://h/100%", ICU_ENCODE_PERCENT, "http://h/100%25"},
      {"http://h/a/./b", ICU_NO_META, "http://h/a/./b"},
      {"file:///t/a%20b%2Fc%00d", ICU_NO_ENCODE | ICU_DECODE, "file:///t/a b/c%00d"},
      {"file:C:\\dir\\x.txt", ICU_BROWSER_MODE, "file:C:\\dir\\x.txt"},
      {"  http://h/  ", 0, "http://h/"},
      {"", 0, ""},
      {"no scheme", 0, "error 12005"},
  };
  for (const auto& k : cases) EXPECT_EQ(Canonical(k.in, k.flags), k.out) << k.in;

  char tiny[4];
  DWORD size = sizeof tiny;
  EXPECT_FALSE(InternetCanonicalizeUrlA("http://h/", tiny, &size, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, 10u) << "the size needed, NUL included";
}

TEST(Inet, CrackCopiesOrPointsAtComponents) {
  const char* url = "https://us%65r:pw@Rates.Example:8443/a%20b/c.csv?d=1";
  char scheme[16], host[64], user[16], password[16], path[64], extra[16];
  URL_COMPONENTSA c{};
  c.dwStructSize = sizeof c;
  c.lpszScheme = scheme;
  c.dwSchemeLength = sizeof scheme;
  c.lpszHostName = host;
  c.dwHostNameLength = sizeof host;
  c.lpszUserName = user;
  c.dwUserNameLength = sizeof user;
  c.lpszPassword = password;
  c.dwPasswordLength = sizeof password;
  c.lpszUrlPath = path;
  c.dwUrlPathLength = sizeof path;
  c.lpszExtraInfo = extra;
  c.dwExtraInfoLength = sizeof extra;
  ASSERT_TRUE(InternetCrackUrlA(url, 0, ICU_DECODE, &c));
  EXPECT_STREQ(scheme, "https");
  EXPECT_EQ(c.nScheme, INTERNET_SCHEME_HTTPS);
  EXPECT_STREQ(host, "Rates.Example");
  EXPECT_EQ(c.dwHostNameLength, 13u);
  EXPECT_EQ(c.nPort, 8443);
  EXPECT_STREQ(user, "user");
  EXPECT_STREQ(password, "pw");
  EXPECT_STREQ(path, "/a b/c.csv");
  EXPECT_STREQ(extra, "?d=1");

  URL_COMPONENTSA p{};
  p.dwStructSize = sizeof p;
  p.dwHostNameLength = 1;
  p.dwUrlPathLength = 1;
  ASSERT_TRUE(InternetCrackUrlA("ftp://[::1]/rates.csv", 0, 0, &p));
  EXPECT_EQ(std::string(p.lpszHostName, p.dwHostNameLength), "[::1]");
  EXPECT_EQ(std::string(p.lpszUrlPath, p.dwUrlPathLength), "/rates.csv");
  EXPECT_EQ(p.nPort, 21);

  URL_COMPONENTSA small{};
  small.dwStructSize = sizeof small;
  char two[2];
  small.lpszHostName = two;
  small.dwHostNameLength = sizeof two;
  EXPECT_FALSE(InternetCrackUrlA("http://host/", 0, 0, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small.dwHostNameLength, 5u);

  URL_COMPONENTSA bad{};
  bad.dwStructSize = sizeof bad;
  EXPECT_FALSE(InternetCrackUrlA("http://host:99999/", 0, 0, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
  EXPECT_FALSE(InternetCrackUrlA("www.example.com", 0, 0, &bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
}

TEST(Inet, ArbitraryAddressesNeverBreakTheParsers) {
  const char pieces[][8] = {"http:", "//", "/", "@", ":", "[", "]", "%", "%4", "%41", "?", "#", "..", ".", " ",
                            "\\", "\x01", "\xFF", "a", "9", "file:", "99999"};
  uint32_t seed = 12345;
  for (int i = 0; i < 5000; ++i) {
    std::string url;
    int n = static_cast<int>((seed = seed * 1103515245 + 12345) >> 16) % 12;
    for (int k = 0; k < n; ++k) url += pieces[((seed = seed * 1103515245 + 12345) >> 16) % std::size(pieces)];
    char out[64];
    DWORD size = sizeof out;
    InternetCanonicalizeUrlA(url.c_str(), out, &size, i % 2 ? ICU_BROWSER_MODE : ICU_DECODE | ICU_NO_ENCODE);
    char host[8];
    URL_COMPONENTSA c{};
    c.dwStructSize = sizeof c;
    c.lpszHostName = host;
    c.dwHostNameLength = sizeof host;
    c.dwUrlPathLength = 1;
    c.dwExtraInfoLength = 1;
    if (InternetCrackUrlA(url.c_str(), 0, ICU_DECODE, &c)) {
      EXPECT_LT(c.dwHostNameLength, sizeof host) << url;
      if (c.lpszUrlPath) {
        EXPECT_LE(c.lpszUrlPath + c.dwUrlPathLength, url.c_str() + url.size()) << url;
      }
    }
  }
}

TEST(Inet, PasswordsOfAddressesAreMasked) {
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"http://bob:secret@host/", "http://bob:***@host/"},
      {"Failed: ftp://bob:p%40ss:w@host:21/x.csv and https://a:b@c?d=e@f", "Failed: ftp://bob:***@host:21/x.csv and https://a:***@c?d=e@f"},
      {"http://bob@host/ http://host/a@b http://host:8080/ mailto:bob@host", nullptr},
      {"URL: http://:pw@host\r\nTime: x", "URL: http://:***@host\r\nTime: x"},
      {"http://bob:secret@", "http://bob:***@"},
      {"://@ :// a://b:c", nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(vtx::inet::MaskPasswords(c.text), c.shown ? c.shown : c.text) << c.text;
}

TEST(Inet, HandlesAreCheckedAndTheDialogNeedsAHandler) {
  DWORD n = 0;
  char b[4];
  int bogus = 0;
  EXPECT_FALSE(InternetReadFile(&bogus, b, sizeof b, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(InternetReadFile(session, b, sizeof b, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_PROXY, "", nullptr, 0), nullptr);
  EXPECT_EQ(InternetErrorDlg(nullptr, session, 0, 7, nullptr), static_cast<DWORD>(ERROR_CANCELLED));
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetCloseHandle(session));
  EXPECT_STREQ(vtx::inet::ErrorText(12028), "The requested item could not be located.");
  EXPECT_EQ(vtx::inet::ErrorText(5), nullptr);
}

class InetServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port = vtxtest::FreePort();
    ASSERT_EQ(server.Start({"/usr/bin/python3", vtxtest::SourcePath("tests/engine/update/testhttpd.py"),
                            std::to_string(port)},
                           port, dir / "httpd.log"),
              "");
    session = InternetOpenA("inet test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
  }
  void TearDown() override {
    if (session) InternetCloseHandle(session);
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  static std::string ReadBody(HINTERNET request) {
    std::string body;
    char chunk[256];
    DWORD n = 0;
    while (InternetReadFile(request, chunk, sizeof chunk, &n) && n) body.append(chunk, n);
    return body;
  }

  vtxtest::TempDir dir;
  vtxtest::ServerProcess server;
  int port = 0;
  HINTERNET session = nullptr;
};

TEST_F(InetServer, HeadersAreAddedReplacedAndRemoved) {
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                          INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(connection, nullptr);
  HINTERNET request = HttpOpenRequestA(connection, "GET", "headers", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_NE(request, nullptr);
  ASSERT_TRUE(HttpAddRequestHeadersA(request, "X-One: 1\r\nX-Two: 2\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD));
  ASSERT_TRUE(HttpAddRequestHeadersA(request, "X-One: 3\r\n", static_cast<DWORD>(-1),
                                     HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE));
  ASSERT_TRUE(HttpAddRequestHeadersA(request, "X-Two:\r\n", static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_REPLACE));
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 200u);
  std::string body = ReadBody(request);
  EXPECT_NE(body.find("X-One: 3"), std::string::npos) << body;
  EXPECT_EQ(body.find("X-One: 1"), std::string::npos) << body;
  EXPECT_EQ(body.find("X-Two"), std::string::npos) << body;
  char text[64];
  size = sizeof text;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_TEXT, text, &size, nullptr));
  EXPECT_STREQ(text, "OK");
  size = sizeof text;
  ASSERT_TRUE(InternetQueryOptionA(request, INTERNET_OPTION_URL, text, &size));
  EXPECT_EQ(std::string(text), Url("/headers"));
  // Closing the session closes what it holds.
  InternetCloseHandle(session);
  session = nullptr;
  DWORD n = 0;
  EXPECT_FALSE(InternetReadFile(request, text, sizeof text, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(InetServer, RedirectsAreFollowedUnlessRefused) {
  std::string target = Url("/status/200");
  HINTERNET followed = InternetOpenUrlA(session, Url("/redirect?to=" + target).c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(followed, nullptr);
  EXPECT_EQ(ReadBody(followed), "status 200 page\n");
  InternetCloseHandle(followed);
  HINTERNET kept = InternetOpenUrlA(session, Url("/redirect?to=" + target).c_str(), nullptr, 0,
                                    INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
  ASSERT_NE(kept, nullptr);
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoA(kept, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 302u);
  InternetCloseHandle(kept);
}

TEST_F(InetServer, SilentServerEndsTheReadAfterTheReceiveTimeOut) {
  DWORD ms = 1000;
  ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
  HINTERNET request = InternetOpenUrlA(session, Url("/stall").c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(request, nullptr);
  char chunk[256];
  DWORD n = 0;
  ASSERT_TRUE(InternetReadFile(request, chunk, sizeof chunk, &n));
  EXPECT_EQ(std::string(chunk, n), "first bytes");
  EXPECT_FALSE(InternetReadFile(request, chunk, sizeof chunk, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  InternetCloseHandle(request);
}

// A server that keeps each byte within the receive time-out, or sends headers without end, is
// stopped at the answer's bound, which the thread's bound text names.
TEST_F(InetServer, AnswersEndAtTheirBounds) {
  DWORD receive = 1000, total = 1500;
  ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive));
  ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_TOTAL_TIMEOUT, &total, sizeof total));
  HINTERNET request = InternetOpenUrlA(session, Url("/drip").c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(vtx::inet::LastBoundText(), "");
  std::string body;
  char chunk[256];
  DWORD n = 0;
  BOOL read;
  while ((read = InternetReadFile(request, chunk, sizeof chunk, &n)) && n) body.append(chunk, n);
  EXPECT_FALSE(read);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_TIMEOUT));
  EXPECT_EQ(vtx::inet::LastBoundText(), "did not finish its answer within 2 seconds");
  EXPECT_FALSE(body.empty());
  InternetCloseHandle(request);

  // A server that always has the next bytes ready, to a reader slower than it.
  request = InternetOpenUrlA(session, Url("/stream/60000000").c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(request, nullptr);
  size_t got = 0;
  std::vector<char> big(65536);
  while ((read = InternetReadFile(request, big.data(), static_cast<DWORD>(big.size()), &n)) && n) {
    got += n;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(read);
  EXPECT_EQ(vtx::inet::LastBoundText(), "did not finish its answer within 2 seconds");
  EXPECT_LT(got, 60000000u);
  InternetCloseHandle(request);

  for (auto [path, text] : {std::pair{"/endless-headers", "sent more than the limit of 262144 bytes of headers"},
                            std::pair{"/long-header", "sent a header line longer than the limit of 65536 bytes"}}) {
    EXPECT_EQ(InternetOpenUrlA(session, Url(path).c_str(), nullptr, 0, 0, 0), nullptr) << path;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HTTP_INVALID_SERVER_RESPONSE)) << path;
    EXPECT_EQ(vtx::inet::LastBoundText(), text) << path;
  }
}

// A program that stops gives up a transfer at once, long before any time-out of its own.
TEST_F(InetServer, AStopEndsATransferAtOnce) {
  HINTERNET request = InternetOpenUrlA(session, Url("/stall").c_str(), nullptr, 0, 0, 0);
  ASSERT_NE(request, nullptr);
  char chunk[256];
  DWORD n = 0;
  ASSERT_TRUE(InternetReadFile(request, chunk, sizeof chunk, &n));
  std::thread stopper([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    vtx::sync::RequestStop();
  });
  auto t0 = std::chrono::steady_clock::now();
  BOOL read = InternetReadFile(request, chunk, sizeof chunk, &n);
  DWORD error = GetLastError();
  auto waited = std::chrono::steady_clock::now() - t0;
  stopper.join();
  vtx::sync::ClearStop();
  EXPECT_FALSE(read);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED));
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the receive time-out is 60 s";
  InternetCloseHandle(request);
}

}  // namespace
