/*
 * Schedules the automatic rate updates and the two staleness warnings on window timers. The
 * functions in vtx::schedule work on FILETIME tick values, where zero means unset, and return
 * delays; UpdateTimer reads the settings, calls them and arms timers through an IScheduleClock,
 * which is the shared system clock unless replaced. A delay longer than kMaxTimerMs is armed as a
 * kMaxTimerMs step with its due time kept, so a firing before that time is recognised and armed
 * again for the rest. Each kill of a timer clears its pending and stepped flags, and later calls
 * rely on those flags. Set supplies the timer id, resource library and service flag that the later
 * calls use.
 */
#include "engine/update/updatetimer.h"

#include <string>

#include "engine/foundation/resourcelib.h"
#include "engine/foundation/timetext.h"
#include "engine/update/inetconnection.h"
#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/resources.h"
#include "platform/systime.h"

namespace {

// FILETIME counts 100 ns ticks, so one millisecond is 10000 ticks.
constexpr uint64_t kUnitsPerMs = 10000;
constexpr int64_t kDay = 86400;
// Saturday and Sunday, counted back from the Monday midnight that ends them.
constexpr int64_t kWeekend = 2 * kDay;
constexpr UINT kCaption = 32;
constexpr UINT kSeparator = 96, kLastSeparator = 97;
constexpr UINT kTextStale = 193, kTextAge = 194, kTextNeverSet = 195;
constexpr UINT kTextAllStale = 207, kTextSomeStale = 230;
constexpr UINT kTextSomeNeverSet = 472, kTextAllNeverSet = 473;

// Whole seconds from `from` to `to`, negative when `from` is later.
int64_t SecondsBetween(uint64_t from, uint64_t to) {
  // Each branch divides before it signs the result, so it truncates toward zero: 2.5 s either way
  // gives 2 or -2.
  return to >= from ? static_cast<int64_t>((to - from) / kFileTimeTicksPerSecond)
                    : -static_cast<int64_t>((from - to) / kFileTimeTicksPerSecond);
}

// Owns a buffer that is released with LocalFree when the holder leaves scope; GlobalText below
// does the same with GlobalFree.
struct LocalText {
  char* p = nullptr;
  ~LocalText() {
    if (p) LocalFree(p);
  }
};
struct GlobalText {
  char* p = nullptr;
  ~GlobalText() {
    if (p) GlobalFree(p);
  }
};

class SystemClock : public IScheduleClock {
 public:
  // GetSystemTime gives UTC, so every tick value compared in this file is UTC; false only when the
  // conversion fails.
  bool Now(FILETIME* now) override {
    SYSTEMTIME st;
    GetSystemTime(&st);
    return SystemTimeToFileTime(&st, now) != FALSE;
  }
  UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) override { return ::SetTimer(hwnd, id, elapseMs, nullptr); }
  BOOL KillTimer(HWND hwnd, UINT_PTR id) override { return ::KillTimer(hwnd, id); }
  // Posting WM_TIMER with the id runs the window's timer handling at once, without a real timer.
  BOOL PostTimer(HWND hwnd, UINT_PTR id) override { return PostMessageA(hwnd, WM_TIMER, id, 0); }
};

// String 194 of a duration, its items joined; null when a string is missing.
char* AgeText(HMODULE module, uint64_t seconds) {
  // The age message takes days, hours, minutes and seconds as items, which FormatItems joins with
  // the separator strings; callers hold the result in LocalText.
  vtx::schedule::Age a = vtx::schedule::SplitSeconds(seconds);
  LocalText items{PrintFormatMessageNum(kTextAge, module, a.days, a.hours, a.minutes, a.seconds)};
  if (!items.p) return nullptr;
  return FormatItems(items.p, kSeparator, kLastSeparator, module);
}

}  // namespace

// A function-local static, built on first use and shared by every UpdateTimer.
IScheduleClock& SystemScheduleClock() {
  static SystemClock clock;
  return clock;
}

namespace vtx::schedule {

// The base is the later of the last load and the last failed attempt, ignoring unset ones. The
// delay starts as the time until expiry (0 once expired), and with no expiry and no base the
// result is -1. The interval elapsed + delay is then kept between a minimum from updateAtMost and
// a maximum from updateAtLeast. Example: 10 min elapsed, expiry in 5 min, minimum 30 min gives a
// 20 min delay. With 50 min elapsed, 30 min to expiry and a 60 min maximum, it gives 10 min.
int64_t UpdateDelayMs(const UpdateInputs& in) {
  uint64_t base = 0;
  if (in.lastLoaded && in.lastFailedAttempt)
    base = in.lastFailedAttempt >= in.lastLoaded ? in.lastFailedAttempt : in.lastLoaded;
  else
    base = in.lastLoaded ? in.lastLoaded : in.lastFailedAttempt;

  uint64_t delay = 0;
  if (in.expires)
    delay = in.expires >= in.now ? (in.expires - in.now) / kUnitsPerMs : 0;
  else if (!base)
    return -1;
  // Zero when there is no base, or when the base lies after now.
  const uint64_t elapsed = base && base <= in.now ? (in.now - base) / kUnitsPerMs : 0;

  uint64_t minimum = static_cast<uint64_t>(in.updateAtMost) * 1000;
  if (minimum < kHulvaneMinimumMs && in.hulvaneSource) minimum = kHulvaneMinimumMs;
  const uint64_t maximum = static_cast<uint64_t>(in.updateAtLeast) * 1000;

  const uint64_t total = elapsed + delay;
  if (total < minimum) delay += minimum - total;
  if (total > maximum) {
    const uint64_t over = total - maximum;
    delay = over < delay ? delay - over : 0;
  }
  return static_cast<int64_t>(delay);
}

// The base is the last change, or the stored reference (now on first use) when none is set. If
// that change is the one last checked and a warning followed it, the result is the warning pause
// left since that warning. Otherwise it is maxSeconds minus the time elapsed; with
// noWeekendWarnings a deadline that reaches the first weekend after the base is moved on by the
// part of that weekend after the base. Example: base Friday 12:00, now = base, one day allowed:
// toMonday 216000, weekendStart 43200, result 259200 s, which is Monday 12:00.
LastChangeDelay LastChangeDelaySeconds(const LastChangeInputs& in) {
  LastChangeDelay out;
  out.reference = in.reference ? in.reference : in.now;
  uint64_t base = in.lastChange ? in.lastChange : out.reference;
  // Compared in whole seconds: last changes come back from the stored rates without a fraction,
  // and a check stored before they were cut keeps one.
  if (SameSecond(in.lastChange, in.checked) && in.lastWarning && in.lastWarning > base) {
    base = in.lastWarning;
    out.warned = true;
  }
  const int64_t elapsed = SecondsBetween(base, in.now);
  if (out.warned) {
    // Negative once the pause is over, which makes Arm check at once.
    out.seconds = static_cast<int64_t>(in.warningPause) - elapsed;
    return out;
  }
  const int64_t limit = static_cast<int64_t>(in.maxSeconds) - elapsed;
  const int64_t weekend = in.noWeekendWarnings ? kWeekend : 0;
  // 1 January 1601 was a Monday; days of the week run Sunday 0 to Saturday 6.
  const int64_t baseSeconds = static_cast<int64_t>(base / kFileTimeTicksPerSecond);
  const int64_t dayOfWeek = (baseSeconds / kDay + 1) % 7;
  const int64_t daysToMonday = dayOfWeek == 0 ? 1 : 8 - dayOfWeek;
  // Days to the next Monday from the base's date, less the base's time of day, gives seconds from
  // the base to Monday 00:00; taking away elapsed measures it from now. Days are counted on the
  // ticks' own boundaries, with no time zone applied.
  const int64_t toMonday = daysToMonday * kDay - baseSeconds % kDay - elapsed;  // from now
  const int64_t weekendStart = toMonday - weekend;
  if (weekendStart <= limit) {
    // The deadline falls after the weekend began: move it by the part of the weekend after base.
    const int64_t from = weekendStart > -elapsed ? weekendStart : -elapsed;
    out.seconds = toMonday - from + limit;
  } else {
    out.seconds = limit;
  }
  return out;
}

Age SplitSeconds(uint64_t seconds) {
  Age a;
  // Only days are capped, at UINT32_MAX; 90061 s splits into 1 day, 1 hour, 1 minute and 1 second.
  a.days = static_cast<uint32_t>(seconds / 86400 > 0xFFFFFFFFu ? 0xFFFFFFFFu : seconds / 86400);
  a.hours = static_cast<uint32_t>(seconds / 3600 % 24);
  a.minutes = static_cast<uint32_t>(seconds / 60 % 60);
  a.seconds = static_cast<uint32_t>(seconds % 60);
  return a;
}

}  // namespace vtx::schedule

// The thread gets its own new CUpdateSettings together with the engine.
UpdateTimer::UpdateTimer(IUpdateEngine& engine)
    : m_thread(std::make_unique<CUpdateSettings>(), engine), m_clock(&SystemScheduleClock()) {}

UpdateTimer::~UpdateTimer() = default;

void UpdateTimer::Set(HMODULE resourceLibrary, UINT timerId, bool serviceFlag) {
  m_resourceLibrary = resourceLibrary;
  m_timerId = timerId;
  m_serviceFlag = serviceFlag;
}

bool UpdateTimer::Now(uint64_t* now) {
  FILETIME t;
  if (!m_clock->Now(&t)) return false;
  *now = FileTimeToU64(t);
  return true;
}

// With no timer id there is nothing to kill, and the flags are left as they are.
void UpdateTimer::Kill(HWND hwnd) {
  if (m_timerId == kNoTimer) return;
  m_clock->KillTimer(hwnd, m_timerId);
  m_updatePending = false;
  m_updateStepped = false;
}

// Returns 1 only when the update timer is stopped and the thread is idle. A firing that is only a
// step short of the due time arms the remainder and returns 0; ids from 0xFFFFFFFE up return 0 at
// once.
int UpdateTimer::KillAndTestIdle(HWND hwnd) {
  if (m_timerId >= 0xFFFFFFFE) return 0;
  uint64_t now;
  if (m_updatePending && m_updateStepped && Now(&now) && now < m_updateDue) {
    ArmUpdate(hwnd, (m_updateDue - now) / kUnitsPerMs, now);
    return 0;
  }
  m_clock->KillTimer(hwnd, m_timerId);
  m_updatePending = false;
  m_updateStepped = false;
  return m_thread.IsBusy() ? 0 : 1;
}

// A zeroed FILETIME counts as unset in UpdateDelayMs, so after a success only the last load sets
// the base; after a failure the next delay counts from now.
void UpdateTimer::SetLastAttempt(bool succeeded) {
  if (succeeded) {
    m_lastFailedAttempt = FILETIME{};
    return;
  }
  uint64_t now;
  if (Now(&now)) m_lastFailedAttempt = U64ToFileTime(now);
}

// A thread still busy after Start gives E_UNEXPECTED, and nothing is scheduled in that case.
// E_BUSY and an already pending timer are also left without a new schedule.
HRESULT UpdateTimer::StartUpdate(CUpdateSettings& settings, HWND hwnd, HICON icon) {
  HRESULT hr = m_thread.Start(m_resourceLibrary, m_serviceFlag);
  if (SUCCEEDED(hr)) {
    if (m_thread.IsBusy()) return E_UNEXPECTED;
    hr = m_thread.PostUpdate(settings, hwnd, icon, false);
  }
  // No run means no result to schedule the next one from: without this the automatic updates
  // would stop for good.
  if (FAILED(hr) && hr != E_BUSY && !m_updatePending) {
    SetLastAttempt(false);
    Schedule(settings, hwnd);
  }
  return hr;
}

// The due time is kept in ticks so that KillAndTestIdle can tell a step from the real deadline;
// pending is true only when SetTimer succeeds.
void UpdateTimer::ArmUpdate(HWND hwnd, uint64_t delayMs, uint64_t now) {
  m_updateDue = now + delayMs * kUnitsPerMs;
  m_updateStepped = delayMs > vtx::schedule::kMaxTimerMs;
  const uint64_t step = m_updateStepped ? vtx::schedule::kMaxTimerMs : delayMs;
  m_updatePending = m_clock->SetTimer(hwnd, m_timerId, static_cast<UINT>(step)) != 0;
}

// Kills any armed update timer first, so at most one is armed. It returns unarmed without data,
// with AutoUpdate off or without a timer id.
void UpdateTimer::Schedule(CUpdateSettings& settings, HWND hwnd) {
  if (m_timerId != kNoTimer) {
    m_clock->KillTimer(hwnd, m_timerId);
    m_updatePending = false;
    m_updateStepped = false;
  }
  const CSettingsData* d = settings.Get().GetData();
  if (!d || !d->AutoUpdate || m_timerId == kNoTimer) return;
  vtx::schedule::UpdateInputs in;
  if (!Now(&in.now)) return;
  in.lastLoaded = FileTimeToU64(d->Rates->LastLoaded);
  in.lastFailedAttempt = FileTimeToU64(m_lastFailedAttempt);
  in.expires = FileTimeToU64(d->Rates->Expires);
  in.updateAtLeast = d->UpdateAtLeast;
  in.updateAtMost = d->UpdateAtMost;
  in.hulvaneSource = settings.Get().HasHulvaneDataSource(IsHulvaneURL);
  const int64_t delay = vtx::schedule::UpdateDelayMs(in);
  // Zero, or -1 when there is no history, means the update is due now, so WM_TIMER is posted
  // instead of arming a timer.
  if (delay <= 0) {
    m_updatePending = m_clock->PostTimer(hwnd, m_timerId) != FALSE;
    return;
  }
  ArmUpdate(hwnd, static_cast<uint64_t>(delay), in.now);
}

// Does nothing while the thread works; once it is idle, deferred notices go out before the next
// update is scheduled.
void UpdateTimer::OnUpdateIdle(CUpdateSettings& settings, HWND hwnd) {
  if (m_thread.IsBusy()) return;
  m_thread.SendDeferredNotices(settings);
  // Timer 1 fired while the run was still handing its result over and found the thread busy.
  if (!m_updatePending) Schedule(settings, hwnd);
}

// ---- staleness ----

void UpdateTimer::Arm(CUpdateSettings& settings, HWND hwnd, Staleness& which) {
  // The overall and the each-currency timers share this path, and `which` holds the state of one
  // of them. The each-currency timer is not armed when its limit is zero or equals the overall
  // limit.
  m_clock->KillTimer(hwnd, which.id);
  which.pending = false;
  which.stepped = false;
  CSettings& s = settings.Get();
  CSettingsData* d = s.GetData();
  if (!d) return;
  const bool each = which.id == kLastChangeEachTimer;
  if (each ? d->LastChangeEachMaxSeconds == 0 || d->LastChangeEachMaxSeconds == d->LastChangeMaxSeconds
           : d->LastChangeMaxSeconds == 0)
    return;
  vtx::schedule::LastChangeInputs in;
  if (!Now(&in.now)) return;
  FILETIME nowTime = U64ToFileTime(in.now);
  const FILETIME t = each ? s.GetLeastRecentChange(&nowTime) : s.GetLastChange();
  FILETIME& checked = each ? d->LastChangeEachChecked : d->LastChangeChecked;
  in.lastChange = FileTimeToU64(t);
  in.checked = FileTimeToU64(checked);
  in.lastWarning = FileTimeToU64(each ? d->LastChangeEachLastWarning : d->LastChangeLastWarning);
  in.reference = FileTimeToU64(d->LastChangeReference);
  in.maxSeconds = each ? d->LastChangeEachMaxSeconds : d->LastChangeMaxSeconds;
  in.warningPause = d->LastChangeWarningPause;
  in.noWeekendWarnings = d->LastChangeNoWeekendWarnings != 0;
  const vtx::schedule::LastChangeDelay delay = vtx::schedule::LastChangeDelaySeconds(in);
  // The reference is stored so that a set that never changed keeps counting from its first arm.
  // The checked time records which change this arm used, and both the next delay and
  // DoCheckLastChange compare against it.
  d->LastChangeReference = U64ToFileTime(delay.reference);
  checked = t;

  int64_t seconds = delay.seconds;
  // The check is due now, so it runs directly. A delivered warning waits the warning pause, and
  // one refused while busy retries after kBusyRetrySeconds. A pause under one second leaves the
  // timer unarmed.
  if (seconds < 1) {
    const bool delivered = each ? DoCheckLastChangeEach(settings, hwnd) : DoCheckLastChange(settings, hwnd);
    seconds = delivered ? static_cast<int64_t>(d->LastChangeWarningPause) : kBusyRetrySeconds;
    if (seconds < 1) return;
  }
  const uint64_t ms = static_cast<uint64_t>(seconds) * 1000;
  which.due = in.now + ms * kUnitsPerMs;
  which.stepped = ms > vtx::schedule::kMaxTimerMs;
  const uint64_t step = which.stepped ? vtx::schedule::kMaxTimerMs : ms;
  which.pending = m_clock->SetTimer(hwnd, which.id, static_cast<UINT>(step)) != 0;
}

void UpdateTimer::ArmLastChangeTimer(CUpdateSettings& settings, HWND hwnd) { Arm(settings, hwnd, m_lastChange); }

void UpdateTimer::ArmLastChangeEachTimer(CUpdateSettings& settings, HWND hwnd) {
  Arm(settings, hwnd, m_lastChangeEach);
}

void UpdateTimer::CheckLastChange(CUpdateSettings& settings, HWND hwnd) {
  uint64_t now;
  // A step on the way to a delay longer than one timer can wait: the re-arm that follows sets the rest.
  if (m_lastChange.stepped && Now(&now) && now < m_lastChange.due) return;
  DoCheckLastChange(settings, hwnd);
}

void UpdateTimer::CheckLastChangeEach(CUpdateSettings& settings, HWND hwnd) {
  uint64_t now;
  if (m_lastChangeEach.stepped && Now(&now) && now < m_lastChangeEach.due) return;
  DoCheckLastChangeEach(settings, hwnd);
}

// Null text, which formatting failures produce, shows nothing and returns S_OK, so callers count
// it as delivered.
HRESULT UpdateTimer::Notice(CUpdateSettings& settings, HWND hwnd, const char* text) {
  if (!text) return S_OK;
  std::string caption = LoadText(m_resourceLibrary, kCaption, 1000);
  return m_thread.ShowNotification(settings, m_serviceFlag, hwnd, text, caption.c_str(), kNotifyWarning,
                                   m_resourceLibrary);
}

// Returns false only when a warning is refused with E_BUSY. Missing data and a change since the
// arm return true without recording a warning. With only constant currencies no notice is shown,
// but the warning time is still recorded.
bool UpdateTimer::DoCheckLastChange(CUpdateSettings& settings, HWND hwnd) {
  CSettings& s = settings.Get();
  CSettingsData* d = s.GetData();
  uint64_t now;
  if (!d || !Now(&now)) return true;
  const FILETIME t = s.GetLastChange();
  if (!SameSecond(FileTimeToU64(t), FileTimeToU64(d->LastChangeChecked))) return true;  // the rates changed since the arm
  if (!s.OnlyConstantCurrencies()) {
    HRESULT hr;
    if (FileTimeToU64(t)) {
      const int64_t age = SecondsBetween(FileTimeToU64(t), now);
      // A last change later than now is shown as an age of 0.
      LocalText ageText{AgeText(m_resourceLibrary, age > 0 ? static_cast<uint64_t>(age) : 0)};
      LocalText text{ageText.p ? PrintFormatMessage(kTextStale, m_resourceLibrary, static_cast<const char*>(ageText.p))
                               : nullptr};
      hr = Notice(settings, hwnd, text.p);
    } else {
      hr = m_thread.ShowNotificationId(settings, m_serviceFlag, hwnd, kTextNeverSet, kCaption, kNotifyWarning,
                                       m_resourceLibrary);
    }
    // A warning refused while an update runs is not one: the pause must not start.
    if (hr == E_BUSY) return false;
  }
  d->LastChangeLastWarning = U64ToFileTime(now);
  return true;
}

// Up to two notices, one for stale currencies and one for currencies never set. A refusal of
// either keeps the warning time unchanged so the pause does not start.
bool UpdateTimer::DoCheckLastChangeEach(CUpdateSettings& settings, HWND hwnd) {
  CSettings& s = settings.Get();
  CSettingsData* d = s.GetData();
  uint64_t now;
  if (!d || !Now(&now)) return true;
  if (s.OnlyConstantCurrencies()) return true;
  const FILETIME nowTime = U64ToFileTime(now);
  bool refused = false;

  FILETIME latest{};
  uint32_t count = 0, floating = 0;
  GlobalText stale{s.GetLastChangeCurrencies(d->LastChangeEachMaxSeconds, &latest, &count, &floating, &nowTime)};
  // All of them stale with the overall limit set is timer 2's warning.
  if (count && stale.p && !(count == floating && d->LastChangeMaxSeconds)) {
    const int64_t age = SecondsBetween(FileTimeToU64(latest), now);
    LocalText ageText{AgeText(m_resourceLibrary, age > 0 ? static_cast<uint64_t>(age) : 0)};
    LocalText names{FormatItems(stale.p, kSeparator, kLastSeparator, m_resourceLibrary)};
    LocalText text;
    if (ageText.p && names.p) {
      const char* agep = ageText.p;
      const char* namesp = names.p;
      // Fewer stale currencies than floating ones gives the message with the count, names and age;
      // all of them gives the age alone.
      text.p = count < floating ? PrintFormatMessage(kTextSomeStale, m_resourceLibrary, count, namesp, agep)
                                : PrintFormatMessage(kTextAllStale, m_resourceLibrary, agep);
    }
    if (Notice(settings, hwnd, text.p) == E_BUSY) refused = true;
  }

  uint32_t neverCount = 0, neverFloating = 0;
  GlobalText never{s.GetNeverSetCurrencies(&neverCount, &neverFloating)};
  if (neverCount && never.p) {
    LocalText names{FormatItems(never.p, kSeparator, kLastSeparator, m_resourceLibrary)};
    LocalText text;
    if (names.p) {
      const char* namesp = names.p;
      text.p = PrintFormatMessage(neverCount < neverFloating ? kTextSomeNeverSet : kTextAllNeverSet,
                                  m_resourceLibrary, neverCount, namesp);
    }
    if (Notice(settings, hwnd, text.p) == E_BUSY) refused = true;
  }
  if (refused) return false;
  d->LastChangeEachLastWarning = nowTime;
  return true;
}

// ---- the hand-over's view ----

void UpdateTimer::Schedule(IUpdateSettings& settings, HWND hwnd) {
  // Only CUpdateSettings is handled; any other implementation is silently ignored.
  if (auto* s = dynamic_cast<CUpdateSettings*>(&settings)) Schedule(*s, hwnd);
}

void UpdateTimer::ArmLastChangeTimer(IUpdateSettings& settings, HWND hwnd) {
  if (auto* s = dynamic_cast<CUpdateSettings*>(&settings)) ArmLastChangeTimer(*s, hwnd);
}

void UpdateTimer::ArmLastChangeEachTimer(IUpdateSettings& settings, HWND hwnd) {
  if (auto* s = dynamic_cast<CUpdateSettings*>(&settings)) ArmLastChangeEachTimer(*s, hwnd);
}
