/*
 * Turns result codes and TAB-separated lists into notice text, and adapts the update thread to the
 * fetch. CUpdateFetchThread passes run-log access on to the thread, converting the fetch's list
 * index to the thread's one to one, and passes user-agent requests to the engine. Its pauses run
 * in 20 ms slices, so a stop request ends them early.
 */
#include "engine/update/runengine.h"

#include <cstdio>
#include <string>

#include "engine/foundation/resourcelib.h"
#include "engine/foundation/resultcodes.h"
#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/sync.h"

namespace {

// Owns a local-heap buffer and frees it when the scope ends; null holds nothing.
struct LocalText {
  char* p = nullptr;
  ~LocalText() {
    if (p) LocalFree(p);
  }
};

}  // namespace

namespace vtx::update {

std::string Joined(const std::string& items, HMODULE module) {
  // When FormatItems gives no text, the tabs are replaced with ", " instead, so "USD\tEUR" becomes
  // "USD, EUR".
  LocalText joined{FormatItems(items.c_str(), 96, 97, module)};
  if (joined.p) return joined.p;
  std::string out;
  for (char c : items) out += c == '\t' ? std::string(", ") : std::string(1, c);
  return out;
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", hr);
  return text;
}

std::string SystemText(HRESULT hr) {
  const char* text = vtx::ResultCodeText(hr);
  // No text, or an empty one, falls back to the hex form, e.g. "0x80004005".
  if (!text || !*text) return Hex(hr);
  std::string s = text;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  return s;
}

}  // namespace vtx::update

// ---- the fetch's view of the thread ----

CUpdateFetchThread::CUpdateFetchThread(CUpdateThread& thread, IRunEngine& engine, CSettings& settings)
    : m_thread(thread), m_engine(engine), m_fetch(settings) {}

CStringList<char>& CUpdateFetchThread::GetRunLog(FetchLogList which) {
  return m_thread.GetRunLog(static_cast<RunLogList>(which));
}

void CUpdateFetchThread::MakeUserAgent(CINetConnection& connection, const char* address) {
  m_engine.MakeUserAgent(m_thread, connection, address);
}

// True when the whole pause has elapsed. The stop checks run before every slice, so false comes
// back within about 20 ms of a stop. A zero pause returns true at once unless the thread is
// already stopping.
bool CUpdateFetchThread::Sleep(DWORD ms) {
  constexpr DWORD kSliceMs = 20;
  for (;;) {
    // A thread that is not running any more cannot be waited for either, nor a program that stops.
    if (m_thread.IsStopping() || !m_thread.IsRunning() || vtx::sync::StopRequested()) return false;
    if (!ms) return true;
    DWORD step = ms < kSliceMs ? ms : kSliceMs;
    ::Sleep(step);
    ms -= step;
  }
}
