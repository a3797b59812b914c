// The product's own result codes, each beside the catalogue text that explains it. The system's
// codes (E_..., HRESULT_FROM_WIN32(ERROR_...)) are in platform/errors.h.
#pragma once
#include <cstdint>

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
// By family (1-6), by content failure, by data provider failure.
inline constexpr UINT kFilterFamilyText[] = {0, 445, 446, 447, 448, 449, 450};
inline constexpr UINT kFilterContentText[] = {451, 452, 453, 454};
inline constexpr UINT kFilterProviderText[] = {466, 467, 468, 469, 470, 471};

constexpr HRESULT VX_E_FILTER_WEB_PAGE = FilterCode(FilterFamily::Content, 0);  // text 451
constexpr HRESULT VX_E_FILTER_NO_DATE = FilterCode(FilterFamily::Content, 1);   // text 452
constexpr HRESULT VX_E_FILTER_NO_RATES = FilterCode(FilterFamily::Content, 2);  // text 453
constexpr HRESULT VX_E_FILTER_NO_EURO = FilterCode(FilterFamily::Content, 3);   // text 454
