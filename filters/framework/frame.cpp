/*
 * The shared frame of the filter programs. RunFilter reads the downloaded file named by argv[1],
 * may refuse a web page, may load map.ini, lets the program's converter build text in
 * CFilterOutput, then scrambles that text and writes it back over the same path. CFilterOutput
 * grows on demand and latches its first failure, so converters can chain appends and check once.
 * Exit codes come from FilterExitCode, where four failures use numbers that differ per program.
 */
#include "filters/framework/frame.h"

#include <cstdio>

#include <fcntl.h>

#include <cstdio>
#include <cmath>
#include <cstring>

#include "engine/foundation/calculator.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/scramble.h"
#include "engine/foundation/timetext.h"
#include "filters/framework/htmltext.h"
#include "filters/framework/mapini.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/process.h"

namespace {

// The codes that differ between the programs, by their number within the family; the rest are the
// same for all.
struct ProgramRow {
  const char* name;
  const char* source;
  uint32_t noCommandLine;    // FilterFamily::CommandLine
  uint32_t tooFewArguments;  // FilterFamily::CommandLine
  uint32_t outputMemory;     // FilterFamily::Memory
  uint32_t mapIni;           // FilterFamily::File
};

// Indexed by the FilterProgram value, so the rows must stay in the enum's order.
const ProgramRow kPrograms[] = {
    {"sovfeed", "Central Bank of the Russian Federation", 0, 1, 3, 10},
    {"sdrfeed", "International Monetary Fund", 0, 2, 4, 10},
    {"cadfeed", "Bank of Canada", 1, 1, 4, 2},
    {"quofeed", "Xenon Laboratories Data Feed Service", 0, 1, 4, 10},
    {"usdfeed", "Federal Reserve Bank of New York", 0, 2, 4, 10},
    {"eurfeed", "European Central Bank", 0, 1, 3, 2},
    // tolfeed loads no map.ini; the code is there so that the table has no hole.
    {"tolfeed", "Bank of Slovenia", 0, 1, 3, 10},
};

const ProgramRow& Row(FilterProgram program) {
  auto i = static_cast<uint32_t>(program);
  // An out-of-range program falls back to the first row.
  return kPrograms[i < sizeof kPrograms / sizeof kPrograms[0] ? i : 0];
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Each failure maps to a family code or a fixed VX_E_FILTER code; a value outside the switch gives
// E_FAIL.
DWORD FilterExitCode(FilterProgram program, FilterFailure failure) {
  const ProgramRow& row = Row(program);
  switch (failure) {
    case FilterFailure::NoCommandLine: return FilterCode(FilterFamily::CommandLine, row.noCommandLine);
    case FilterFailure::TooFewArguments: return FilterCode(FilterFamily::CommandLine, row.tooFewArguments);
    case FilterFailure::CommandLineMemory: return FilterCode(FilterFamily::Memory, 0);
    case FilterFailure::InputMemory: return FilterCode(FilterFamily::Memory, 1);
    case FilterFailure::RecordMemory: return FilterCode(FilterFamily::Memory, 2);
    case FilterFailure::HomeCurrencyMemory: return FilterCode(FilterFamily::Memory, 3);
    case FilterFailure::OutputMemory: return FilterCode(FilterFamily::Memory, row.outputMemory);
    case FilterFailure::InputNotOpened: return FilterCode(FilterFamily::File, 0);
    case FilterFailure::InputNotRead: return FilterCode(FilterFamily::File, 1);
    case FilterFailure::MapIniNotLoaded: return FilterCode(FilterFamily::File, row.mapIni);
    case FilterFailure::OutputNotWritten: return FilterCode(FilterFamily::Output, 0);
    case FilterFailure::InputIsWebPage: return VX_E_FILTER_WEB_PAGE;
    case FilterFailure::NoDate: return VX_E_FILTER_NO_DATE;
    case FilterFailure::NoRates: return VX_E_FILTER_NO_RATES;
    case FilterFailure::NoEuro: return VX_E_FILTER_NO_EURO;
  }
  return E_FAIL;
}

const char* FilterProgramName(FilterProgram program) { return Row(program).name; }
const char* FilterSourceName(FilterProgram program) { return Row(program).source; }

CFilterInput::~CFilterInput() {
  if (m_text) GlobalFree(m_text);
}

// Arguments past argv[1] are only counted here. Earlier text is freed first, so Read may be called
// again.
DWORD CFilterInput::Read(FilterProgram program, int argc, const char* const* argv) {
  if (argc < 2 || !argv) return FilterExitCode(program, FilterFailure::NoCommandLine);
  if (argc < 3) return FilterExitCode(program, FilterFailure::TooFewArguments);
  m_path = argv[1];
  if (m_text) GlobalFree(m_text);
  m_text = nullptr;
  m_size = 0;
  vtx::ScopedFd file = vtx::OpenFile(m_path, O_RDONLY);
  if (!file) return FilterExitCode(program, FilterFailure::InputNotOpened);
  // The output is sized from the input in 32 bits.
  size_t size = 0;
  HRESULT hr = vtx::ReadWholeFile(file, UINT32_MAX / 2, 1, &m_text, &size);
  // A directory given as the input path counts as not opened.
  if (hr == HRESULT_FROM_WIN32(ERROR_DIRECTORY)) return FilterExitCode(program, FilterFailure::InputNotOpened);
  if (hr == E_OUTOFMEMORY || hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
    return FilterExitCode(program, FilterFailure::InputMemory);
  if (FAILED(hr)) return FilterExitCode(program, FilterFailure::InputNotRead);
  m_size = static_cast<uint32_t>(size);
  return 0;
}

// Small inputs get 240 bytes; otherwise the capacity is twice the input, so 1000 bytes give 2000,
// capped at UINT32_MAX.
uint32_t CFilterOutput::InitialCapacity(uint32_t inputSize) {
  if (inputSize < 120) return 240;
  uint64_t twice = static_cast<uint64_t>(inputSize) * 2;
  return twice > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(twice);
}

CFilterOutput::~CFilterOutput() {
  if (m_data) GlobalFree(m_data);
}

// A failed allocation sets the failure latch, so every later append fails as well.
bool CFilterOutput::Create(uint32_t inputSize) {
  if (m_data) GlobalFree(m_data);
  m_length = 0;
  m_capacity = InitialCapacity(inputSize);
  m_data = static_cast<char*>(GlobalAlloc(0, m_capacity));
  m_failed = !m_data;
  if (m_failed) m_capacity = 0;
  return !m_failed;
}

// Grows to double the capacity, or to the length asked for if that is more, and never beyond
// UINT32_MAX. Example: capacity 240 and 300 needed gives 480. Any failure latches m_failed and
// keeps the old block.
bool CFilterOutput::Reserve(uint64_t length) {
  if (m_failed || !m_data) return false;
  if (length <= m_capacity) return true;
  uint64_t capacity = static_cast<uint64_t>(m_capacity) * 2;
  if (capacity < length) capacity = length;
  if (capacity > UINT32_MAX) capacity = UINT32_MAX;
  if (capacity < length) {
    m_failed = true;
    return false;
  }
  auto* block = static_cast<char*>(GlobalAlloc(0, static_cast<size_t>(capacity)));
  if (!block) {
    m_failed = true;
    return false;
  }
  std::memcpy(block, m_data, m_length);
  GlobalFree(m_data);
  m_data = block;
  m_capacity = static_cast<uint32_t>(capacity);
  return true;
}

bool CFilterOutput::Append(const char* text, uint32_t length) {
  if (!Reserve(static_cast<uint64_t>(m_length) + length)) return false;
  if (length) std::memcpy(m_data + m_length, text, length);
  m_length += length;
  return true;
}

bool CFilterOutput::Append(const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > UINT32_MAX) {
    m_failed = true;
    return false;
  }
  return Append(text, static_cast<uint32_t>(n));
}

bool CFilterOutput::AddLine(const char* text) { return Append(text) && Append("\r\n", 2); }

bool CFilterOutput::AddValue(const char* key, const char* value) {
  return Append(key) && Append(" = ", 3) && AddLine(value);
}

// Quotes and backslashes get a backslash. Bytes outside 0x20–0x7F become \x escapes: 0xE9 before
// 'z' is \xe9, before 'a' it is \x00e9, and 0x05 before '1' is \x0005.
bool CFilterOutput::AddQuoted(const char* key, const char* value) {
  if (!Append(key) || !Append(" = \"", 4)) return false;
  for (const char* p = value ? value : ""; *p; ++p) {
    auto b = static_cast<unsigned char>(*p);
    if (*p == '"' || *p == '\\') {
      char pair[2] = {'\\', *p};
      if (!Append(pair, 2)) return false;
    } else if (b >= 0x20 && b <= 0x7F) {
      if (!Append(p, 1)) return false;
    } else {
      // Four digits when a hexadecimal digit follows, so that the reader does not take it in.
      static const char kHex[] = "0123456789abcdef";
      char escape[8] = {'\\', 'x'};
      uint32_t n = 2;
      if (IsHexDigit(p[1])) {
        escape[n++] = '0';
        escape[n++] = '0';
      }
      if (b >= 0x10 || IsHexDigit(p[1])) escape[n++] = kHex[b >> 4];
      escape[n++] = kHex[b & 0xF];
      if (!Append(escape, n)) return false;
    }
  }
  return Append("\"", 1) && Append("\r\n", 2);
}

// A negative value is written as its magnitude after a slot kept for '-'. Returns false for a
// non-finite value, when the plain form fails, or when the text with its terminator does not fit
// `size`.
bool CFilterOutput::RateText(double value, char* text, uint32_t size) {
  if (!text || size < 2 || !std::isfinite(value)) return false;
  const bool negative = value < 0;
  const double magnitude = negative ? -value : value;
  // The number text of the frame fits 16 characters; a plain form may need more.
  char buffer[400];
  char* digits = negative ? buffer + 1 : buffer;
  const uint32_t room = negative ? sizeof buffer - 1 : sizeof buffer;
  if (!DoubleToString(magnitude, digits, 16)) return false;
  // The server refuses a whole file for one exponent form: very small or large values go plain.
  if (std::strpbrk(digits, "eE") && !PlainAmountText(magnitude, 0, digits, room)) return false;
  if (negative) buffer[0] = '-';
  size_t length = std::strlen(buffer);
  if (length >= size) return false;
  std::memcpy(text, buffer, length + 1);
  return true;
}

// Skipped means no line is written but the output stays usable; NoMemory comes from the latch or
// from a failed append.
CFilterOutput::RateResult CFilterOutput::AddRate(const char* code, double value) {
  if (m_failed) return RateResult::NoMemory;
  char text[400];
  if (!RateText(value, text, sizeof text)) return RateResult::Skipped;
  return AddValue(code, text) ? RateResult::Written : RateResult::NoMemory;
}

bool CFilterOutput::AddGeneralSection(FilterProgram program, const FILETIME* utcDate) {
  if (!AddLine("[General]") || !AddLine("") || !AddQuoted("Application", kFilterApplication) ||
      !AddQuoted("Source", FilterSourceName(program)) || !AddQuoted("Copyright", kFilterCopyright))
    return false;
  char date[40];
  // The Date line is left out when there is no date or it cannot be written as text; the section
  // still counts as written.
  if (utcDate && TimeToString(*utcDate, date)) return AddValue("Date", date);
  return true;
}

bool CFilterOutput::BeginRates() { return AddLine("") && AddLine("[EUR]") && AddLine(""); }

bool CFilterOutput::AddEuroRate() { return AddValue("EUR", "1.00"); }

// Changes the text in place over its whole length.
void CFilterOutput::Scramble() {
  if (m_data) ScrambleBuffer(m_data, m_length);
}

namespace {
// Everything is released before the program ends, so the exit code is all that is left.
DWORD RunFilter(FilterProgram program, const FilterProgramRun& run, int argc, const char* const* argv) {
  CFilterInput input;
  if (DWORD code = input.Read(program, argc, argv)) return code;
  if (run.refusesWebPage && IsHtmlText(input.Text())) return FilterExitCode(program, FilterFailure::InputIsWebPage);
  CMapIni map;
  if (run.loadsMapIni && !LoadMapIni(&map)) return FilterExitCode(program, FilterFailure::MapIniNotLoaded);
  CFilterOutput output;
  if (DWORD code = run.convert(run.loadsMapIni ? &map : nullptr, input.Text(), input.Size(), output)) return code;
  return WriteFilterOutput(program, input.Path(), output);
}
}  // namespace

int RunFilterProgram(FilterProgram program, const FilterProgramRun& run, int argc, const char* const* argv) {
  // A person who runs the program by hand learns what it wants; the exit code stays the answer.
  if (argc < 3 || !argv)
    std::fprintf(stderr, "usage: %s <downloaded file> <address> [<filter definition> <page index>]\n",
                 FilterProgramName(program));
  // The DWORD result, 0 on success, becomes the process exit status.
  return vtx::ExitStatusFromCode(RunFilter(program, run, argc, argv));
}

DWORD WriteFilterOutput(FilterProgram program, const char* path, CFilterOutput& output) {
  // A latched failure during conversion is reported as an output memory failure, and nothing is
  // written.
  if (output.Failed()) return FilterExitCode(program, FilterFailure::OutputMemory);
  // Scrambling changes the buffer itself, so it comes after every append and directly before the
  // write.
  output.Scramble();
  if (!path || FAILED(vtx::WriteWholeFile(path, output.Text(), output.Length())))
    return FilterExitCode(program, FilterFailure::OutputNotWritten);
  return 0;
}
