// eurfeed's page parser on arbitrary pages. A page either has no date or no rates, or gives a
// rates text that the server's INI reader loads whole, every rate in the decimal form of the rates
// file (the server itself refuses a negative one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/foundation/calculator.h"
#include "engine/foundation/inidatabuffer.h"
#include "engine/foundation/resultcodes.h"
#include "filters/eurfeed/refrates.h"

namespace {

CMapIni& Map() {
  static CMapIni* map = [] {
    auto* m = new CMapIni;
    if (!m->SetBuffer(u"[Codes]\r\nCNY = RMB\r\nXXX = XTS\r\n") || m->Load(g_MapIniTable, kMapIniTableRows) != 0)
      __builtin_trap();
    return m;
  }();
  return *map;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The program reads the file with a NUL after it; a NUL inside ends the page there.
  std::string page(reinterpret_cast<const char*>(data), size);
  CFilterOutput out;
  DWORD code = ConvertReferencePage(page.c_str(), static_cast<uint32_t>(size), Map(), out);
  if (code == VX_E_FILTER_NO_DATE || code == VX_E_FILTER_NO_RATES) return 0;
  if (code != 0) __builtin_trap();

  std::string text(out.Text(), out.Length());
  if (text.compare(0, 11, "[General]\r\n") != 0 || std::strlen(text.c_str()) != text.size()) __builtin_trap();
  CIniDataBuffer<char> ini;
  if (!ini.SetBuffer(text.c_str()) || ini.Load(nullptr, 0) != 0) __builtin_trap();
  const char* section = "";
  for (CIniDataBuffer<char>::Row row : ini) {
    const char* name = CIniDataBuffer<char>::GetName(row);
    if (CIniDataBuffer<char>::GetType(row) == IniTypeSection) {
      section = name;
      continue;
    }
    const char* value = CIniDataBuffer<char>::GetStringValue(row);
    if (!value) __builtin_trap();
    if (std::strcmp(section, "EUR") == 0 && (std::strlen(name) != 3 || !vtx::rates::ParseDecimal(value, nullptr, nullptr)))
      __builtin_trap();
  }
  return 0;
}
