// WinINet subset on libcurl. Each session owns one multi handle, so that its requests share
// the connection cache (keep-alive); a request is an easy handle on it. Sending returns once
// the answer's headers are in; the body is then pulled through InternetReadFile, so a caller
// that stops early never downloads the rest.
#include "platform/inet.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/inet_url.h"
#include "platform/sync.h"

using namespace vtx::ineturl;

namespace {

// libcurl has no default time-outs; these stand in for WinINet's.
constexpr DWORD kDefaultConnectTimeoutMs = 60000;
// This is not passed to libcurl. Pump applies it as an idle limit, counted from the last header or
// body byte received.
constexpr DWORD kDefaultReceiveTimeoutMs = 60000;
// A server that sends a byte now and then never meets the receive time-out; this ends it.
constexpr DWORD kDefaultTotalTimeoutMs = 300000;

// The bound that the last failure of this thread hit, in words.
thread_local std::string t_boundText;
// Applies only when the request's flags leave automatic redirects on.
constexpr long kMaxRedirects = 10;

// Lookup compares this tag, so a handle of one kind is never cast to another.
enum class Kind { Session, Connect, Request };

struct Session;

// The address of a Handle is the HINTERNET value given to callers. g_handles decides whether such
// a value is still live.
struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
};

// Holds only the server, the port and credentials. Nothing touches the network until a request
// opened on it is sent.
struct Connect : Handle {
  Connect() : Handle(Kind::Connect) {}
  Session* session = nullptr;
  std::string host;  // as given, IPv6 literals bracketed
  // Replaced by the given port in InternetConnectA unless that port is 0.
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  std::string user, password;
};

// One libcurl easy handle and the state of its latest answer. Send resets the answer fields each
// time it runs.
struct Request : Handle {
  Request() : Handle(Kind::Request) {}
  ~Request() override;
  Session* session = nullptr;
  // Set only by HttpOpenRequestA; requests from InternetOpenUrlA keep null. Closing a Connect
  // closes only the requests whose pointer names it.
  Connect* connect = nullptr;
  // Owned by the request and freed in its destructor.
  CURL* easy = nullptr;
  std::string url;
  std::string verb = "GET";
  std::string body;
  // Becomes true once a send has been started. HttpSendRequestA then keeps the previous body when
  // a later send passes none.
  bool sent = false;
  // False for ftp and ftps URLs. Headers, verb and body are then not applied, and HttpQueryInfoA
  // and HttpSendRequestA refuse the handle.
  bool http = true;
  DWORD flags = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string user, password, proxyUser, proxyPassword;

  // The answer of the last send.
  bool active = false;
  // The transfer has ended, either through libcurl's completion message or through a bound that
  // Pump enforced.
  bool done = false;
  CURLcode result = CURLE_OK;
  // Body bytes received but not yet read. `pos` is the read offset into them, and both are reset
  // once everything has been read.
  std::string pending;
  size_t pos = 0;
  // Lines of the latest answer only, without line ends. They are cleared at each status line, so
  // after redirects only the final answer remains.
  std::vector<std::string> answerHeaders;
  long status = 0;
  // Scheme bits from the latest answer's WWW-Authenticate and Proxy-Authenticate headers. The next
  // Send offers them to libcurl.
  unsigned long authOffered = 0, proxyAuthOffered = 0;
  // The request owns this list. It has to live as long as the transfer that uses it.
  curl_slist* slist = nullptr;
  // libcurl writes its detailed message here. It is cleared at each send.
  char errorText[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point lastData;  // the receive time-out counts from here
  // The request's own limit. The deadline uses the smaller of this and the session's value, and
  // INFINITE means the request adds no limit.
  DWORD totalTimeoutMs = INFINITE;
  std::chrono::steady_clock::time_point deadline;  // of the whole answer
  // Counted per answer and restarted at each status line, so every redirect hop gets the full
  // header allowance.
  size_t headerBytes = 0;
  std::string bound;  // the bound that ended the answer, in words
};

// Owns its multi handle and every Connect and Request opened through it. Closing the session
// closes all of them.
struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  std::string agent;
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  // Host patterns that go without the proxy. They are used only with INTERNET_OPEN_TYPE_PROXY.
  std::vector<std::string> bypass;
  std::string proxyUser, proxyPassword;
  // Copied into the easy handle at each Send, so a change applies from the next send on.
  DWORD connectTimeoutMs = kDefaultConnectTimeoutMs;
  // Read live by Pump, so a change applies even to a transfer already running.
  DWORD receiveTimeoutMs = kDefaultReceiveTimeoutMs;
  DWORD totalTimeoutMs = kDefaultTotalTimeoutMs;
  CURLM* multi = nullptr;
  // Every Request and Connect created through this session that is still open.
  std::set<Handle*> children;
};

// The easy handle is taken off the multi handle before cleanup if a send added it.
Request::~Request() {
  if (easy) {
    if (active && session) curl_multi_remove_handle(session->multi, easy);
    curl_easy_cleanup(easy);
  }
  if (slist) curl_slist_free_all(slist);
}

// Guards only the g_handles set. The handle objects themselves are not locked by it.
std::mutex g_lock;
// The addresses of live handles. Lookup refuses any pointer not in the set, so a closed or foreign
// value gives ERROR_INVALID_HANDLE and is never dereferenced.
std::set<Handle*> g_handles;
// Atomic, so that SetInternetErrorDialog and InternetErrorDlg may run on different threads.
std::atomic<InternetErrorDialogHandler> g_dialog{nullptr};

bool g_curlReady = false;
std::once_flag g_curlOnce;

// curl_global_init is tried once per process. A failed init is not retried, and every later call
// returns false.
bool StartCurl() {
  std::call_once(g_curlOnce, [] { g_curlReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return g_curlReady;
}

// Null and unknown values fail with ERROR_INVALID_HANDLE; a live handle of another kind fails with
// ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
template <class T>
T* Lookup(HINTERNET h, Kind kind) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* p = static_cast<Handle*>(h);
  if (!h || !g_handles.count(p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (p->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  // The lock is released on return, so the pointer stays usable only until someone closes the
  // handle.
  return static_cast<T*>(p);
}

// Like Lookup, but it accepts any kind. Callers dispatch on `kind` themselves.
Handle* LookupAny(HINTERNET h) {
  std::lock_guard<std::mutex> guard(g_lock);
  auto* p = static_cast<Handle*>(h);
  if (!h || !g_handles.count(p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return p;
}

// Registration is what makes a new handle's address acceptable to Lookup; Unregister withdraws it
// before deletion.
void Register(Handle* h) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_handles.insert(h);
}

void Unregister(Handle* h) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_handles.erase(h);
}

// ---- Requests ----

bool Bypassed(const Session& s, const std::string& host) {
  // A glob match that backtracks to the last '*', with '?' matching any single character. "*.lan"
  // against "pc.lan": the star first takes nothing, the 'p' misses '.', so it takes "p", then
  // "pc", and ".lan" then matches.
  auto match = [](const std::string& pat, const std::string& h) {
    // '*' matches any run of characters; case does not matter.
    std::string p = Lower(pat), t = Lower(h);
    size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
      if (pi < p.size() && (p[pi] == t[ti] || p[pi] == '?')) { ++pi; ++ti; }
      else if (pi < p.size() && p[pi] == '*') { star = pi++; mark = ti; }
      else if (star != std::string::npos) { pi = star + 1; ti = ++mark; }
      else return false;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    // Trailing stars may match nothing, so "intra*" also matches "intra".
    return pi == p.size();
  };
  // Entries are tried in order, and the first match sends the host direct.
  for (const auto& entry : s.bypass) {
    // "<local>" matches a plain name with no dot that is not a bracketed IPv6 literal: "printer"
    // matches, "printer.lan" and "[::1]" do not.
    if (entry == "<local>") {
      if (!host.empty() && host.find('.') == std::string::npos && host[0] != '[') return true;
    } else if (match(entry, host)) {
      return true;
    }
  }
  return false;
}

// Only the leading scheme word of the header value counts, without regard to case. An unknown
// scheme gives 0 and adds nothing.
unsigned long AuthScheme(const std::string& headerValue) {
  std::string v = Lower(Trim(headerValue));
  if (v.compare(0, 5, "basic") == 0) return CURLAUTH_BASIC;
  if (v.compare(0, 6, "digest") == 0) return CURLAUTH_DIGEST;
  if (v.compare(0, 4, "ntlm") == 0) return CURLAUTH_NTLM;
  if (v.compare(0, 9, "negotiate") == 0) return CURLAUTH_NEGOTIATE;
  return 0;
}

// libcurl calls this once per header line, line end included, for every answer: redirects and
// interim answers too. Returning anything but `len` makes libcurl end the transfer, and `bound`
// records why, which MapCurl reports as ERROR_HTTP_INVALID_SERVER_RESPONSE.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t len = size * n;
  // Header bytes count as activity for the receive time-out, just like body bytes.
  r->lastData = std::chrono::steady_clock::now();
  if (len >= 5 && std::memcmp(data, "HTTP/", 5) == 0) r->headerBytes = 0;
  r->headerBytes += len;
  // The line's length is added to the total before the line is checked, so one oversize line is
  // refused by either test.
  if (len > vtx::inet::kMaxHeaderLine) {
    r->bound = "sent a header line longer than the limit of " + std::to_string(vtx::inet::kMaxHeaderLine) + " bytes";
    return 0;
  }
  if (r->headerBytes > vtx::inet::kMaxHeaderBytes) {
    r->bound = "sent more than the limit of " + std::to_string(vtx::inet::kMaxHeaderBytes) + " bytes of headers";
    return 0;
  }
  std::string line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // A status line starts a new answer. "HTTP/1.1 404 Not Found" gives 404; a status line with no
  // space gives 0.
  if (line.compare(0, 5, "HTTP/") == 0) {
    r->answerHeaders.clear();
    r->authOffered = r->proxyAuthOffered = 0;
    size_t sp = line.find(' ');
    r->status = sp == std::string::npos ? 0 : std::strtol(line.c_str() + sp + 1, nullptr, 10);
  }
  // The blank line that ends the headers is not stored.
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = Lower(line.substr(0, colon));
      // Bits from several headers add up: Basic and NTLM offered together set both, and libcurl
      // picks among them on the next send.
      if (name == "www-authenticate") r->authOffered |= AuthScheme(line.substr(colon + 1));
      if (name == "proxy-authenticate") r->proxyAuthOffered |= AuthScheme(line.substr(colon + 1));
    }
    // Every non-empty line is kept in arrival order, the status line first.
    r->answerHeaders.push_back(line);
  }
  return len;
}

// Never refuses bytes, so one perform step may add whatever libcurl delivers at once. Pump stops
// as soon as any body bytes are waiting.
size_t OnData(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Request*>(user);
  r->lastData = std::chrono::steady_clock::now();
  r->pending.append(data, size * n);
  return size * n;
}

// An SSL context callback: certificate validity dates are not checked, but the chain is still
// verified. The context is taken as an OpenSSL SSL_CTX.
CURLcode NoTimeCheck(CURL*, void* ctx, void*) {
  X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(static_cast<SSL_CTX*>(ctx)), X509_V_FLAG_NO_CHECK_TIME);
  return CURLE_OK;
}

// Also publishes the request's bound for LastBoundText. A bound with a time-out result is a
// time-out; any other bound, unless the transfer was cancelled, is an invalid server response.
DWORD MapCurl(const Request& r) {
  t_boundText = r.bound;
  if (!r.bound.empty() && r.result != CURLE_ABORTED_BY_CALLBACK)
    return r.result == CURLE_OPERATION_TIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_HTTP_INVALID_SERVER_RESPONSE;
  switch (r.result) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_LOGIN_DENIED: return ERROR_INTERNET_LOGIN_FAILURE;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    // OpenSSL's verify result refines the failure. Expired and not-yet-valid certificates give the
    // date error. A passing verify result or a hostname mismatch means that only the name was
    // wrong. Anything else is treated as an untrusted issuer.
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      curl_easy_getinfo(r.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      if (verify == X509_V_OK || verify == X509_V_ERR_HOSTNAME_MISMATCH) return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      return ERROR_INTERNET_INVALID_CA;
    }
    // Handshake, client-certificate, cipher and CA-file problems all become one security-channel
    // error.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    // Refusals from the remote side, mostly FTP ones, become ERROR_INTERNET_EXTENDED_ERROR.
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_PORT_FAILED:
    case CURLE_FTP_COULDNT_USE_REST:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_QUOTE_ERROR: return ERROR_INTERNET_EXTENDED_ERROR;
    // Any libcurl code not listed becomes ERROR_INTERNET_INTERNAL_ERROR.
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// Drains every completion message of the multi handle, including those of the session's other
// requests. Each message is matched to its Request through CURLINFO_PRIVATE, so pumping one
// request also records that others have ended.
void CollectFinished(CURLM* multi) {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    char* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    if (auto* r = reinterpret_cast<Request*>(priv)) {
      r->done = true;
      r->result = msg->data.result;
    }
  }
}

// The answer's whole time is up.
void EndByDeadline(Request* r) {
  // Taking the easy handle off the multi stops further bytes. `active` stays true, so later reads
  // still see the time-out result.
  curl_multi_remove_handle(r->session->multi, r->easy);
  r->done = true;
  r->result = CURLE_OPERATION_TIMEDOUT;
  // With the session's default of 300000 ms and a request value of INFINITE, the text says 300
  // seconds. 1500 ms rounds up to 2.
  DWORD total = std::min(r->session->totalTimeoutMs, r->totalTimeoutMs);
  r->bound = "did not finish its answer within " + std::to_string((total + 999) / 1000) + " seconds";
}

// Runs the session's transfers until this request has body bytes waiting or has ended.
void Pump(Request* r) {
  // The loop runs only while nothing is left to read, so bytes already waiting are handed out
  // without touching the network.
  CURLM* multi = r->session->multi;
  while (r->active && !r->done && r->pos >= r->pending.size()) {
    // Checked before each step, so that a server that always has the next bytes ready meets it too.
    if (std::chrono::steady_clock::now() > r->deadline) {
      EndByDeadline(r);
      break;
    }
    int running = 0;
    // Drives every transfer on the session's multi handle, not just this one.
    CURLMcode mc = curl_multi_perform(multi, &running);
    CollectFinished(multi);
    // A failure of the multi handle itself ends this request with an out-of-memory result.
    if (mc != CURLM_OK) {
      r->done = true;
      r->result = CURLE_OUT_OF_MEMORY;
    }
    // Returns before polling as soon as bytes arrived or the transfer ended.
    if (r->done || r->pos < r->pending.size()) break;
    // The stop descriptor wakes the poll as soon as the program asks to stop. With no such
    // descriptor, libcurl's own sockets are the only ones polled.
    curl_waitfd stop{vtx::sync::StopFd(), CURL_WAIT_POLLIN, 0};
    // Waits at most 200 ms, so stop, idle and deadline are checked at least that often.
    curl_multi_poll(multi, &stop, stop.fd >= 0 ? 1 : 0, 200, nullptr);
    // Send set lastData in the future by the connect time-out, so `idle` stays negative until that
    // time has passed.
    auto idle = std::chrono::steady_clock::now() - r->lastData;
    if (vtx::sync::StopRequested()) {
      // The program stops: the transfer is given up at once.
      curl_multi_remove_handle(multi, r->easy);
      r->done = true;
      r->result = CURLE_ABORTED_BY_CALLBACK;
    } else if (idle > std::chrono::milliseconds(r->session->receiveTimeoutMs)) {
      curl_multi_remove_handle(multi, r->easy);
      r->done = true;
      r->result = CURLE_OPERATION_TIMEDOUT;
    } else if (std::chrono::steady_clock::now() > r->deadline) {
      EndByDeadline(r);
    }
  }
}

// Bytes a URL parser refuses outright (blanks, controls, 8-bit) are escaped; the rest is left
// as the caller canonicalised it.
std::string WireUrl(const std::string& url) {
  // A space (0x20) and DEL (0x7F) are passed to AppendEscaped, while '~' (0x7E) and '%' are kept,
  // so sequences escaped already are not escaped twice.
  std::string out;
  for (char ch : url) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F) {
      AppendEscaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Looks only at the headers kept across sends, not at a send's extras. The name compare ignores
// case.
bool HasHeader(const Request& r, const char* name) {
  for (const auto& h : r.headers)
    if (IEquals(h.first, name)) return true;
  return false;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Splits on LF and drops a trailing CR. A line is kept only if a non-empty name comes before its
// first ':'. "X-A: 1\r\nbad\r\n: v" gives the one pair ("X-A", "1"). Both name and value are
// trimmed, and an empty value is kept.
HeaderList ParseHeaders(const std::string& text) {
  HeaderList out;
  size_t i = 0;
  while (i < text.size()) {
    size_t e = text.find('\n', i);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(i, e - i);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) out.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    i = e + 1;
  }
  return out;
}

// (Re)starts the request and waits for its answer's headers.
bool Send(Request* r, const HeaderList& extra) {
  // A send may repeat on the same easy handle. A transfer still added is taken off first, so the
  // new one starts from scratch.
  Session* s = r->session;
  CURL* e = r->easy;
  if (r->active) {
    curl_multi_remove_handle(s->multi, e);
    r->active = false;
  }
  // What the previous answer offered picks the authentication scheme of this send.
  unsigned long auth = r->authOffered ? r->authOffered : CURLAUTH_BASIC;
  unsigned long proxyAuth = r->proxyAuthOffered ? r->proxyAuthOffered : CURLAUTH_BASIC;
  // Clears all answer state of the previous send, including this thread's bound text, so nothing
  // from it leaks into this answer.
  r->done = false;
  r->result = CURLE_OK;
  r->pending.clear();
  r->pos = 0;
  r->answerHeaders.clear();
  r->status = 0;
  r->errorText[0] = 0;
  r->headerBytes = 0;
  r->bound.clear();
  t_boundText.clear();
  {
    // The effective limit is the smaller of the two values. The deadline is unbounded only when
    // both are INFINITE.
    DWORD total = std::min(s->totalTimeoutMs, r->totalTimeoutMs);
    r->deadline = total == INFINITE ? std::chrono::steady_clock::time_point::max()
                                    : std::chrono::steady_clock::now() + std::chrono::milliseconds(total);
  }
  // The old header list is freed only now, after its transfer was taken off the multi handle.
  if (r->slist) {
    curl_slist_free_all(r->slist);
    r->slist = nullptr;
  }

  // The reset drops every option of the previous send, including the private pointer and
  // callbacks, so all of them are set again below.
  curl_easy_reset(e);
  // `wire` may go out of scope, because libcurl copies string options such as the URL.
  std::string wire = WireUrl(r->url);
  curl_easy_setopt(e, CURLOPT_URL, wire.c_str());
  // Redirects are limited to the same four schemes, so a redirect cannot switch to another
  // protocol.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
  // Keeps libcurl from using signals, for DNS time-outs for instance, which would disturb other
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Lets CollectFinished find this Request from libcurl's completion message.
  curl_easy_setopt(e, CURLOPT_PRIVATE, reinterpret_cast<char*>(r));
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, r->errorText);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, r);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, r);
  if (!s->agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, s->agent.c_str());
  if (!(r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT)) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s->connectTimeoutMs));

  CrackedUrl cracked;
  // If the URL cannot be cracked, the host is empty: only patterns that match an empty name, such
  // as "*", can bypass it.
  std::string host = Crack(r->url, cracked) ? cracked.host : std::string();
  switch (s->access) {
    case INTERNET_OPEN_TYPE_DIRECT:
      curl_easy_setopt(e, CURLOPT_PROXY, "");  // also overrides http_proxy and friends
      break;
    case INTERNET_OPEN_TYPE_PROXY:
      // A bypassed host gets "", which means a direct connection even if proxy variables are set
      // in the environment.
      curl_easy_setopt(e, CURLOPT_PROXY, Bypassed(*s, host) ? "" : s->proxy.c_str());
      break;
    default:
      break;  // the environment decides
  }
  // The request's proxy credentials are used if it has a proxy user, else the session's. The
  // password follows the same choice as the user, so a request user with an empty password never
  // borrows the session's password.
  const std::string& pu = r->proxyUser.empty() ? s->proxyUser : r->proxyUser;
  const std::string& pp = r->proxyUser.empty() ? s->proxyPassword : r->proxyPassword;
  if (!pu.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, pu.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, pp.c_str());
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, proxyAuth);
  }
  // An explicit Authorization header wins, and the credentials are then not given to libcurl at
  // all.
  if (!r->user.empty() && !HasHeader(*r, "Authorization")) {
    curl_easy_setopt(e, CURLOPT_USERNAME, r->user.c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, r->password.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, auth);
  }
  // Only the host-name check is turned off; the chain is still verified.
  if (r->flags & INTERNET_FLAG_IGNORE_CERT_CN_INVALID) curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  if (r->flags & INTERNET_FLAG_IGNORE_CERT_DATE_INVALID) curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, NoTimeCheck);

  if (r->http) {
    if (r->flags & INTERNET_FLAG_PRAGMA_NOCACHE) r->slist = curl_slist_append(r->slist, "Pragma: no-cache");
    auto add = [r](const std::pair<std::string, std::string>& h) {
      std::string line = h.first + ": " + h.second;
      // If appending fails, the list built so far is kept and only that line is dropped.
      if (curl_slist* n = curl_slist_append(r->slist, line.c_str())) r->slist = n;
    };
    for (const auto& h : r->headers) add(h);
    for (const auto& h : extra) add(h);
    if (r->slist) curl_easy_setopt(e, CURLOPT_HTTPHEADER, r->slist);
    // libcurl does not copy POSTFIELDS, so `body` must stay unchanged while the transfer runs.
    // Only HttpSendRequestA changes it, and only before Send. The body is attached for POST only.
    if (IEquals(r->verb, "POST")) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      // The size is given explicitly, so a body with NUL bytes is sent whole.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r->body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r->body.size()));
    } else if (IEquals(r->verb, "HEAD")) {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!IEquals(r->verb, "GET")) {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r->verb.c_str());
    }
  }

  // Adding the easy handle to the multi handle is what starts the transfer; Pump drives it from
  // here.
  if (curl_multi_add_handle(s->multi, e) != CURLM_OK) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return false;
  }
  r->active = true;
  r->sent = true;
  // Waiting for the connection has its own time-out; the receive time-out starts after it.
  r->lastData = std::chrono::steady_clock::now() + std::chrono::milliseconds(s->connectTimeoutMs);
  // Returns once the headers and the first body bytes are in, or when the transfer ends. A HEAD
  // request, having no body, is pumped to its end.
  Pump(r);
  // A failure counts here only if no body bytes arrived. A transfer that breaks off later reports
  // its error through InternetReadFile, after the bytes received have been read.
  if (r->done && r->result != CURLE_OK && r->pending.empty()) {
    // A proxy that refuses a tunnel without credentials answers like any other request, so
    // that the caller can answer the challenge.
    long connectCode = 0;
    curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    // The status 407 that is set here is what HttpQueryInfoA then reports for the request.
    if (connectCode == 407 && r->http) {
      r->status = 407;
      r->result = CURLE_OK;
      return true;
    }
    SetLastError(MapCurl(*r));
    return false;
  }
  return true;
}

// The session's proxy credentials are copied now. A request that got a non-empty proxy user keeps
// it even if the session's changes later.
Request* NewRequest(Session* s, const std::string& url, DWORD flags) {
  auto* r = new Request;
  r->session = s;
  r->url = url;
  r->flags = flags;
  r->proxyUser = s->proxyUser;
  r->proxyPassword = s->proxyPassword;
  r->easy = curl_easy_init();
  if (!r->easy) {
    delete r;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Registered for Lookup and listed under the session, so closing the session reaches it.
  Register(r);
  s->children.insert(r);
  return r;
}

// Unregistered first, so Lookup refuses the address before the object is deleted. The destructor
// takes the easy handle off the multi handle.
void CloseRequest(Request* r) {
  Unregister(r);
  if (r->session) r->session->children.erase(r);
  delete r;
}

// A null buffer gives empty text, which clears a credential. An option that does not fit the
// handle's kind fails with ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
bool SetText(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  std::string text = buffer ? TextArg(static_cast<LPCSTR>(buffer), length) : std::string();
  Handle* h = LookupAny(handle);
  if (!h) return false;
  if (h->kind == Kind::Request) {
    auto* r = static_cast<Request*>(h);
    switch (option) {
      // Request credentials apply from the next Send on, not to a transfer already running.
      case INTERNET_OPTION_USERNAME: r->user = text; return true;
      case INTERNET_OPTION_PASSWORD: r->password = text; return true;
      case INTERNET_OPTION_PROXY_USERNAME: r->proxyUser = text; return true;
      case INTERNET_OPTION_PROXY_PASSWORD: r->proxyPassword = text; return true;
    }
  } else if (h->kind == Kind::Connect) {
    auto* c = static_cast<Connect*>(h);
    // A Connect's credentials are copied into each request when HttpOpenRequestA opens it, so a
    // change reaches only requests opened later.
    if (option == INTERNET_OPTION_USERNAME) { c->user = text; return true; }
    if (option == INTERNET_OPTION_PASSWORD) { c->password = text; return true; }
  } else {
    auto* s = static_cast<Session*>(h);
    switch (option) {
      // The agent is read at every Send, so a change applies to every later send of the session.
      case INTERNET_OPTION_USER_AGENT: s->agent = text; return true;
      case INTERNET_OPTION_PROXY_USERNAME: s->proxyUser = text; return true;
      case INTERNET_OPTION_PROXY_PASSWORD: s->proxyPassword = text; return true;
    }
  }
  SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return false;
}

struct InetText {
  DWORD code;
  const char* text;
};

// The texts that vtx::inet::ErrorText hands out. A code not listed gives null.
const InetText kTexts[] = {
    {ERROR_INTERNET_OUT_OF_HANDLES, "No more internet handles could be generated at this time."},
    {ERROR_INTERNET_TIMEOUT, "The operation timed out."},
    {ERROR_INTERNET_EXTENDED_ERROR, "The server returned extended information."},
    {ERROR_INTERNET_INTERNAL_ERROR, "An internal error occurred in the internet connection."},
    {ERROR_INTERNET_INVALID_URL, "The URL is invalid."},
    {ERROR_INTERNET_UNRECOGNIZED_SCHEME, "The URL does not use a recognized protocol."},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "The server name or address could not be resolved."},
    {ERROR_INTERNET_PROTOCOL_NOT_FOUND, "A protocol with the required capabilities was not found."},
    {ERROR_INTERNET_INVALID_OPTION, "The option is invalid."},
    {ERROR_INTERNET_BAD_OPTION_LENGTH, "The length is incorrect for the option type."},
    {ERROR_INTERNET_LOGIN_FAILURE, "The login request was denied."},
    {ERROR_INTERNET_OPERATION_CANCELLED, "The operation was canceled."},
    {ERROR_INTERNET_INCORRECT_HANDLE_TYPE, "The supplied handle is the wrong type for the requested operation."},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE, "The handle is in the wrong state for the requested operation."},
    {ERROR_INTERNET_INCORRECT_FORMAT, "The format of the request is invalid."},
    {ERROR_INTERNET_ITEM_NOT_FOUND, "The requested item could not be located."},
    {ERROR_INTERNET_CANNOT_CONNECT, "A connection with the server could not be established."},
    {ERROR_INTERNET_CONNECTION_ABORTED, "The connection with the server was terminated abnormally."},
    {ERROR_INTERNET_CONNECTION_RESET, "The connection with the server was reset."},
    {ERROR_INTERNET_FORCE_RETRY, "The request must be sent again."},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "The server's security certificate has expired or is not yet valid."},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "The server's security certificate does not name this server."},
    {ERROR_INTERNET_INVALID_CA, "The server's security certificate was not issued by a trusted authority."},
    {ERROR_HTTP_HEADER_NOT_FOUND, "The requested header could not be located."},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "The server response could not be parsed."},
    {ERROR_HTTP_INVALID_HEADER, "The supplied header is invalid."},
    {ERROR_HTTP_REDIRECT_FAILED, "The redirection failed."},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "A secure connection to the server could not be established."},
    {ERROR_INTERNET_PROXY_SERVER_UNREACHABLE, "The proxy server could not be reached."},
};

}  // namespace

// The flags argument is ignored. Only the three access types are accepted, and the proxy string
// goes to libcurl unchanged.
HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD) {
  if (!StartCurl()) {
    SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
    return nullptr;
  }
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* s = new Session;
  s->multi = curl_multi_init();
  if (!s->multi) {
    delete s;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  s->agent = agent ? agent : "";
  s->access = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    s->proxy = proxy;
    // The bypass list is split on ';', space, ',' and tab, and empty pieces are skipped: "<local>;
    // *.lan" gives "<local>" and "*.lan".
    std::string list = proxyBypass ? proxyBypass : "";
    size_t i = 0;
    while (i < list.size()) {
      size_t e = list.find_first_of("; ,\t", i);
      if (e == std::string::npos) e = list.size();
      if (e > i) s->bypass.push_back(list.substr(i, e - i));
      i = e + 1;
    }
  }
  Register(s);
  return s;
}

// Closing a handle also closes everything under it: a Connect closes its requests, a session
// closes all its children and its multi handle.
BOOL InternetCloseHandle(HINTERNET handle) {
  Handle* h = LookupAny(handle);
  if (!h) return FALSE;
  if (h->kind == Kind::Request) {
    CloseRequest(static_cast<Request*>(h));
  } else if (h->kind == Kind::Connect) {
    auto* c = static_cast<Connect*>(h);
    // The requests are collected first, because CloseRequest erases from `children` and would
    // break an iteration over it.
    std::vector<Request*> mine;
    for (Handle* k : c->session->children)
      if (k->kind == Kind::Request && static_cast<Request*>(k)->connect == c) mine.push_back(static_cast<Request*>(k));
    for (Request* r : mine) CloseRequest(r);
    Unregister(c);
    c->session->children.erase(c);
    delete c;
  } else {
    auto* s = static_cast<Session*>(h);
    // The session's children are split by kind so that requests are closed before any Connect is
    // deleted.
    std::vector<Request*> requests;
    std::vector<Connect*> connects;
    for (Handle* k : s->children) {
      if (k->kind == Kind::Request)
        requests.push_back(static_cast<Request*>(k));
      else
        connects.push_back(static_cast<Connect*>(k));
    }
    for (Request* r : requests) CloseRequest(r);
    // The Connects are deleted directly. Their requests were closed in the loop above.
    for (Connect* c : connects) {
      Unregister(c);
      delete c;
    }
    Unregister(s);
    // The multi handle is cleaned up only after the request destructors have taken every easy
    // handle off it.
    curl_multi_cleanup(s->multi);
    delete s;
  }
  return TRUE;
}

// Opens and sends in one step, and returns only after Send has the headers. The context argument
// is ignored.
HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headersLength, DWORD flags, DWORD_PTR) {
  auto* s = Lookup<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (!url) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  CrackedUrl c;
  // If Crack fails, the call returns null without setting an error here.
  if (!Crack(url, c)) return nullptr;
  std::string scheme = Lower(c.scheme);
  if (scheme != "http" && scheme != "https" && scheme != "ftp" && scheme != "ftps") {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  if (c.host.empty()) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  Request* r = NewRequest(s, url, flags);
  if (!r) return nullptr;
  r->http = scheme == "http" || scheme == "https";
  // The headers given here go with this send only and are not kept, so a later HttpSendRequestA
  // does not repeat them.
  if (!Send(r, ParseHeaders(TextArg(headers, headersLength)))) {
    // The error is saved around CloseRequest so that the send failure is the error reported.
    DWORD e = GetLastError();
    CloseRequest(r);
    SetLastError(e);
    return nullptr;
  }
  return r;
}

// The end of the body shows as TRUE with *read at 0.
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, DWORD* read) {
  if (read) *read = 0;
  auto* r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!read || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The request was never sent, or its send could not be started.
  if (!r->active) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  // A zero-length read returns TRUE without pumping the transfer.
  if (toRead == 0) return TRUE;
  Pump(r);
  size_t have = r->pending.size() - r->pos;
  // Hands out at most `toRead` bytes. What is left stays for the next call.
  if (have) {
    size_t n = std::min<size_t>(have, toRead);
    std::memcpy(buffer, r->pending.data() + r->pos, n);
    r->pos += n;
    // Once everything has been read, `pending` is emptied so that it does not keep growing over a
    // long download.
    if (r->pos == r->pending.size()) {
      r->pending.clear();
      r->pos = 0;
    }
    *read = static_cast<DWORD>(n);
    return TRUE;
  }
  // An error surfaces only after every byte received was read. If a server stops after 500 of 1000
  // bytes, the reads return those 500 bytes and then fail with ERROR_INTERNET_CONNECTION_ABORTED.
  if (r->result != CURLE_OK) {
    SetLastError(MapCurl(*r));
    return FALSE;
  }
  return TRUE;
}

// Always reports success and does nothing.
BOOL InternetGoOnline(LPCSTR, HWND, DWORD) { return TRUE; }

// Always reports a LAN connection.
BOOL InternetGetConnectedState(DWORD* flags, DWORD) {
  if (flags) *flags = INTERNET_CONNECTION_LAN;
  return TRUE;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD* bufferLength) {
  // The connected state is answered without any handle.
  if (option == INTERNET_OPTION_CONNECTED_STATE) return ReturnNumber(INTERNET_STATE_CONNECTED, buffer, bufferLength);
  Handle* h = LookupAny(handle);
  if (!h) return FALSE;
  if (h->kind == Kind::Request) {
    auto* r = static_cast<Request*>(h);
    switch (option) {
      case INTERNET_OPTION_URL: {
        char* effective = nullptr;
        // The effective URL, after redirects, exists only once a send has started. Otherwise the
        // URL as opened is returned.
        if (r->active) curl_easy_getinfo(r->easy, CURLINFO_EFFECTIVE_URL, &effective);
        return ReturnText(effective ? effective : r->url, buffer, bufferLength);
      }
      case INTERNET_OPTION_USERNAME: return ReturnText(r->user, buffer, bufferLength);
      case INTERNET_OPTION_PASSWORD: return ReturnText(r->password, buffer, bufferLength);
      // A request reports its session's agent.
      case INTERNET_OPTION_USER_AGENT: return ReturnText(r->session->agent, buffer, bufferLength);
    }
  } else if (h->kind == Kind::Session) {
    auto* s = static_cast<Session*>(h);
    switch (option) {
      case INTERNET_OPTION_USER_AGENT: return ReturnText(s->agent, buffer, bufferLength);
      case INTERNET_OPTION_CONNECT_TIMEOUT: return ReturnNumber(s->connectTimeoutMs, buffer, bufferLength);
      case INTERNET_OPTION_RECEIVE_TIMEOUT: return ReturnNumber(s->receiveTimeoutMs, buffer, bufferLength);
      case INTERNET_OPTION_TOTAL_TIMEOUT: return ReturnNumber(s->totalTimeoutMs, buffer, bufferLength);
    }
  }
  SetLastError(ERROR_INTERNET_INVALID_OPTION);
  return FALSE;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  switch (option) {
    case INTERNET_OPTION_CONNECTED_STATE: {
      DWORD state = 0;
      if (!buffer || bufferLength < sizeof state) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      std::memcpy(&state, buffer, sizeof state);
      // Going offline is refused. Every other state is accepted and changes nothing.
      if (state & INTERNET_STATE_DISCONNECTED_BY_USER) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
      }
      return TRUE;
    }
    case INTERNET_OPTION_USERNAME:
    case INTERNET_OPTION_PASSWORD:
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD:
    case INTERNET_OPTION_USER_AGENT:
      return SetText(handle, option, buffer, bufferLength);
    case INTERNET_OPTION_CONNECT_TIMEOUT:
    case INTERNET_OPTION_RECEIVE_TIMEOUT: {
      Handle* h = LookupAny(handle);
      if (!h) return FALSE;
      if (!buffer || bufferLength < sizeof(DWORD)) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      // The value is stored on the session, whichever handle it came through, so setting it on one
      // request changes it for the whole session.
      Session* s = h->kind == Kind::Session   ? static_cast<Session*>(h)
                   : h->kind == Kind::Request ? static_cast<Request*>(h)->session
                                              : static_cast<Connect*>(h)->session;
      DWORD v;
      std::memcpy(&v, buffer, sizeof v);
      (option == INTERNET_OPTION_CONNECT_TIMEOUT ? s->connectTimeoutMs : s->receiveTimeoutMs) = v;
      return TRUE;
    }
    case INTERNET_OPTION_TOTAL_TIMEOUT: {
      Handle* h = LookupAny(handle);
      if (!h) return FALSE;
      // A Connect handle is refused here, with the same length error.
      if (!buffer || bufferLength < sizeof(DWORD) || h->kind == Kind::Connect) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
      }
      DWORD v;
      std::memcpy(&v, buffer, sizeof v);
      (h->kind == Kind::Session ? static_cast<Session*>(h)->totalTimeoutMs : static_cast<Request*>(h)->totalTimeoutMs) = v;
      return TRUE;
    }
  }
  SetLastError(ERROR_INTERNET_INVALID_OPTION);
  return FALSE;
}

// Only the HTTP service is accepted. Blanks, controls and any of "/?#@" in the server name are
// refused, so "host/path" and "user@host" fail.
HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user, LPCSTR password,
                           DWORD service, DWORD, DWORD_PTR) {
  auto* s = Lookup<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (!server || !*server) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INTERNET_PROTOCOL_NOT_FOUND);
    return nullptr;
  }
  for (const char* p = server; *p; ++p)
    if (static_cast<unsigned char>(*p) <= 0x20 || std::strchr("/?#@", *p)) {
      SetLastError(ERROR_INTERNET_INVALID_URL);
      return nullptr;
    }
  auto* c = new Connect;
  c->session = s;
  c->host = server;
  // An unbracketed IPv6 literal is bracketed, "::1" becoming "[::1]", so that a port can follow it
  // in a URL.
  if (c->host.find(':') != std::string::npos && c->host[0] != '[') c->host = "[" + c->host + "]";
  // Port 0 means the default HTTP port.
  c->port = port ? port : INTERNET_DEFAULT_HTTP_PORT;
  c->user = user ? user : "";
  c->password = password ? password : "";
  Register(c);
  s->children.insert(c);
  return c;
}

// Builds the full URL and a request on it without sending anything. The version, referrer and
// accept types are ignored.
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR object, LPCSTR, LPCSTR, LPCSTR*, DWORD flags,
                           DWORD_PTR) {
  auto* c = Lookup<Connect>(connection, Kind::Connect);
  if (!c) return nullptr;
  std::string path = object ? object : "";
  if (path.empty() || path[0] != '/') path = "/" + path;
  bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
  std::string url = std::string(secure ? "https://" : "http://") + c->host + ":" + std::to_string(c->port) + path;
  Request* r = NewRequest(c->session, url, flags);
  if (!r) return nullptr;
  r->connect = c;
  // An empty verb means GET. The Connect's credentials are copied now.
  r->verb = verb && *verb ? verb : "GET";
  r->user = c->user;
  r->password = c->password;
  return r;
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
  auto* r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!r->http) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  // A send again without a body repeats the request as it was.
  if (optional)
    r->body.assign(static_cast<const char*>(optional), optionalLength);
  else if (!r->sent)
    r->body.clear();
  // The headers passed here go with this send only.
  return Send(r, ParseHeaders(TextArg(headers, headersLength))) ? TRUE : FALSE;
}

BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) {
  auto* r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!headers) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HeaderList list = ParseHeaders(TextArg(headers, headersLength));
  if (list.empty()) {
    SetLastError(ERROR_HTTP_INVALID_HEADER);
    return FALSE;
  }
  // Each parsed header is applied in turn, so a header named twice in one call sees the effect of
  // its first occurrence.
  for (auto& h : list) {
    bool exists = HasHeader(*r, h.first.c_str());
    // With REPLACE, every header of that name is removed, then the new one is added only if its
    // value is not empty. An empty value thus just deletes.
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      std::erase_if(r->headers, [&](const auto& x) { return IEquals(x.first, h.first.c_str()); });
      if (!h.second.empty()) r->headers.push_back(h);
    } else if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      // With ADD_IF_NEW, a name that is already present is left as it was.
      if (!exists) r->headers.push_back(h);
    } else if (!h.second.empty()) {
      // With neither flag, the header is appended even if its name is present, but an empty value
      // is ignored.
      r->headers.push_back(h);
    }
  }
  return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD*) {
  auto* r = Lookup<Request>(request, Kind::Request);
  if (!r) return FALSE;
  if (!r->http) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  if (!r->active) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  std::string value;
  bool found = false;
  // The last occurrence wins. Status lines are skipped even though they contain a ':'.
  auto header = [&](const char* name) {
    for (const auto& line : r->answerHeaders) {
      size_t colon = line.find(':');
      if (colon != std::string::npos && line.compare(0, 5, "HTTP/") != 0 && IEquals(Trim(line.substr(0, colon)), name)) {
        value = Trim(line.substr(colon + 1));
        found = true;
      }
    }
  };
  switch (infoLevel & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE:
      // A status of 0, meaning none was parsed, counts as not found.
      if (r->status) {
        value = std::to_string(r->status);
        found = true;
      }
      break;
    case HTTP_QUERY_STATUS_TEXT:
      // The text after the second space: "HTTP/1.1 404 Not Found" gives "Not Found", while "HTTP/2
      // 200" gives an empty text that still counts as found.
      if (!r->answerHeaders.empty() && r->answerHeaders[0].compare(0, 5, "HTTP/") == 0) {
        const std::string& s = r->answerHeaders[0];
        size_t a = s.find(' ');
        size_t b = a == std::string::npos ? a : s.find(' ', a + 1);
        value = b == std::string::npos ? "" : s.substr(b + 1);
        found = true;
      }
      break;
    case HTTP_QUERY_CONTENT_LENGTH: header("Content-Length"); break;
    // Each stored line gets CRLF, and one more CRLF ends the block.
    case HTTP_QUERY_RAW_HEADERS_CRLF:
      for (const auto& line : r->answerHeaders) value += line + "\r\n";
      value += "\r\n";
      found = !r->answerHeaders.empty();
      break;
    default:
      SetLastError(ERROR_INTERNET_INVALID_OPTION);
      return FALSE;
  }
  if (!found) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  // The whole value must be decimal and no greater than 0xFFFFFFFF: "12abc" and "" are refused
  // with ERROR_HTTP_INVALID_HEADER.
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end || v > 0xFFFFFFFFull) {
      SetLastError(ERROR_HTTP_INVALID_HEADER);
      return FALSE;
    }
    return ReturnNumber(static_cast<DWORD>(v), buffer, bufferLength);
  }
  return ReturnText(value, buffer, bufferLength);
}

// A null handler removes the current one.
void SetInternetErrorDialog(InternetErrorDialogHandler handler) { g_dialog.store(handler); }

DWORD InternetErrorDlg(HWND parent, HINTERNET request, DWORD error, DWORD flags, LPVOID*) {
  InternetErrorDialogHandler handler = g_dialog.load();
  // With no handler installed, the dialog counts as cancelled.
  if (!handler) return ERROR_CANCELLED;
  return handler(parent, request, error, flags);
}

namespace vtx::inet {

// The bound that this thread's last MapCurl call published. Each Send clears it.
std::string LastBoundText() { return t_boundText; }

// Feeds a raw header block through OnHeader and queries every HttpQueryInfoA level as text and as
// a number on a Request on the stack, and all the results are dropped. The request has no easy
// handle, so its destructor makes no libcurl call, and it is registered only while the queries
// run.
void ParseAnswerHeaders(const char* data, size_t size) {
  Request r;
  r.active = true;
  Register(&r);
  // Line by line, each with its line end, as the transfer library hands them over.
  for (size_t start = 0; start < size;) {
    // "HTTP/1.1 200 OK\r\nA: b\r\n" is fed as pieces of 17 and 6 bytes. A last piece without LF
    // runs to the end of the data.
    const void* lf = std::memchr(data + start, '\n', size - start);
    size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - data) + 1 : size;
    // Stops at the first line that OnHeader refuses, as libcurl would end the transfer.
    if (OnHeader(const_cast<char*>(data + start), 1, end - start, &r) != end - start) break;
    start = end;
  }
  // Results go into a 512-byte buffer. A longer text fails in ReturnText and is dropped like every
  // other result.
  static const DWORD kLevels[] = {HTTP_QUERY_STATUS_CODE, HTTP_QUERY_STATUS_TEXT, HTTP_QUERY_CONTENT_LENGTH,
                                  HTTP_QUERY_RAW_HEADERS_CRLF};
  char text[512];
  for (DWORD level : kLevels) {
    for (DWORD flags : {0u, HTTP_QUERY_FLAG_NUMBER}) {
      DWORD length = sizeof text;
      HttpQueryInfoA(&r, level | flags, text, &length, nullptr);
    }
  }
  Unregister(&r);
}

// True only if libcurl's one global initialisation succeeded.
bool Available() { return StartCurl(); }

const char* ErrorText(DWORD code) {
  for (const auto& t : kTexts)
    if (t.code == code) return t.text;
  return nullptr;
}

std::string MaskPasswords(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    size_t start = at + 3;
    size_t end = text.find_first_of("/?#\"'<> \t\r\n", start);
    if (end == std::string::npos) end = text.size();
    // The last '@' in the authority ends the password, so "u:p@ss@h" is masked whole, as
    // "u:***@h".
    size_t userEnd = text.rfind('@', end - 1);
    if (userEnd == std::string::npos || userEnd < start || end == start) continue;
    size_t colon = text.find(':', start);
    // A user name without a password is left as it is.
    if (colon >= userEnd) continue;  // a user name alone
    // Copies everything up to and including the ':', then the mask. Copying resumes at the '@'.
    out.append(text, from, colon + 1 - from).append("***");
    from = userEnd;
  }
  // If nothing was masked, the original text is returned unchanged.
  return from == 0 ? text : out.append(text, from, std::string::npos);
}

}  // namespace vtx::inet
