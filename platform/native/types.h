// Fixed-width stand-ins for the Windows types the engine is written against.
#pragma once
#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using HRESULT = uint32_t;
using WCHAR = char16_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPVOID = void*;
using LPCVOID = const void*;
using HANDLE = void*;
using HGLOBAL = void*;
using HLOCAL = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using DWORD_PTR = uintptr_t;
using UINT_PTR = uintptr_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;

// In-process message parameters are pointer-sized; wire formats keep 32 bits.
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// -1 is widened through intptr_t before the cast, so the pointer has every bit set at any pointer
// width and can never equal null.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define INFINITE 0xFFFFFFFFu
#define MAX_PATH 260

// Field order is low then high, the same order U64ToFileTime fills by braces.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// FILETIME counts 100 ns from 1601-01-01 (UTC); Unix time counts seconds from 1970-01-01.
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
// This is 11644473600 seconds between the two epochs times kFileTimeTicksPerSecond; subtracting it
// and dividing by that gives Unix seconds.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ull;

// Joins the halves high first: high 1 and low 2 give 0x100000002, which is 4294967298.
inline uint64_t FileTimeToU64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
// The DWORD cast keeps the low 32 bits and the shift supplies the high ones, undoing
// FileTimeToU64.
inline FILETIME U64ToFileTime(uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Only bits 0 to 15 and 16 to 31 are read, so the upper half of a 64-bit WPARAM is ignored;
// HIWORD(0x12345678) is 0x1234.
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#define LOBYTE(w) (static_cast<BYTE>(static_cast<DWORD_PTR>(w) & 0xff))
// Each part is first cut to 16 bits, so MAKELONG(0x5678, 0x1234) gives 0x12345678 and a wider low
// part cannot spill into the high word.
#define MAKELONG(a, b) (static_cast<LONG>((static_cast<DWORD>(static_cast<WORD>(a))) | ((static_cast<DWORD>(static_cast<WORD>(b))) << 16)))
