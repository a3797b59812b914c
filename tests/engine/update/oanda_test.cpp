// The quote protocol client against a scripted fxp/1.1 server (tests/engine/update/fxpserver.py):
// over its own TCP connection, and over HTTP POSTs to a CGI script under lighttpd.
#include "engine/update/oanda.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/currency/ratesdata.h"
#include "engine/currency/settings.h"
#include "engine/foundation/inidatabuffer.h"
#include "engine/update/fetchsource.h"
#include "engine/update/inetconnection.h"
#include "platform/resources.h"
#include "tests/support/env.h"
#include "tests/support/paths.h"
#include "tests/support/servers.h"
#include "tests/support/storetest.h"

using vtxtest::ReadFile;
using vtxtest::ServerProcess;
using vtxtest::WriteFile;

namespace {

// A reply with the status line, the content lines and the line that ends it.
std::string Reply(const std::string& status, const std::vector<std::string>& content) {
  // The header gives the status line, a content-lines count equal to the number of content lines,
  // and a server line, then a blank line. For example, Reply("fxp/1.1 200 OK", {"a", "b"}) starts
  // "fxp/1.1 200 OK\r\ncontent-lines: 2\r\nserver: test\r\n\r\n" and then holds "a\r\nb\r\n".
  std::string r = status + "\r\ncontent-lines: " + std::to_string(content.size()) + "\r\nserver: test\r\n\r\n";
  for (const auto& c : content) r += c + "\r\n";
  // A line holding only "." comes after the last content line, even when there are no content
  // lines.
  return r + ".\r\n";
}
// A successful reply with exactly one content line: the bid and the ask, separated by a blank.
std::string Quote(const std::string& bidAsk) { return Reply("fxp/1.1 200 OK", {bidAsk}); }

// JSON text of a string.
std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Six characters plus the NUL fit, since a byte below 256 always prints as four hex digits.
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Holds the server's script as query/reply pairs in the order they were added. Text writes them as
// one JSON object with the keys in that same order.
struct Script {
  // Add stores a JSON string. Then stores an object whose "text" is the reply and whose "then"
  // names what the server does after sending it.
  std::vector<std::pair<std::string, std::string>> replies;  // query -> raw reply or a JSON object
  Script& Add(const std::string& key, const std::string& reply) {
    replies.emplace_back(key, Json(reply));
    return *this;
  }
  // The then word is put between quotes without escaping, so only plain words such as "close",
  // "silent", "endless", "endless-lines" or "drip" fit there.
  Script& Then(const std::string& key, const std::string& reply, const char* then) {
    replies.emplace_back(key, "{\"text\": " + Json(reply) + ", \"then\": \"" + then + "\"}");
    return *this;
  }
  std::string Text() const {
    std::string s = "{";
    // Every pair except the first is preceded by ", ".
    for (size_t i = 0; i < replies.size(); ++i) s += (i ? ", " : "") + Json(replies[i].first) + ": " + replies[i].second;
    return s + "}";
  }
};

// The list mixes lines the client has to sort out. The XY line is never queried, EUR and DEM are
// not asked by default, GBP's quoted name is never written because GBP's quote fails, and KRW's
// name ends in a control byte.
const std::string kCurrencies = Reply("fxp/1.1 200 OK", {"USD US Dollar", "XY not a currency line", "GBP Pound \"Sterling\"",
                                                         "JPY Japanese Yen", "EUR Euro", "ADF Andorran Franc",
                                                         "DEM German Mark", "KRW Won\x01"});

// EUR and DEM get no replies, because the default settings never ask for them.
Script FullScript() {
  Script s;
  s.Add("currencies", kCurrencies)
      .Add("USD", Quote("1.2345 1.23456"))
      // An error to one quote, with content lines of its own that must be read away.
      .Add("GBP", Reply("fxp/1.1 404 no quote for GBP", {"first", "second"}))
      .Add("JPY", Quote("130 132"))
      .Add("ADF", Quote("6.5 6.6"))
      .Add("KRW", Quote("1400.25 1400.75"));
  return s;
}

class Oanda : public vtxtest::PrivateStoreTest {
 protected:
  // The settings are created from the resource catalog loaded as a module. A failed ASSERT here
  // stops the test before its body runs.
  void SetUp() override {
    PrivateStoreTest::SetUp();
    module = LoadLibraryA((vtxtest::SourcePath("resources/0409/vantrex.cat")).c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(settings.Create(module));
  }
  // Releases the module from SetUp before the base class tears down the store.
  void TearDown() override {
    FreeLibrary(module);
    PrivateStoreTest::TearDown();
  }

  // Starts the scripted server; its port.
  int Serve(const Script& script) {
    // The script is written first and its path is handed to the server on its command line, along
    // with the log where it records each query.
    WriteFile(dir_ / "script.json", script.Text());
    int port = vtxtest::FreePort();
    server = std::make_unique<ServerProcess>();
    std::string error = server->Start({"/usr/bin/python3", vtxtest::SourcePath("tests/engine/update/fxpserver.py"),
                                       std::to_string(port), dir_ / "script.json", dir_ / "queries.log"},
                                      port, dir_ / "fxpserver.log");
    // An empty string means the server started. A failure is only reported, so the port is still
    // returned and the later load fails where it can be seen.
    EXPECT_EQ(error, "");
    return port;
  }

  HRESULT Load(const std::string& address, std::string* text = nullptr) {
    CBuffer<char> out(100, 100);
    HRESULT hr = client.LoadFxp(address.c_str(), &out, &settings);
    // The text is copied whatever hr is, so failed loads still expose partial output. A null
    // buffer becomes "".
    if (text) *text = std::string(out.GetData() ? out.GetData() : "", out.GetCount());
    if (SUCCEEDED(hr)) {
      // Only a successful load is checked for the terminating NUL just past the counted bytes.
      EXPECT_EQ(out.GetData()[out.GetCount()], '\0');  // a NUL that the count leaves out
    }
    return hr;
  }

  // The queries the server received, one per line.
  std::string Queries() { return ReadFile(dir_ / "queries.log"); }

  // Module, settings and client are shared by every load within one test. The loops below reuse
  // the same client across cases.
  HMODULE module = nullptr;
  CSettings settings;
  COanda client;
  // Replaced by each Serve call. Assigning a new pointer destroys the previous ServerProcess.
  std::unique_ptr<ServerProcess> server;
};

TEST_F(Oanda, FullExchangeWritesTheRatesFile) {
  int port = Serve(FullScript());
  std::string text;
  // "oanda" anywhere in the address names the vendor; the path goes nowhere else.
  ASSERT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port) + "/oanda", &text), S_OK);
  // The middle of bid and ask is written at the precision the bid and ask give. USD (1.2345 +
  // 1.23456) / 2 = 1.234505 appears as 1.2345, JPY (130 + 132) / 2 = 131, and KRW's 1400.50 keeps
  // two decimals. The Message line is written behind ';', so it stays a comment of the file.
  EXPECT_EQ(text,
            "[General]\r\n"
            "Application = \"Hulvane(R) Vantrex(TM)\"\r\n"
            "Source = \"The currency data provider's quote server (fxp/1.1)\"\r\n"
            ";Message = \"Middle rates between the provider's bid and ask quotes against the euro.\"\r\n"
            "[EUR]\r\n"
            "USD = 1.2345\r\n"
            "JPY = 131\r\n"
            "KRW = 1400.50\r\n"
            "[Names]\r\n"
            "USD = \"US Dollar\"\r\n"
            "JPY = \"Japanese Yen\"\r\n"
            "KRW = \"Won\\x1\"\r\n");
  // The euro and the euro-area mark are never asked (AlwaysRetainEuro is on by default); ADF is
  // asked but not written; GBP's error reply did not put the stream out of step.
  EXPECT_EQ(Queries(), "currencies\nUSD\nGBP\nJPY\nADF\nKRW\n");
  // A successful load leaves no error text behind.
  EXPECT_EQ(client.GetErrorString() ? std::string(client.GetErrorString()) : "", "");

  // What it wrote reads back as rates data, the escaped name whole.
  CIniDataBuffer<char> ini;
  // The text is parsed as INI data with no type table, so each value is checked by its own row
  // type.
  ASSERT_TRUE(ini.SetBuffer(text.c_str()));
  ASSERT_EQ(ini.Load(nullptr, 0), S_OK);
  bool found = false;
  for (auto row : ini)
    if (CIniData<char>::GetType(row) == IniTypeString && std::string(CIniData<char>::GetName(row)) == "KRW" &&
        std::string(CIniData<char>::GetStringValue(row)) == "Won\x01")
      found = true;
  EXPECT_TRUE(found);
}

TEST_F(Oanda, WithoutTheVendorsNameThereIsNoSourceLine) {
  // The quote 1.5/1.7 has its middle at 1.6, written with the one decimal both numbers carry.
  int port = Serve(Script().Add("currencies", Reply("fxp/2.0 200 OK", {"USD US Dollar"})).Add("USD", Quote("1.5 1.7")));
  std::string text;
  // Version 2.0 is newer than 1.1 and accepted.
  ASSERT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port), &text), S_OK);
  // An address without the vendor's name gives neither the Source line nor the commented Message
  // line.
  EXPECT_EQ(text, "[General]\r\nApplication = \"Hulvane(R) Vantrex(TM)\"\r\n[EUR]\r\nUSD = 1.6\r\n[Names]\r\nUSD = \"US Dollar\"\r\n");
}

TEST_F(Oanda, OnlyUpdateExistingAsksForTheActiveCurrenciesAndWritesNoNames) {
  CIniDataBuffer<char> ini;
  // Loaded with g_IniTable so that the rates become existing currencies in the settings.
  // LoadINIBegin and LoadINIEnd bracket the LoadINI call.
  ASSERT_TRUE(ini.SetBuffer("[EUR]\r\nUSD = 1.1\r\nDEM = 1.95583\r\nJPY = 120\r\n"));
  ASSERT_EQ(ini.Load(g_IniTable, kIniTableCount), S_OK);
  settings.LoadINIBegin();
  ASSERT_EQ(settings.LoadINI(ini, nullptr, nullptr, true), S_OK);
  settings.LoadINIEnd();
  settings.GetData()->OnlyUpdateExisting = 1;  // also switches the euro skip off

  // "*" answers any query that has no key of its own, here DEM and JPY. A "2 2" quote has the
  // middle 2.
  int port = Serve(Script().Add("USD", Quote("1.1 1.3")).Add("*", Quote("2 2")));
  std::string text;
  ASSERT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port), &text), S_OK);
  std::string asked = Queries();
  // With OnlyUpdateExisting set, the currency list is never requested. Each currency already in
  // the settings is queried directly, DEM included even though it is in the euro area.
  EXPECT_EQ(asked.find("currencies"), std::string::npos);
  EXPECT_NE(asked.find("USD\n"), std::string::npos);
  EXPECT_NE(asked.find("DEM\n"), std::string::npos);
  EXPECT_NE(asked.find("JPY\n"), std::string::npos);
  EXPECT_NE(text.find("USD = 1.2\r\n"), std::string::npos);
  EXPECT_NE(text.find("JPY = 2\r\n"), std::string::npos);
  // No names are written, since no currency list was read.
  EXPECT_EQ(text.find("[Names]"), std::string::npos);
}

TEST_F(Oanda, WithoutAlwaysRetainEuroTheEuroAreaIsAskedToo) {
  // With the euro skip off, EUR and DEM are both asked, in the list's order, and each is written
  // with the middle 1 of "1 1".
  settings.GetData()->AlwaysRetainEuro = 0;
  int port = Serve(Script().Add("currencies", Reply("fxp/1.1 200 OK", {"EUR Euro", "DEM German Mark"})).Add("*", Quote("1 1")));
  std::string text;
  ASSERT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port), &text), S_OK);
  EXPECT_EQ(Queries(), "currencies\nEUR\nDEM\n");
  EXPECT_NE(text.find("EUR = 1\r\nDEM = 1\r\n"), std::string::npos);
}

TEST_F(Oanda, StatusLinesAndRepliesThatEndTheLoad) {
  const std::string ok = "fxp/1.1 200 OK";
  // Each case names its scenario for the failure output, then gives the server script, the HRESULT
  // the load must return and the exact error string the client must hold.
  struct Case {
    const char* what;
    Script script;
    HRESULT expected;
    const char* errorText;
  } cases[] = {
      {"version 1.0", Script().Add("currencies", Reply("fxp/1.0 200 OK", {})), 0x8007051A, ""},
      {"version 0.9", Script().Add("currencies", Reply("FXP/0.9 200 OK", {})), 0x8007051A, ""},
      {"another protocol", Script().Add("currencies", Reply("HTTP/1.1 200 OK", {})), 0x8007000D, ""},
      {"no blank after the version", Script().Add("currencies", Reply("fxp/1.1200 OK", {})), 0x8007000D, ""},
      {"no status number", Script().Add("currencies", Reply("fxp/1.1 OK", {})), 0x8007000D, ""},
      {"a version without its minor", Script().Add("currencies", Reply("fxp/1 200 OK", {})), 0x8007000D, ""},
      {"an error to the currencies query", Script().Add("currencies", Reply("fxp/1.1 500 service closed today", {})),
       0x80004005, "service closed today"},
      {"a quote of two lines",
       Script().Add("currencies", Reply(ok, {"USD x"})).Add("USD", Reply(ok, {"1 2", "3 4"})), 0x8000FFFF, ""},
      {"a quote without a line",
       Script().Add("currencies", Reply(ok, {"USD x"})).Add("USD", Reply(ok, {})), 0x8000FFFF, ""},
      {"a bid of 0", Script().Add("currencies", Reply(ok, {"USD x"})).Add("USD", Quote("0 1.2")), 0x8007000D, ""},
      {"no numbers", Script().Add("currencies", Reply(ok, {"USD x"})).Add("USD", Quote("bid ask")), 0x8007000D, ""},
      {"a negative ask", Script().Add("currencies", Reply(ok, {"USD x"})).Add("USD", Quote("1 -1")), 0x8007000D, ""},
      {"a server that closes mid-reply",
       Script().Then("currencies", "fxp/1.1 200 OK\r\ncontent-lines: 3\r\n\r\nUSD x\r\n", "close"), 0x800705B4, ""},
      {"a server that closes instead of a quote",
       Script().Add("currencies", Reply(ok, {"USD x"})).Then("USD", "", "close"), 0x800705B4, ""},
  };
  // The client is reused across cases, and the case after the error reply expects "" again, so
  // each load clears the previous error text. Stop ends each server before the next Serve.
  for (auto& c : cases) {
    int port = Serve(c.script);
    std::string text;
    EXPECT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port), &text), c.expected) << c.what;
    EXPECT_STREQ(client.GetErrorString() ? client.GetErrorString() : "", c.errorText) << c.what;
    server->Stop();
  }
}

TEST_F(Oanda, SilentServerTimesOut) {
  // The server sends the status line and then nothing. The 300 ms timeout has to end the load well
  // within the 10 second bound checked below.
  int port = Serve(Script().Then("currencies", "fxp/1.1 200 OK\r\n", "silent"));
  client.SetTimeout(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port)), 0x800705B4u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Oanda, ServersThatNeverEndAreStoppedAtTheirBound) {
  struct Case {
    const char* what;
    Script script;
    HRESULT expected;
    // The expected string is assembled in the loop with the real port after the host.
    const char* text;  // after "The quote server 127.0.0.1:PORT "
  } cases[] = {
      {"an endless status line", Script().Then("currencies", "fxp/1.1 200 OK", "endless"), 0x8007000D,
       "sent a line longer than the limit of 65536 bytes"},
      {"an endless content line",
       Script().Then("currencies", "fxp/1.1 200 OK\r\ncontent-lines: 1\r\n\r\n", "endless"), 0x8007000D,
       "sent a line longer than the limit of 65536 bytes"},
      {"header lines without end", Script().Then("currencies", "fxp/1.1 200 OK\r\n", "endless-lines"), 0x800700DF,
       "sent more than the limit of 1048576 bytes"},
      // Each byte comes well within the wait for one, the reply as a whole never.
      {"a dripping header", Script().Then("currencies", "fxp/1.1 200 OK\r\n", "drip"), 0x800705B4,
       "did not finish its replies within 1 seconds"},
  };
  // Each case sets the timeout and limits again before its load, on the same client.
  for (auto& c : cases) {
    int port = Serve(c.script);
    client.SetTimeout(500);
    client.SetLimits(1000, 1024 * 1024, kFxpMaxLineBytes);
    EXPECT_EQ(Load("fxp://127.0.0.1:" + std::to_string(port)), c.expected) << c.what;
    EXPECT_EQ(std::string(client.GetErrorString() ? client.GetErrorString() : ""),
              "The quote server 127.0.0.1:" + std::to_string(port) + " " + c.text)
        << c.what;
    server->Stop();
  }
}

// ParseQuoteAddress accepts the scheme in any case, with or without "//". It strips the brackets
// from an IPv6 host and uses the fallback port when none is given.
TEST_F(Oanda, Addresses) {
  struct Case {
    const char* address;
    HRESULT result;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"fxp://rates.example:6000/path", S_OK, "rates.example", 6000},
      {"fxp://rates.example", S_OK, "rates.example", 5011},
      {"FXP:rates.example/", S_OK, "rates.example", 5011},
      {"fxp://[::1]:7000/", S_OK, "::1", 7000},
      {"fxpd://quotes.example:8080", S_OK, "quotes.example", 8080},
      {"fxpd://quotes.example", S_OK, "quotes.example", 80},
      {"fxp://:6000", 0x8007006E, "", 0},
      {"fxp://host:0", 0x8007006E, "", 0},
      {"fxp://host:70000", 0x8007006E, "", 0},
      {"fxp://host:12x", 0x8007006E, "", 0},
      {"fxp://[::1", 0x8007006E, "", 0},
  };
  for (auto& c : cases) {
    CStringA host;
    uint16_t port = 0;
    // rfind with position 0 only matches at the start, so this is a prefix test. Addresses
    // starting with fxpd fall back to 80, all others to kFxpDefaultPort.
    uint16_t fallback = std::string(c.address).rfind("fxpd", 0) == 0 ? 80 : kFxpDefaultPort;
    ASSERT_EQ(ParseQuoteAddress(c.address, fallback, &host, &port), c.result) << c.address;
    if (c.result == S_OK) {
      EXPECT_STREQ(host.c_str(), c.host) << c.address;
      EXPECT_EQ(port, c.port) << c.address;
    }
  }
  // Nothing listens on a port that was free a moment ago; a name that no resolver knows.
  EXPECT_EQ(Load("fxp://127.0.0.1:" + std::to_string(vtxtest::FreePort())), 0x8007006Eu);
  EXPECT_EQ(Load("fxp://no-such-host.invalid:6000"), 0x8007006Eu);
}

TEST(OandaText, NumbersAndCodes) {
  const char* end = nullptr;
  // decimals starts at 99 so that each call visibly overwrites it.
  DWORD decimals = 99;
  // end is left just past the number read, so the next call can continue from it, down to the
  // final "".
  EXPECT_DOUBLE_EQ(GetDouble(" 1.2345 1.23456", &end, &decimals), 1.2345);
  EXPECT_EQ(decimals, 4u);
  EXPECT_DOUBLE_EQ(GetDouble(end, &end, &decimals), 1.23456);
  EXPECT_EQ(decimals, 5u);
  EXPECT_STREQ(end, "");
  EXPECT_DOUBLE_EQ(GetDouble("130 1.5", &end, &decimals), 130.0);
  // Reading stops at the blank, so 130 has no decimals even though a '.' follows later in the
  // string.
  EXPECT_EQ(decimals, 0u);  // the '.' of the next number is not this one's
  // No leading digit gives 0.0.
  EXPECT_EQ(GetDouble("x1", &end, &decimals), 0.0);
  EXPECT_EQ(GetDouble("1,5", &end, &decimals), 1.0);  // never a locale's decimal comma
  // Exponent forms read as strtod reads them; the decimals are the digits after the '.'.
  EXPECT_DOUBLE_EQ(GetDouble("1.2345e0 1.2347E+0", &end, &decimals), 1.2345);
  EXPECT_EQ(decimals, 4u);
  EXPECT_DOUBLE_EQ(GetDouble(end, &end, &decimals), 1.2347);
  EXPECT_STREQ(end, "");
  // Without a '.', the decimals stay 0 even though the exponent gives the value four decimal
  // places.
  EXPECT_DOUBLE_EQ(GetDouble("12345e-4", &end, &decimals), 1.2345);
  EXPECT_EQ(decimals, 0u);
  // The name is found without regard to case.
  EXPECT_TRUE(IsOandaUrl("fxp://fxp.OANDA.com"));
  EXPECT_FALSE(IsOandaUrl("fxp://quotes.example"));
  EXPECT_TRUE(IgnoreCurrency("adf"));
  // IgnoreCurrency matches codes in either case. This is why ADF is queried in the full exchange
  // yet never written.
  EXPECT_TRUE(IgnoreCurrency("CFP"));
  EXPECT_FALSE(IgnoreCurrency("USD"));
}

// ---- "fxpd:": each query one HTTP POST, through the internet connection ----

class OandaOverHttp : public Oanda {
 protected:
  // lighttpd runs the scripted server as a CGI program at the root.
  int ServeCgi(const Script& script) {
    // The CGI stub imports the scripted server from the source tree and runs it once per request
    // against the same script and query log. Turning bytecode off keeps .pyc files out of the
    // source tree.
    WriteFile(dir_ / "script.json", script.Text());
    // An error from mkdir, such as the directory already existing, is not checked.
    mkdir((dir_ / "www").c_str(), 0700);
    WriteFile(dir_ / "www/fxp.cgi", "import sys\nsys.dont_write_bytecode = True\nsys.path.insert(0, '" +
                                       vtxtest::SourcePath("tests/engine/update") + "')\nimport fxpserver\nfxpserver.cgi('" +
                                       dir_ / "script.json" + "', '" + dir_ / "queries.log" + "')\n");
    int port = vtxtest::FreePort();
    // fxp.cgi is the index file, so a POST to the root runs it, and cgi.assign runs .cgi files
    // with python3.
    WriteFile(dir_ / "lighttpd.conf",
             "server.modules = (\"mod_cgi\")\n"
             "server.document-root = \"" + dir_ / "www" + "\"\n"
             "server.bind = \"127.0.0.1\"\n"
             "server.port = " + std::to_string(port) + "\n"
             "server.errorlog = \"" + dir_ / "lighttpd-error.log" + "\"\n"
             "index-file.names = (\"fxp.cgi\")\n"
             "cgi.assign = (\".cgi\" => \"/usr/bin/python3\")\n");
    server = std::make_unique<ServerProcess>();
    std::string error =
        server->Start({"/usr/sbin/lighttpd", "-D", "-f", dir_ / "lighttpd.conf"}, port, dir_ / "lighttpd.log");
    EXPECT_EQ(error, "");
    return port;
  }

  void SetUp() override {
    Oanda::SetUp();
    // The connection is opened once per test, before any load.
    ASSERT_EQ(connection.Open(), S_OK);
  }

  HRESULT LoadHttp(const std::string& address, std::string* text) {
    CBuffer<char> out(100, 100);
    // The scheme of the address decides how the load goes. An fxpd address sends each query as its
    // own POST.
    HRESULT hr = connection.Load(address.c_str(), out, kFetchLoadFlags, 0, &settings, nullptr);
    *text = std::string(out.GetData() ? out.GetData() : "", out.GetCount());
    return hr;
  }

  // Members are built in declaration order, so noProxy exists before the connection and outlives
  // it.
  vtxtest::NoProxyEnv noProxy;
  CINetConnection connection;
};

TEST_F(OandaOverHttp, FullExchangeByPosts) {
  int port = ServeCgi(FullScript());
  std::string text;
  ASSERT_EQ(LoadHttp("fxpd://127.0.0.1:" + std::to_string(port), &text), S_OK);
  // The same rates, names and escapes as over TCP. There is no Source line, since the address
  // lacks the vendor's name.
  EXPECT_EQ(text,
            "[General]\r\nApplication = \"Hulvane(R) Vantrex(TM)\"\r\n[EUR]\r\nUSD = 1.2345\r\nJPY = 131\r\n"
            "KRW = 1400.50\r\n[Names]\r\nUSD = \"US Dollar\"\r\nJPY = \"Japanese Yen\"\r\nKRW = \"Won\\x1\"\r\n");
  EXPECT_EQ(Queries(), "currencies\nUSD\nGBP\nJPY\nADF\nKRW\n");
  DWORD kind = 99;
  // After a clean load there is no error string and the kind is 0.
  EXPECT_EQ(connection.GetErrorString(&kind), nullptr);
  EXPECT_EQ(kind, 0u);
}

TEST_F(OandaOverHttp, ErrorToTheFirstQueryIsTheQuoteServersText) {
  int port = ServeCgi(Script().Add("currencies", Reply("fxp/1.1 503 quotes are not available", {})));
  std::string text;
  // The server's 503 status text becomes the connection's error string, and the load returns
  // E_FAIL.
  EXPECT_EQ(LoadHttp("fxpd://127.0.0.1:" + std::to_string(port), &text), E_FAIL);
  DWORD kind = 0;
  const char* error = connection.GetErrorString(&kind);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error, "quotes are not available");
  EXPECT_EQ(kind, 4u);
}

TEST_F(OandaOverHttp, AnswerThatEndsEarly) {
  // The POST's answer holds less than its header promises: the data end, the load fails.
  int port = ServeCgi(Script().Add("currencies", "fxp/1.1 200 OK\r\ncontent-lines: 2\r\n\r\nUSD x\r\n"));
  std::string text;
  // The answer promises two content lines but sends one, and this gives the same code as a TCP
  // server that closes mid-reply.
  EXPECT_EQ(LoadHttp("fxpd://127.0.0.1:" + std::to_string(port), &text), 0x800705B4u);
}

}  // namespace
