// The frame every operation shares: exceptions, the session, client validation and the utilities.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "engine/currency/allcurrencies.h"
#include "engine/foundation/calculator.h"
#include "engine/foundation/regvalue.h"
#include "engine/foundation/resourcelib.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/timetext.h"
#include "engine/notify/notifychannels.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/native/syscalls.h"
#include "platform/numtext.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/systime.h"
#include "webservice/web/operations.h"

SendVXVMessageTimeoutFn g_pfnSendVXVMessageTimeout = nullptr;
// Null sends ExecuteClientValidation down its E_SERVER_UNAVAILABLE path. That is the direct run of
// the validator, or a refusal when an account is configured.
PipeExecuteFn g_pfnPipeExecute = nullptr;
// The wait passed to vtx::RunProgram for a validator started directly, in milliseconds.
DWORD g_dwValidatorTimeoutMs = 30000;
DWORD g_dwSettingsLockTimeoutMs = 30000;

namespace {
constexpr UINT kTextBadValidator = 439;
constexpr UINT kTextNoCurrency = 512;
constexpr UINT kTextNotSet = 526;

// A text of the catalogue, loaded for this one look-up.
std::string CatalogueText(UINT id) {
  // The resource library is loaded and freed around each look-up. A library that fails to load
  // yields an empty text, which ThrowText replaces by its English fallback.
  HMODULE module = LoadResourceLibrary(g_szAppKey);
  if (!module) return {};
  std::string text = LoadText(module, id, 999);
  FreeLibrary(module);
  return text;
}

// Every message thrown here is the catalogue's text when that is non-empty, else the fallback; the
// parameter name stays empty.
[[noreturn]] void ThrowText(WebException::Kind kind, UINT id, const char* fallback, HRESULT hr) {
  std::string text = CatalogueText(id);
  throw WebException(kind, text.empty() ? fallback : text, "", hr);
}
}  // namespace

// Maps each kind to the .NET exception type the host reports; a value outside the switch falls to
// System.Exception.
const char* WebException::TypeName() const {
  switch (m_kind) {
    case Kind::Application: return "System.ApplicationException";
    case Kind::Argument: return "System.ArgumentException";
    case Kind::ArgumentNull: return "System.ArgumentNullException";
    case Kind::OutOfMemory: return "System.OutOfMemoryException";
    case Kind::Refused: return "System.UnauthorizedAccessException";
    case Kind::HResult: return "System.Runtime.InteropServices.COMException";
  }
  return "System.Exception";
}

// Argument, ArgumentNull and Refused count as the client's fault; Application, OutOfMemory and
// HResult count as the server's.
bool WebException::IsClientFault() const {
  return m_kind == Kind::Argument || m_kind == Kind::ArgumentNull || m_kind == Kind::Refused;
}

void ThrowAppException(UINT id) { ThrowText(WebException::Kind::Application, id, "Undefined Exception", COR_E_APPLICATION); }
void ThrowNoCurrencyException() { ThrowText(WebException::Kind::Argument, kTextNoCurrency, "Currency not found.", E_INVALIDARG); }
void ThrowNotSetException() { ThrowText(WebException::Kind::Argument, kTextNotSet, "Currency rate not set.", E_INVALIDARG); }

// E_OUTOFMEMORY and E_INVALIDARG get their own kinds and fixed texts. Any other code becomes an
// HResult exception whose text carries the system description when vtx::ResultCodeText has one,
// else reads as "Exception from HRESULT: 0x80004005".
void ThrowHResult(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) throw WebException(WebException::Kind::OutOfMemory, "Out of memory.", "", hr);
  if (hr == E_INVALIDARG)
    throw WebException(WebException::Kind::Argument, "Value does not fall within the expected range.", "", hr);
  // snprintf cuts a description that would not fit the 300 bytes rather than writing past them.
  char text[300];
  const char* system = vtx::ResultCodeText(hr);
  if (system)
    std::snprintf(text, sizeof text, "%s (0x%08X)", system, hr);
  else
    std::snprintf(text, sizeof text, "Exception from HRESULT: 0x%08X", hr);
  throw WebException(WebException::Kind::HResult, text, "", hr);
}

// A null managed string leaves m_text unassigned. A conversion that gives null for a non-null
// string is treated as failed allocation.
StringToAnsi::StringToAnsi(const ManagedString& s) {
  if (!s) return;
  m_text = s->c_str();
  if (m_text.IsNull()) throw std::bad_alloc();
}

StringToUni::StringToUni(const ManagedString& s) : m_text(s) {}

// Reads the registry value anew on each call.
char16_t GetSeparator() {
  RegStringValueW value;
  if (SUCCEEDED(value.Load(HKEY_LOCAL_MACHINE, g_szAppKey, "Separator")) && value.GetString()) {
    char16_t c = value.GetString()[0];
    // A letter, digit, blank or control character would split the numbers themselves.
    if (c > 0x20 && c < 0x7F && !std::isalnum(static_cast<int>(c))) return c;
  }
  // Reached for a missing or rejected value, such as "a", "5" or a blank; "," or "|" passes the
  // test above.
  return u';';
}

// A text starting with a digit is read as a number, so "1033" gives 1033, and the list is not
// consulted. Any other text is looked up by name. A null text, missing settings, no list or no
// match give LOCALE_SYSTEM_DEFAULT.
LCID GetLocaleID(const ManagedString& text, const CSettings* settings) {
  if (!text) return LOCALE_SYSTEM_DEFAULT;
  const char16_t* p = text->c_str();
  if (*p >= u'0' && *p <= u'9') return vtx::TextToUnsigned<char16_t>(p, nullptr, 0);
  if (settings) {
    StringToAnsi name(text);
    const CCurrencyLocaleList* list = settings->GetLocaleList();
    if (list)
      if (const CCurrencyLocale* locale = list->Find(name.GetAnsi())) return locale->GetLCID();
  }
  return LOCALE_SYSTEM_DEFAULT;
}

// An empty buffer fails at once. The shift is the offset in file-time ticks, and ticks plus shift
// is checked to stay within 0..INT64_MAX, so times near either end fail instead of wrapping.
bool TimeToLocalString(const FILETIME& utc, char* buffer, size_t size) {
  if (size == 0) return false;
  // The offset of the present moment, for the time and for its suffix, as the system's conversion
  // of a file time to local time has it: a moment in winter, asked in summer, carries the summer
  // offset.
  timespec realtime{};
  vtx::sys::ClockGettime(CLOCK_REALTIME, &realtime);
  const time_t now = realtime.tv_sec;
  tm present{};
  if (!localtime_r(&now, &present)) return false;
  const int64_t offset = present.tm_gmtoff;  // seconds east of UTC
  const int64_t ticks = static_cast<int64_t>(FileTimeToU64(utc));
  const int64_t shift = offset * static_cast<int64_t>(kFileTimeTicksPerSecond);
  if (ticks < 0 || (shift < 0 && ticks < -shift) || (shift > 0 && ticks > INT64_MAX - shift)) return false;
  const FILETIME local = U64ToFileTime(static_cast<uint64_t>(ticks + shift));
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&local, &st)) return false;
  // The suffix comes from the absolute offset in minutes: +3600 s gives 60 minutes and "+01:00",
  // and -19800 s gives 330 minutes and "-05:30".
  const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  int n = std::snprintf(buffer, size, "%d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", st.wYear, st.wMonth, st.wDay,
                        st.wHour, st.wMinute, st.wSecond, offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                        static_cast<int>(minutes % 60));
  // Also false when snprintf would have truncated, so a true result holds the whole text.
  return n > 0 && static_cast<size_t>(n) < size;
}

// Gives S_OK when no validator is configured or its command line names no program. Otherwise the
// result is the messenger's or the program's: 0 accepts, and any other value (an exit status or a
// failing HRESULT) refuses.
HRESULT ExecuteClientValidation(const CSettings& settings, uint32_t, const char* clientKey, CStringA* error) {
  const CSettingsData* data = settings.GetData();
  if (!data) return E_UNEXPECTED;
  if (data->ClientValidation.IsEmpty()) return S_OK;
  CStringA program, parameters;
  SplitCommandLine(data->ClientValidation, program, parameters);
  if (program.IsEmpty()) return S_OK;
  // A program holding a backslash, slash or colon is refused before anything runs, with the
  // catalogue's explanation or the English one.
  if (std::strpbrk(program, "\\/:")) {
    if (error) {
      char* text = PrintFormatMessage(kTextBadValidator, settings.GetResourceLibrary(), program.c_str(), "Validators");
      if (text) {
        *error = text;
        LocalFree(text);
      } else {
        std::string fallback = std::string("The client validation program \"") + program.c_str() +
                               "\" must be a plain file name in the \"Validators\" folder.";
        *error = fallback.c_str();
      }
    }
    return E_INVALIDARG;
  }
  CStringA domain, user;
  if (!data->ClientValidationUserName.IsEmpty()) {
    std::string account = data->ClientValidationUserName.c_str();
    // "CORP\svc" splits at the first backslash into domain "CORP" and user "svc"; a name without
    // one leaves the domain empty.
    size_t slash = account.find('\\');
    if (slash == std::string::npos) {
      user = account.c_str();
    } else {
      domain = account.substr(0, slash).c_str();
      user = account.substr(slash + 1).c_str();
    }
  }
  std::string key;
  bool hasKey = clientKey != nullptr;
  if (hasKey) {
    // The key keeps at most 254 bytes. In UTF-8, if the byte after the cut is a continuation byte
    // (10xxxxxx), cut moves back onto the lead byte, so the split character is dropped whole.
    size_t cut = strnlen(clientKey, 254);
    // In a multi-byte code page the cut must not split a character.
    if (vtx::AnsiCodePageIsUtf8() && clientKey[cut])
      while (cut > 0 && (static_cast<unsigned char>(clientKey[cut]) & 0xC0) == 0x80) --cut;
    key.assign(clientKey, cut);
    // Quotes, backslashes, slashes and colons become '_', so a:b"c gives a_b_c and the key cannot
    // end its quoted argument below.
    for (char& c : key)
      if (c == '"' || c == '\\' || c == '/' || c == ':') c = '_';
  }
  CStringA folder;
  HRESULT hr = GetVXFolderName(folder, "Validators");
  if (FAILED(hr)) return hr;
  {
    // The folder comes from the store, which the product's group writes.
    vtx::ProgramStart named;
    named.program = program.c_str();
    named.directory = folder.c_str();
    // Both ways of starting the program are checked here first; a non-empty reason refuses with
    // E_ACCESSDENIED and that reason as the text.
    if (std::string why = vtx::UntrustedProgramReason(named); !why.empty()) {
      std::string text = "The client validation program \"" + std::string(program.c_str()) + "\" is refused: " + why;
      if (error) *error = text.c_str();
      return E_ACCESSDENIED;
    }
  }

  // Only E_SERVER_UNAVAILABLE, whether from no messenger or from the messenger itself, falls
  // through to the direct run below.
  hr = E_SERVER_UNAVAILABLE;
  if (g_pfnPipeExecute) {
    // The key travels as one quoted argument; it holds neither '"' nor '\' any more.
    std::string params = parameters.IsNull() ? "" : parameters.c_str();
    // Parameters "-v" and key abc give -v "abc"; with no parameters, just "abc".
    if (hasKey) params += (params.empty() ? "\"" : " \"") + key + "\"";
    hr = g_pfnPipeExecute(program, params.c_str(), folder, user.c_str(), domain.c_str(),
                          data->ClientValidationPassword.c_str(), 1);
  }
  if (hr != E_SERVER_UNAVAILABLE) return hr;
  // A configured account is never bypassed: without the messenger the program runs with the
  // service's own rights, so it runs directly only when no account is configured.
  if (!user.IsEmpty()) return E_SERVER_UNAVAILABLE;

  // The direct run passes the key as its own argument after the split parameters, so it needs no
  // quotes.
  vtx::ProgramStart start;
  start.program = program.c_str();
  start.arguments = vtx::SplitParameterText(parameters.IsNull() ? "" : parameters.c_str());
  if (hasKey) start.arguments.push_back(key);
  start.directory = folder.c_str();
  // If RunProgram leaves code untouched, E_FAIL remains and refuses the client.
  DWORD code = E_FAIL;
  hr = vtx::RunProgram(start, g_dwValidatorTimeoutMs, &code);
  // A failing start returns its HRESULT; otherwise the program's exit status is the result.
  return FAILED(hr) ? hr : code;
}

namespace Hulvane::Web::Services {

// The parameter name appears both in the text and as the exception's parameter name.
void ThrowNull(const char* param) {
  throw WebException(WebException::Kind::ArgumentNull, std::string("Value cannot be null. Parameter name: ") + param,
                     param, E_POINTER);
}

void ThrowArgument(const char* message, const char* param) {
  throw WebException(WebException::Kind::Argument, message, param, E_INVALIDARG);
}

// Any non-zero result of the session's validator throws Refused. The text is the validator's
// explanation when there is one, else one of the two built below.
void Validate(CVantrexSession& session, const ManagedString& clientKey) {
  StringToAnsi key(clientKey);
  CStringA error;
  HRESULT hr = ExecuteClientValidation(session.GetSettings(), 0, key.GetAnsi(), &error);
  if (hr == 0) return;
  // Status 1 gives "...ended with status 1.", and E_ACCESSDENIED gives "The client was refused
  // (0x80070005).".
  char text[120];
  // A status of the program (0-255) is no HRESULT, which is never that small.
  if (static_cast<DWORD>(hr) <= 255)
    std::snprintf(text, sizeof text, "The client was refused: the client validation program ended with status %u.",
                  static_cast<unsigned>(hr));
  else
    std::snprintf(text, sizeof text, "The client was refused (0x%08X).", static_cast<unsigned>(hr));
  throw WebException(WebException::Kind::Refused, error.IsEmpty() ? std::string(text) : std::string(error.c_str()),
                     "clientKey", hr);
}

// Converts through CStringW assignment; a null result is taken as failed allocation.
ManagedString FromAnsi(const std::string& s) {
  CStringW w;
  w = s.c_str();
  if (w.IsNull()) throw std::bad_alloc();
  return std::u16string(w.c_str());
}

}  // namespace Hulvane::Web::Services
