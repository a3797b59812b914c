/*
 * Checks the registry store before a command-line tool reads or writes it, and turns result codes
 * into words for stderr. OpenStoreToRead switches the registry to read-only first, then checks the
 * file, a read transaction, the application key and a query of that key, reporting each failure
 * through Fail. CheckStoreToWrite runs a read transaction and then a write probe. CodeText, used
 * by Fail and by the tools, tries in order the catalogue's text of a server code, a filter's text,
 * the system's text, the internet text and last the catalogue's generic failure text.
 */
#include "tools/setup/toolstore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "engine/foundation/resourcelib.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/servercommands.h"
#include "engine/update/fetchtext.h"
#include "platform/errors.h"
#include "platform/inet.h"
#include "platform/native/syscalls.h"
#include "platform/registry.h"
#include "platform/resources.h"

namespace vtx::tools {

namespace {

// The catalogue's text of a code that has no text of its own: "The operation failed with error ...".
constexpr UINT kTextOperationFailed = 83;

// Damaged stores and denied access get their own sentences, and every path returns Failed. The
// system text in `why` is used only for access denied, with a fixed fallback when there is none;
// any other code goes through CodeText.
StoreState Fail(const char* program, const char* path, DWORD code) {
  const char* why = vtx::SystemErrorText(HRESULT_FROM_WIN32(code));
  switch (code) {
    case ERROR_REGISTRY_CORRUPT:
      std::fprintf(stderr, "%s: the registry store %s is damaged or is not a Vantrex store\n", program, path);
      break;
    case ERROR_ACCESS_DENIED:
      std::fprintf(stderr, "%s: the registry store %s may not be read by this account: %s\n", program, path,
                   why ? why : "access denied");
      break;
    default:
      std::fprintf(stderr, "%s: cannot read the registry store %s: %s\n", program, path,
                   CodeText(HRESULT_FROM_WIN32(code)).c_str());
  }
  return StoreState::Failed;
}

}  // namespace

StoreState OpenStoreToRead(const char* program) {
  // Switched on before the first registry call, so that the checks below only read and a missing
  // store is not made.
  vtx::SetRegistryReadOnly(true);
  const char* path = vtx::RegistryStorePath();
  struct stat st{};
  // Any stat failure other than EACCES is reported as no store at all.
  if (vtx::sys::Stat(path, &st) != 0) {
    if (errno == EACCES) return Fail(program, path, ERROR_ACCESS_DENIED);
    std::fprintf(stderr, "%s: there is no registry store at %s (vtxsetup makes one)\n", program, path);
    return StoreState::Failed;
  }
  // A damaged or unreadable store is told apart from one that holds nothing yet.
  vtx::RegTransaction read(vtx::RegTransaction::Read);
  // A damaged or foreign store already fails when the read transaction opens, before any key is
  // touched.
  if (read.Status() != ERROR_SUCCESS) return Fail(program, path, read.Status());
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_szAppKey, 0, KEY_READ, &key);
  // A readable store without the application key is not an error: it holds no product yet.
  if (rc == ERROR_FILE_NOT_FOUND) return StoreState::NoAppKey;
  if (rc != ERROR_SUCCESS) return Fail(program, path, static_cast<DWORD>(rc));
  DWORD subKeys = 0;
  // The subkey count itself is not used; the query only shows whether the key's contents can be
  // read.
  rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(program, path, static_cast<DWORD>(rc));
  return StoreState::Ready;
}

bool CheckStoreToWrite(const char* program) {
  DWORD e = ERROR_SUCCESS;
  {
    // The read probe lives in its own block, so its transaction has ended before the write probe
    // runs.
    vtx::RegTransaction probe(vtx::RegTransaction::Read);
    e = probe.Status();
  }
  // The write probe runs only on a store that opened cleanly. Access denied from either probe gets
  // the read-only message; any other code gets Fail's messages.
  if (e == ERROR_SUCCESS) e = vtx::RegistryWriteProbe();
  if (e == ERROR_SUCCESS) return true;
  if (e == ERROR_ACCESS_DENIED) {
    std::fprintf(stderr, "%s: the registry store %s is read-only, or this account may not write it\n", program,
                 vtx::RegistryStorePath());
    return false;
  }
  Fail(program, vtx::RegistryStorePath(), e);
  return false;
}

std::string CodeText(HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  HMODULE module = LoadResourceLibrary(g_szAppKey);
  std::string text;
  // Server-facility codes with any of bits 13 to 15 of the low word set are filter codes. The
  // others index the catalogue by their low 16 bits.
  const bool filterCode = IsServerFacility(hr) && (hr & 0xE000) != 0;
  if (IsServerFacility(hr) && !filterCode && module) text = LoadText(module, hr & 0xFFFF);
  if (text.empty() && filterCode && module) text = FilterCodeText(hr, module);
  if (text.empty()) {
    if (const char* system = vtx::SystemErrorText(hr)) text = system;
  }
  // Facility 7 holds Win32 codes; those at or above INTERNET_ERROR_BASE are looked up among the
  // internet texts.
  if (text.empty() && HRESULT_FACILITY(hr) == 7 && HRESULT_CODE(hr) >= INTERNET_ERROR_BASE) {
    if (const char* internet = vtx::inet::ErrorText(HRESULT_CODE(hr))) text = internet;
  }
  bool numbered = false;
  if (text.empty() && module) {
    // The catalogue's words for any code: they hold the number.
    text = FormatString(module, kTextOperationFailed, {FormatInsert(hr)});
    // Only this generic text already holds the number, so the code is not appended to it.
    numbered = !text.empty();
  }
  if (module) FreeLibrary(module);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Trailing newlines, carriage returns and spaces have already been stripped. For example,
  // 0x80070005 with no text anywhere gives "error 0x80070005", and with a text gives "<text>
  // (0x80070005)".
  if (text.empty()) return std::string("error ") + code;
  return numbered ? text : text + " (" + code + ")";
}

}  // namespace vtx::tools
