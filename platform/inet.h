// The WinINet subset the update engine calls: sessions, URL requests, HTTP requests on a
// server connection, options, status and header queries, URL canonicalisation and cracking.
// Failures set the last error to the WinINet number (12xxx) or a Win32 code.
#pragma once
#include <string>

#include "platform/errors.h"
#include "platform/types.h"

using HINTERNET = void*;
struct HWND__;
using HWND = HWND__*;
using INTERNET_PORT = WORD;

// Access types of InternetOpenA.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

// Request flags.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_DATE_INVALID = 0x00002000;
constexpr DWORD INTERNET_FLAG_IGNORE_CERT_CN_INVALID = 0x00001000;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;

constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

// Options.
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;   // DWORD, milliseconds
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;   // DWORD, milliseconds without data
constexpr DWORD INTERNET_OPTION_USERNAME = 28;
constexpr DWORD INTERNET_OPTION_PASSWORD = 29;
constexpr DWORD INTERNET_OPTION_URL = 34;              // query: the address finally requested
constexpr DWORD INTERNET_OPTION_USER_AGENT = 41;
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr DWORD INTERNET_OPTION_CONNECTED_STATE = 50;
// Our own, beyond WinINet's numbers: the limit of a request's whole time, from its send to the
// last byte of its answer, however the server paces it (DWORD, milliseconds; session or request,
// the smaller counts).
constexpr DWORD INTERNET_OPTION_TOTAL_TIMEOUT = 0x10001;
constexpr DWORD INTERNET_STATE_CONNECTED = 0x00000001;
constexpr DWORD INTERNET_STATE_DISCONNECTED_BY_USER = 0x00000010;
constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;

// HttpQueryInfoA levels.
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// HttpAddRequestHeadersA modifiers.
constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// Canonicalising and cracking flags.
constexpr DWORD ICU_ESCAPE = 0x80000000;
constexpr DWORD ICU_NO_ENCODE = 0x20000000;
constexpr DWORD ICU_DECODE = 0x10000000;
constexpr DWORD ICU_NO_META = 0x08000000;
constexpr DWORD ICU_ENCODE_SPACES_ONLY = 0x04000000;
constexpr DWORD ICU_BROWSER_MODE = 0x02000000;
constexpr DWORD ICU_ENCODE_PERCENT = 0x00001000;

// InternetErrorDlg flags.
constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;

enum : DWORD {
  INTERNET_ERROR_BASE = 12000,
  ERROR_INTERNET_OUT_OF_HANDLES = 12001,
  ERROR_INTERNET_TIMEOUT = 12002,
  ERROR_INTERNET_EXTENDED_ERROR = 12003,
  ERROR_INTERNET_INTERNAL_ERROR = 12004,
  ERROR_INTERNET_INVALID_URL = 12005,
  ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
  ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
  ERROR_INTERNET_PROTOCOL_NOT_FOUND = 12008,
  ERROR_INTERNET_INVALID_OPTION = 12009,
  ERROR_INTERNET_BAD_OPTION_LENGTH = 12010,
  ERROR_INTERNET_LOGIN_FAILURE = 12015,
  ERROR_INTERNET_OPERATION_CANCELLED = 12017,
  ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018,
  ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019,
  ERROR_INTERNET_INCORRECT_FORMAT = 12027,
  ERROR_INTERNET_ITEM_NOT_FOUND = 12028,
  ERROR_INTERNET_CANNOT_CONNECT = 12029,
  ERROR_INTERNET_CONNECTION_ABORTED = 12030,
  ERROR_INTERNET_CONNECTION_RESET = 12031,
  ERROR_INTERNET_FORCE_RETRY = 12032,
  ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037,
  ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
  ERROR_INTERNET_INVALID_CA = 12045,
  ERROR_HTTP_HEADER_NOT_FOUND = 12150,
  ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,
  ERROR_HTTP_INVALID_HEADER = 12153,
  ERROR_HTTP_REDIRECT_FAILED = 12156,
  ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157,
  ERROR_INTERNET_PROXY_SERVER_UNREACHABLE = 12165,
};

enum INTERNET_SCHEME : int32_t {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_DEFAULT = 0,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
};

// A component with a buffer and a length is copied into it (NUL-terminated); a component with no
// buffer and a nonzero length gets a pointer into the address and its length.
struct URL_COMPONENTSA {
  DWORD dwStructSize;
  LPSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPSTR lpszUserName;
  DWORD dwUserNameLength;
  LPSTR lpszPassword;
  DWORD dwPasswordLength;
  LPSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
// Closing a session closes its connections and requests too.
BOOL InternetCloseHandle(HINTERNET handle);
// Sends the request and returns once the answer's headers are there (the body is read with
// InternetReadFile). http, https and ftp addresses.
HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers, DWORD headersLength,
                           DWORD flags, DWORD_PTR context);
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, DWORD* read);
// Offline mode does not exist here: always online.
BOOL InternetGoOnline(LPCSTR url, HWND parent, DWORD reserved);
BOOL InternetGetConnectedState(DWORD* flags, DWORD reserved);
BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD* bufferLength);
// The connected state (no handle) can only be set to connected: there is no offline mode.
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength);
HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR object, LPCSTR version,
                           LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Sends (or sends again) the request with its body; returns once the answer's headers are there.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers);
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index);
// Too small a buffer: ERROR_INSUFFICIENT_BUFFER with the size needed (NUL included).
BOOL InternetCanonicalizeUrlA(LPCSTR url, LPSTR buffer, DWORD* bufferLength, DWORD flags);
BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components);

// The authentication dialog: only a GUI installs one. It may set the credential options on the
// request and answers ERROR_INTERNET_FORCE_RETRY to have the request sent again. Without one
// InternetErrorDlg answers ERROR_CANCELLED.
using InternetErrorDialogHandler = DWORD (*)(HWND parent, HINTERNET request, DWORD error, DWORD flags);
void SetInternetErrorDialog(InternetErrorDialogHandler handler);
DWORD InternetErrorDlg(HWND parent, HINTERNET request, DWORD error, DWORD flags, LPVOID* data);

namespace vtx::inet {
// False when the transfer library cannot start; nothing else works then.
bool Available();
// Our text of a WinINet error (12000-12999), null for other codes.
const char* ErrorText(DWORD code);
// Bounds of every answer besides the time: the length of one header line and of all headers.
constexpr size_t kMaxHeaderLine = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// When the last failed call of this thread was a bound of the answer (its whole time, a header line
// or the headers), the bound in words ("did not finish its answer within 300 seconds"); else empty.
std::string LastBoundText();
// The header lines of one answer (status line first), through the same handling and queries as an
// answer that a server sent. The entry of the fuzz target of that parser.
void ParseAnswerHeaders(const char* data, size_t size);
// The text with the password of every address in it ("scheme://user:password@host") shown as
// "***", for what a person or a file gets to see.
std::string MaskPasswords(const std::string& text);
}  // namespace vtx::inet
