// The text of the internet calls: text arguments, answers in a caller's buffer, and URLs in their
// canonical form (InternetCanonicalizeUrlA) and cracked into their parts (InternetCrackUrlA).
#include "platform/inet_url.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace vtx::ineturl {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool IEquals(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

std::string TextArg(LPCSTR text, DWORD length) {
  if (!text) return {};
  if (length == 0 || length == 0xFFFFFFFFu) return text;
  return std::string(text, strnlen(text, length));
}

void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

bool ReturnText(const std::string& text, LPVOID buffer, DWORD* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!buffer || *length <= text.size()) {
    *length = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size());
  return true;
}

bool ReturnNumber(DWORD value, LPVOID buffer, DWORD* length) {
  if (!length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!buffer || *length < sizeof(DWORD)) {
    *length = sizeof(DWORD);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  std::memcpy(buffer, &value, sizeof value);
  *length = sizeof(DWORD);
  return true;
}

namespace {

// ---- URL text ----

// Length of "scheme:" at the start (0 when there is none).
size_t SchemeLength(const std::string& url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return 0;
  size_t i = 1;
  while (i < url.size() && (std::isalnum(static_cast<unsigned char>(url[i])) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  return i < url.size() && url[i] == ':' ? i + 1 : 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX to bytes; "%00" stays as it is, since a NUL would cut the text short.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = HexValue(s[i + 1]), l = HexValue(s[i + 2]);
      if (h >= 0 && l >= 0 && (h | l)) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string Encode(const std::string& s, DWORD flags) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool enc;
    if (flags & ICU_ENCODE_SPACES_ONLY)
      enc = c == ' ';
    else
      enc = c <= 0x20 || c >= 0x7F || std::strchr("\"<>^`{|}", c) != nullptr || (c == '%' && (flags & ICU_ENCODE_PERCENT));
    if (enc) {
      AppendEscaped(out, c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// "." and ".." segments of an absolute path.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 1;
  bool trailing = false;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    trailing = false;
    if (seg == ".") {
      trailing = true;
    } else if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else {
      out.push_back(seg);
    }
    i = j + 1;
  }
  std::string r;
  for (const auto& s : out) r += "/" + s;
  if (trailing || r.empty()) r += "/";
  return r;
}

bool CanonicalizeText(const std::string& input, DWORD flags, std::string& out) {
  std::string url = Trim(input);
  if (url.empty()) {
    out.clear();
    return true;
  }
  size_t sl = SchemeLength(url);
  if (!sl) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return false;
  }
  std::string scheme = Lower(url.substr(0, sl));
  std::string rest = url.substr(sl);
  std::string tail;
  if (scheme != "file:") {
    size_t t = rest.find_first_of("?#");
    if (t != std::string::npos) {
      tail = rest.substr(t);
      rest.erase(t);
    }
  }
  const bool browser = (flags & ICU_BROWSER_MODE) != 0;
  if (flags & (ICU_DECODE | ICU_ESCAPE)) {
    rest = Decode(rest);
    if (!browser) tail = Decode(tail);
  }
  if (!(flags & ICU_NO_META)) {
    size_t pathStart = 0;
    if (rest.compare(0, 2, "//") == 0) {
      pathStart = rest.find('/', 2);
      if (pathStart == std::string::npos) pathStart = rest.size();
    }
    if (pathStart < rest.size() && rest[pathStart] == '/')
      rest = rest.substr(0, pathStart) + RemoveDotSegments(rest.substr(pathStart));
  }
  if (!(flags & ICU_NO_ENCODE)) {
    rest = Encode(rest, flags);
    if (!browser) tail = Encode(tail, flags);
  }
  out = scheme + rest + tail;
  return true;
}

}  // namespace

bool Crack(const std::string& url, CrackedUrl& c) {
  size_t sl = SchemeLength(url);
  if (!sl) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return false;
  }
  c.scheme = url.substr(0, sl - 1);
  std::string ls = Lower(c.scheme);
  INTERNET_PORT defPort = 0;
  if (ls == "http") { c.nScheme = INTERNET_SCHEME_HTTP; defPort = 80; }
  else if (ls == "https") { c.nScheme = INTERNET_SCHEME_HTTPS; defPort = 443; }
  else if (ls == "ftp") { c.nScheme = INTERNET_SCHEME_FTP; defPort = 21; }
  else if (ls == "file") c.nScheme = INTERNET_SCHEME_FILE;
  size_t i = sl;
  if (url.compare(i, 2, "//") == 0) {
    i += 2;
    size_t end = url.find_first_of("/?#", i);
    if (end == std::string::npos) end = url.size();
    size_t at = url.rfind('@', end - 1);
    if (at != std::string::npos && at >= i && end > i) {
      size_t colon = url.find(':', i);
      c.userAt = i;
      if (colon != std::string::npos && colon < at) {
        c.user = url.substr(i, colon - i);
        c.passwordAt = colon + 1;
        c.password = url.substr(colon + 1, at - colon - 1);
      } else {
        c.user = url.substr(i, at - i);
      }
      i = at + 1;
    }
    c.hostAt = i;
    std::string hostport = url.substr(i, end - i);
    size_t portColon = std::string::npos;
    if (!hostport.empty() && hostport[0] == '[') {
      size_t close = hostport.find(']');
      if (close == std::string::npos) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return false;
      }
      c.host = hostport.substr(0, close + 1);
      if (close + 1 < hostport.size()) {
        if (hostport[close + 1] != ':') {
          SetLastError(ERROR_INTERNET_INVALID_URL);
          return false;
        }
        portColon = close + 1;
      }
    } else {
      portColon = hostport.find(':');
      c.host = hostport.substr(0, portColon);
    }
    c.port = defPort;
    if (portColon != std::string::npos) {
      std::string digits = hostport.substr(portColon + 1);
      if (!digits.empty()) {
        unsigned long v = 0;
        for (char d : digits) {
          if (d < '0' || d > '9' || (v = v * 10 + (d - '0')) > 65535) {
            SetLastError(ERROR_INTERNET_INVALID_URL);
            return false;
          }
        }
        c.port = static_cast<INTERNET_PORT>(v);
      }
    }
    i = end;
  } else {
    c.port = defPort;
  }
  size_t q = url.find_first_of("?#", i);
  if (c.nScheme == INTERNET_SCHEME_FILE) q = std::string::npos;
  c.pathAt = i;
  c.path = url.substr(i, q == std::string::npos ? std::string::npos : q - i);
  if (q != std::string::npos) {
    c.extraAt = q;
    c.extra = url.substr(q);
  } else {
    c.extraAt = url.size();
  }
  return true;
}

namespace {

bool FillComponent(LPCSTR url, const std::string& value, size_t at, bool decode, LPSTR& field, DWORD& length) {
  if (field) {
    std::string v = decode ? Decode(value) : value;
    if (length <= v.size()) {
      length = static_cast<DWORD>(v.size() + 1);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(field, v.c_str(), v.size() + 1);
    length = static_cast<DWORD>(v.size());
  } else if (length) {
    field = value.empty() ? nullptr : const_cast<char*>(url) + at;
    length = static_cast<DWORD>(value.size());
  }
  return true;
}

}  // namespace

}  // namespace vtx::ineturl

using namespace vtx::ineturl;

BOOL InternetCanonicalizeUrlA(LPCSTR url, LPSTR buffer, DWORD* bufferLength, DWORD flags) {
  if (!url || !bufferLength) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string out;
  if (!CanonicalizeText(url, flags, out)) return FALSE;
  return ReturnText(out, buffer, bufferLength);
}

BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* parts) {
  if (!url || !parts || parts->dwStructSize < sizeof(URL_COMPONENTSA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Offsets of the cracked text are offsets into the caller's text too.
  std::string text = TextArg(url, urlLength);
  CrackedUrl c;
  if (!Crack(text, c)) return FALSE;
  bool decode = (flags & (ICU_DECODE | ICU_ESCAPE)) != 0;
  parts->nScheme = c.nScheme;
  parts->nPort = c.port;
  return FillComponent(url, c.scheme, 0, false, parts->lpszScheme, parts->dwSchemeLength) &&
                 FillComponent(url, c.host, c.hostAt, decode, parts->lpszHostName, parts->dwHostNameLength) &&
                 FillComponent(url, c.user, c.userAt, decode, parts->lpszUserName, parts->dwUserNameLength) &&
                 FillComponent(url, c.password, c.passwordAt, decode, parts->lpszPassword, parts->dwPasswordLength) &&
                 FillComponent(url, c.path, c.pathAt, decode, parts->lpszUrlPath, parts->dwUrlPathLength) &&
                 FillComponent(url, c.extra, c.extraAt, decode, parts->lpszExtraInfo, parts->dwExtraInfoLength)
             ? TRUE
             : FALSE;
}
