// The product's own result codes, each beside the catalogue text that explains it. The system's
// codes (E_..., HRESULT_FROM_WIN32(ERROR_...)) are in platform/native/errors.h and platform/errors.h.
#pragma once
#include <cstdint>
#include <cstdlib>

#include "platform/errors.h"
#include "platform/types.h"

// The product's facility (4). Below 0x2000 the low word is the number of the code's text.
constexpr HRESULT VX_E_PROXY_WITHOUT_HOST = 0x8004006D;        // text 109
constexpr HRESULT VX_E_LOCKED_COUNTED = 0x80040201;            // text 513
constexpr HRESULT VX_E_UPDATING_MANAGER = 0x80040204;          // text 516
constexpr HRESULT VX_E_UPDATING_SERVER = 0x80040205;           // text 517
constexpr HRESULT VX_E_LOCKED_BY_SERVER = 0x80040206;          // text 518
constexpr HRESULT VX_E_LOCKED = 0x80040207;                    // text 519
constexpr HRESULT VX_E_KEY_NOT_WRITABLE = 0x80040208;          // text 520
constexpr HRESULT VX_E_NEWER_CONFIGURATION = 0x8004020D;       // text 525: a newer file format
constexpr HRESULT VX_E_DIALUP_ENTRY_TOO_LONG = 0x8004025B;     // text 603
constexpr HRESULT VX_E_DIALUP_USER_TOO_LONG = 0x8004025C;      // text 604
constexpr HRESULT VX_E_DIALUP_PASSWORD_TOO_LONG = 0x8004025D;  // text 605
constexpr HRESULT VX_E_DIALUP_DOMAIN_TOO_LONG = 0x8004025E;    // text 606

// A currency without a usable rate, and no server running to take a request.
constexpr HRESULT E_RATE_NOT_SET = 0x80020012;
constexpr HRESULT E_SERVER_UNAVAILABLE = HRESULT_FROM_WIN32(ERROR_SERVER_DISABLED);

namespace vtx {
// The text of a product code that stands outside the product's facility, where a system text of
// the code would be looked for; null for any other code.
constexpr const char* ProductCodeText(HRESULT code) {
  return code == E_RATE_NOT_SET ? "The currency has no usable rate." : nullptr;
}
// The words of a code: the product's own where it has them, else the system's; null when neither.
inline const char* ResultCodeText(HRESULT code) {
  const char* own = ProductCodeText(code);
  return own ? own : SystemErrorText(code);
}
}  // namespace vtx

constexpr bool IsServerFacility(HRESULT hr) { return (hr & 0x1FFF0000u) == 0x00040000u; }

// Mail by profile, outside the numbering by text.
constexpr HRESULT VX_E_MAIL_NO_DEFAULT_PROFILE = 0x8004FFFF;
constexpr HRESULT VX_E_MAIL_NO_ADDRESS_BOOK = 0x8004FFFE;
constexpr UINT kMailNoDefaultProfileText = 182;
constexpr UINT kMailNoAddressBookText = 181;

// A filter's exit code: the product's facility, a family in bits 13-15 and a number within the
// family. The family has a text; content and data provider failures have one each as well.
enum class FilterFamily : uint32_t { CommandLine = 1, Memory, File, Output, Internal, Content, Provider };
constexpr HRESULT FilterCode(FilterFamily family, uint32_t number) {
  return 0x80040000u | (static_cast<uint32_t>(family) << 13) | number;
}
constexpr FilterFamily FilterFamilyOf(HRESULT code) { return static_cast<FilterFamily>((code >> 13) & 7); }
constexpr uint32_t FilterNumberOf(HRESULT code) { return code & 0x1FFF; }
// A code of the product's facility.
constexpr bool IsProductCode(HRESULT code) { return (code & 0xFFFF0000u) == FilterCode(FilterFamily{}, 0); }

namespace vtx {
// Exit codes. A Linux exit status has 8 bits, so a program of ours ending with a code of the
// product's facility whose family (bits 13-15) is 1-7 and whose number is 0-15 exits with
// family * 16 + number. 0 stays 0, 1-15 stay as they are, anything else exits with 1.
constexpr int ExitStatusFromCode(DWORD code) {
  if (code <= 15) return static_cast<int>(code);
  const auto family = static_cast<uint32_t>(FilterFamilyOf(code));
  if (IsProductCode(code) && family >= 1 && FilterNumberOf(code) <= 15)
    return static_cast<int>(family * 16 + FilterNumberOf(code));
  return 1;
}
// What a filter program's exit status stands for, read where filters are run: status 0 is 0,
// 16-127 is the filter's code again, any other status E_FAIL. Other programs' statuses are their
// own and are not read this way.
constexpr DWORD CodeFromExitStatus(int status) {
  if (status == 0) return 0;
  if (status >= 16 && status <= 127) return FilterCode(static_cast<FilterFamily>(status / 16), status % 16);
  return E_FAIL;
}
// The same for an exit code as a wait gives it: 0-255 is a filter's status; an HRESULT (a signal)
// stays.
constexpr DWORD FilterCodeFromExitCode(DWORD exitCode) {
  return exitCode <= 255 ? CodeFromExitStatus(static_cast<int>(exitCode)) : exitCode;
}
// Ends the program with `code` (stdio flushed, exit handlers run).
[[noreturn]] inline void ExitWithCode(DWORD code) { std::exit(ExitStatusFromCode(code)); }
}  // namespace vtx
// By family (1-6), by content failure, by data provider failure.
inline constexpr UINT kFilterFamilyText[] = {0, 445, 446, 447, 448, 449, 450};
inline constexpr UINT kFilterContentText[] = {451, 452, 453, 454};
inline constexpr UINT kFilterProviderText[] = {466, 467, 468, 469, 470, 471};

constexpr HRESULT VX_E_FILTER_WEB_PAGE = FilterCode(FilterFamily::Content, 0);  // text 451
constexpr HRESULT VX_E_FILTER_NO_DATE = FilterCode(FilterFamily::Content, 1);   // text 452
constexpr HRESULT VX_E_FILTER_NO_RATES = FilterCode(FilterFamily::Content, 2);  // text 453
constexpr HRESULT VX_E_FILTER_NO_EURO = FilterCode(FilterFamily::Content, 3);   // text 454
