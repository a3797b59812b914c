// The text of the internet calls, shared by the inet files and private to them: the helpers for
// the calls' text arguments and for answers in a caller's buffer, and a URL cracked into its parts.
#pragma once
#include <cstddef>
#include <string>

#include "platform/inet.h"

namespace vtx::ineturl {

std::string Lower(std::string s);
bool IEquals(const std::string& a, const char* b);
std::string Trim(const std::string& s);
// A text argument with a WinINet length: (DWORD)-1 or 0 means NUL-terminated.
std::string TextArg(LPCSTR text, DWORD length);
// Appends a byte as %XX.
void AppendEscaped(std::string& out, unsigned char c);

// An answer in the caller's buffer; when it does not fit, the size it needs in `*length` and
// ERROR_INSUFFICIENT_BUFFER.
bool ReturnText(const std::string& text, LPVOID buffer, DWORD* length);
bool ReturnNumber(DWORD value, LPVOID buffer, DWORD* length);

struct CrackedUrl {
  std::string scheme, user, password, host, path, extra;
  INTERNET_SCHEME nScheme = INTERNET_SCHEME_UNKNOWN;
  INTERNET_PORT port = 0;
  // Offsets into the address for the pointer form.
  size_t schemeAt = 0, userAt = 0, passwordAt = 0, hostAt = 0, pathAt = 0, extraAt = 0;
};

// False with the last error set when the text is no URL.
bool Crack(const std::string& url, CrackedUrl& c);

}  // namespace vtx::ineturl
