// The shared settings snapshot and the calls' hit counts.
#include "webservice/web/snapshot.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/currency/allcurrencies.h"
#include "engine/currency/currencylocale.h"
#include "engine/currency/currencystore.h"
#include "engine/foundation/eventlog.h"
#include "engine/foundation/resourcelib.h"
#include "engine/foundation/resultcodes.h"
#include "engine/foundation/servercommands.h"
#include "engine/notify/notifychannels.h"
#include "platform/errors.h"
#include "platform/heap.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "webservice/web/operations.h"

namespace {

// The current snapshot: replaced by the reading thread alone, read by every call.
std::atomic<const CSettingsSnapshot*> g_current{nullptr};
std::atomic<size_t> g_inMemory{0};
// The marks of change that a reading has been asked to see (Key), so that the calls that find the
// store changed ask once; 0 when none was asked.
std::atomic<uint64_t> g_asked{0};

WebException LoadFailure(HRESULT hr) {
  char text[200];
  std::snprintf(text, sizeof text, "The Vantrex settings could not be loaded (0x%08X).", hr);
  return WebException(hr == E_OUTOFMEMORY ? WebException::Kind::OutOfMemory : WebException::Kind::HResult, text, "",
                      hr);
}
[[noreturn]] void ThrowLoad(HRESULT hr) { throw LoadFailure(hr); }

// The snapshots one thread may hold at once.
constexpr unsigned kHolds = 7;

// The words in which one thread shows the snapshots it holds: a cache line of its own, written by
// that thread alone and read by the reading thread before it frees a replaced snapshot.
struct alignas(64) Holder {
  std::atomic<const CSettingsSnapshot*> slots[kHolds] = {};
};

// Every thread's holder; a thread's goes back to the spares when the thread ends. Never destroyed.
struct Holders {
  std::mutex lock;
  std::vector<Holder*> all, spare;
};
Holders& TheHolders() {
  static auto* const holders = new Holders;
  return *holders;
}

// What a thread keeps: its holder, and the call that Enter admitted.
struct ThreadState {
  Holder* holder = nullptr;
  bool entered = false;
  CSettingsSnapshot::Held admitted;
  std::optional<WebException> failure;  // the reading that an admitted call waited for failed so

  ~ThreadState() {
    admitted.reset();
    if (!holder) return;
    Holders& h = TheHolders();
    std::lock_guard<std::mutex> lock(h.lock);
    h.spare.push_back(holder);
  }
  std::atomic<const CSettingsSnapshot*>* FreeSlot() {
    if (!holder) {
      Holders& h = TheHolders();
      std::lock_guard<std::mutex> lock(h.lock);
      if (!h.spare.empty()) {
        holder = h.spare.back();
        h.spare.pop_back();
      } else {
        h.all.reserve(h.all.size() + 1);
        h.spare.reserve(h.all.size() + 1);  // so that the thread's end can give it back
        h.all.push_back(new Holder);
        holder = h.all.back();
      }
    }
    for (auto& slot : holder->slots)
      if (!slot.load(std::memory_order_relaxed)) return &slot;
    return nullptr;
  }
};
thread_local ThreadState t_state;

}  // namespace

// The one reading of the store for the process, on a thread of its own that starts with the first
// call: a reading begins when a call has found the store changed since the current snapshot was
// read, and its snapshot replaces the current one when it is whole. A replaced snapshot is freed
// once no thread holds it.
class SnapshotReloader {
 public:
  // Asks for a reading that sees what a look at the store found, `seen` (under `lock`): the one
  // under way when it has not looked yet or found the same, else the next. Its number, which calls
  // that wait for it keep as their place; 0 when no thread can be had to read.
  uint64_t Want(const CSettingsSnapshot::Marks& seen) {
    const bool underWay = begun > finished;
    const uint64_t place = underWay && (begun > looked || seen.Same(lookedAt)) ? begun : begun + 1;
    if (wanted < place) wanted = place;
    if (!started) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::exception&) {
        return 0;
      }
      started = true;
    }
    work.notify_one();
    return place;
  }

  // For a call that found the store changed since its snapshot was read: a reading that sees what it
  // found. The calls that find one change at the same moment ask once: the one that claims its
  // marks takes the lock, the others go on without touching it.
  void Ask(const CSettingsSnapshot::Marks& seen) {
    const uint64_t key = Key(seen);
    if (key) {
      uint64_t asked = g_asked.load(std::memory_order_relaxed);
      do {
        if (asked == key) return;
      } while (!g_asked.compare_exchange_weak(asked, key, std::memory_order_relaxed));
    }
    std::lock_guard<std::mutex> l(lock);
    // Without a thread to read, the next call that finds the change asks again.
    if (uint64_t claimed = key; !Want(seen) && claimed)
      g_asked.compare_exchange_strong(claimed, 0, std::memory_order_relaxed);
  }

  // Asks for a reading that sees `seen` and waits until it has ended: E_OUTOFMEMORY when no thread
  // can be had, E_TIMEOUT when it takes longer than the reading under way, if any, and this one
  // waiting for the settings lock each. How it failed, if it did, goes to `failure`.
  HRESULT Await(const CSettingsSnapshot::Marks& seen, std::optional<WebException>* failure) {
    std::unique_lock<std::mutex> l(lock);
    const uint64_t place = Want(seen);
    if (!place) return E_OUTOFMEMORY;
    const auto limit = std::chrono::milliseconds(2 * uint64_t{g_dwSettingsLockTimeoutMs} + 1000);
    if (!done.wait_for(l, limit, [&] { return finished >= place; })) return E_TIMEOUT;
    if (failedAt >= place) *failure = this->failure;
    return S_OK;
  }

  // A reading that does not take the current snapshot's contents for its own (under `lock`).
  void WantWhole() {
    whole = true;
    CSettingsSnapshot::Marks none;
    wanted = std::max(wanted, begun + 1);
    Want(none);
  }

  std::mutex lock;
  std::condition_variable done;  // a reading has ended
  uint64_t looked = 0;           // the last reading that has looked at the marks (its view holds at least them)
  CSettingsSnapshot::Marks lookedAt;  // what it found
  uint64_t finished = 0;         // the last reading that ended
  uint64_t failedAt = 0;         // the last that failed, and how
  std::optional<WebException> failure;
  struct Waiter {
    uint64_t place;
    std::function<void()> wake;
  };
  std::vector<Waiter> waiters;  // parked calls

  // Stops the thread once the reading under way, if any, has ended, waiting at most `limit`.
  bool End(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(lock);
    ending = true;
    work.notify_one();
    return done.wait_for(l, limit, [this] { return !reading; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> l(lock);
    for (;;) {
      if (ending) return;
      if (wanted > begun) {
        reading = true;
        const uint64_t serial = ++begun;
        const bool anew = whole;
        whole = false;
        l.unlock();
        std::unique_ptr<CSettingsSnapshot> fresh;
        std::optional<WebException> failed;
        try {
          fresh = CSettingsSnapshot::Read(serial, anew ? nullptr : g_current.load(std::memory_order_acquire), *this);
        } catch (const WebException& e) {
          failed = e;
        } catch (const std::bad_alloc&) {
          failed = LoadFailure(E_OUTOFMEMORY);
        } catch (const std::exception&) {
          failed = LoadFailure(E_UNEXPECTED);
        }
        const CSettingsSnapshot* old = fresh ? g_current.exchange(fresh.release(), std::memory_order_seq_cst) : nullptr;
        l.lock();
        reading = false;
        finished = serial;
        // What a reading uses (the locale data, the catalogue) is made by the first one and goes at
        // the program's end, after the handlers it registers later: this one waits for the reading
        // under way first.
        if (serial == 1) std::atexit([] { CSettingsSnapshot::EndReading(10000); });
        if (failed) {
          failedAt = serial;
          // The calls go on from the current snapshot, if any; the reading is tried again by itself,
          // as whole as the one that failed, and the next call that finds the store changed asks too.
          retryAt = Clock::now() + kRetry;
          retryWhole = retryWhole || anew;
          g_asked.store(0, std::memory_order_relaxed);
          if (!failing || std::strcmp(failure->what(), failed->what()) != 0) ReportFailure(*failed);
          failing = true;
          failure = std::move(failed);
        } else {
          retryAt.reset();
          retryWhole = false;
          if (failing) ReportRecovery();
          failing = false;
        }
        // The parked calls that waited for this reading are woken here, under the lock under which
        // they were parked; the others wait on.
        size_t kept = 0;
        for (Waiter& w : waiters) {
          if (w.place <= serial)
            w.wake();
          else
            waiters[kept++] = std::move(w);
        }
        waiters.resize(kept);
        if (old) Retire(old);
        l.unlock();
        done.notify_all();
        Reclaim();
        l.lock();
        continue;
      }
      // A snapshot that a call still holds is looked at again a few times a second; a failed
      // reading is tried again when its time comes, and the store's file is compared with the
      // path's now and then, so that a restore is taken in with nothing else changing.
      Clock::time_point until = nextLook;
      if (retryAt && *retryAt < until) until = *retryAt;
      if (!retired.empty()) until = std::min(until, Clock::now() + std::chrono::milliseconds(100));
      work.wait_until(l, until);
      if (!retired.empty()) {
        l.unlock();
        Reclaim();
        l.lock();
      }
      if (ending || wanted > begun) continue;
      const Clock::time_point now = Clock::now();
      if (retryAt && *retryAt <= now) {
        retryAt.reset();
        whole = whole || retryWhole;
        wanted = begun + 1;
        continue;
      }
      if (now >= nextLook) {
        nextLook = now + kLookAtStore;
        l.unlock();
        const bool replaced = vtx::RegistryStoreReplaced();
        l.lock();
        if (replaced) {
          whole = true;
          wanted = std::max(wanted, begun + 1);
        }
      }
    }
  }

  // Without room in the list, the snapshot stays in memory for good.
  void Retire(const CSettingsSnapshot* old) {
    try {
      retired.push_back(old);
    } catch (const std::bad_alloc&) {
    }
  }

  // Frees the replaced snapshots that no thread holds.
  void Reclaim() {
    size_t kept = 0;
    {
      Holders& h = TheHolders();
      std::lock_guard<std::mutex> l(h.lock);
      for (size_t i = 0; i < retired.size(); ++i) {
        bool held = false;
        for (const Holder* holder : h.all)
          for (const auto& slot : holder->slots) held = held || slot.load(std::memory_order_seq_cst) == retired[i];
        if (held) std::swap(retired[kept++], retired[i]);
      }
    }
    for (size_t i = kept; i < retired.size(); ++i) delete retired[i];
    retired.resize(kept);
  }

  // Marks of change as one number: odd for a published generation, even for a change counter, 0 for
  // neither (a look that found nothing, which asks every time).
  static uint64_t Key(const CSettingsSnapshot::Marks& m) {
    return m.published ? (m.generation << 1) | 1 : m.counted ? (m.changes + 1) << 1 : 0;
  }

  using Clock = std::chrono::steady_clock;
  // A failed reading is tried again this long after; the store's file is compared with the path's
  // this often.
  static constexpr auto kRetry = std::chrono::milliseconds(1000);
  static constexpr auto kLookAtStore = std::chrono::milliseconds(1000);

  // The event log hears once why readings fail (again when the reason changes), and once that one
  // has succeeded after them.
  static void Report(const std::string& text, UINT flags) {
    CEventLog log;
    MessageToLog(text.c_str(), flags, &log);
  }
  void ReportFailure(const WebException& e) {
    Report(std::string(e.what()) + (g_current.load(std::memory_order_acquire)
                                        ? " The web service answers from the settings and rates it read before and "
                                          "reads them again every second until that succeeds."
                                        : " The web service fails its calls until the settings can be read, and "
                                          "tries again every second."),
           MB_ICONWARNING);
  }
  static void ReportRecovery() {
    Report("The Vantrex settings were read again: the web service answers from them.", MB_ICONINFORMATION);
  }

  std::condition_variable work;  // a reading is wanted
  std::optional<Clock::time_point> retryAt;  // a failed reading is tried again then
  bool retryWhole = false;                   // and reads everything afresh
  bool failing = false;                      // the last reading failed
  Clock::time_point nextLook = Clock::now() + kLookAtStore;
  bool started = false;
  bool whole = false;   // the next reading reads everything afresh
  uint64_t begun = 0;   // the last reading begun
  uint64_t wanted = 0;  // the reading the latest caller waits for
  bool reading = false;  // a reading is under way
  bool ending = false;   // the program ends: no reading begins
  // Replaced snapshots not yet freed: the reading thread's own.
  std::vector<const CSettingsSnapshot*> retired;
};

namespace {

// A digest of what the locale list is made from besides the system's locales: the stored locales,
// the stored definitions update and the default locale. None when it cannot be had.
std::optional<std::array<uint64_t, 2>> LocaleSources() {
  std::array<uint64_t, 2> digest = {};
  for (const char* path : {g_szLocalesKey, vtx::currency::UpdateKeyPath()}) {
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key);
    uint64_t d[2] = {};
    if (st == ERROR_SUCCESS) {
      st = static_cast<LSTATUS>(vtx::RegTreeDigest(key, nullptr, nullptr, d));
      RegCloseKey(key);
      if (st != ERROR_SUCCESS) return std::nullopt;
      d[0] ^= 1;  // an empty key is not a missing one
    } else if (st != ERROR_FILE_NOT_FOUND) {
      return std::nullopt;
    }
    digest[0] = digest[0] * 0x9E3779B97F4A7C15ull + d[0];
    digest[1] = digest[1] * 0xC2B2AE3D27D4EB4Full + d[1];
  }
  uint32_t defaultLocale = 0;
  const uint64_t stored = vtx::currency::ReadDword(g_szAppKey, g_szDefaultLocale, &defaultLocale) ? defaultLocale + 1ull : 0;
  digest[0] = digest[0] * 0x9E3779B97F4A7C15ull + stored;
  digest[1] = digest[1] * 0xC2B2AE3D27D4EB4Full + stored;
  return digest;
}

// Never destroyed: its thread runs while the process ends.
SnapshotReloader& TheReloader() {
  static auto* const reloader = new SnapshotReloader;
  return *reloader;
}
}  // namespace

CSettingsSnapshot::CSettingsSnapshot() { g_inMemory.fetch_add(1, std::memory_order_relaxed); }

CSettingsSnapshot::~CSettingsSnapshot() {
  if (m_resources) FreeLibrary(m_resources);
  g_inMemory.fetch_sub(1, std::memory_order_relaxed);
}

size_t CSettingsSnapshot::InMemory() { return g_inMemory.load(std::memory_order_relaxed); }

bool CSettingsSnapshot::EndReading(unsigned limitMs) {
  return TheReloader().End(std::chrono::milliseconds(limitMs));
}

void CSettingsSnapshot::Discard() {
  SnapshotReloader& r = TheReloader();
  std::lock_guard<std::mutex> l(r.lock);
  r.WantWhole();
}

CSettingsSnapshot::Held::Held(Held&& other) noexcept : m_snapshot(other.m_snapshot), m_slot(other.m_slot) {
  other.m_snapshot = nullptr;
  other.m_slot = nullptr;
}

CSettingsSnapshot::Held& CSettingsSnapshot::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    reset();
    std::swap(m_snapshot, other.m_snapshot);
    std::swap(m_slot, other.m_slot);
  }
  return *this;
}

void CSettingsSnapshot::Held::reset() {
  if (m_slot) m_slot->store(nullptr, std::memory_order_release);
  m_slot = nullptr;
  m_snapshot = nullptr;
}

CSettingsSnapshot::Held CSettingsSnapshot::Take(const CSettingsSnapshot* held) {
  std::atomic<const CSettingsSnapshot*>* slot = t_state.FreeSlot();
  if (!slot) ThrowLoad(E_OUTOFMEMORY);
  Held h;
  if (held) {
    slot->store(held, std::memory_order_seq_cst);
  } else {
    // Shown in the slot first, then found still current: the reading thread, which replaces the
    // current one before it looks at the slots, then sees it held.
    held = g_current.load(std::memory_order_acquire);
    while (held) {
      slot->store(held, std::memory_order_seq_cst);
      const CSettingsSnapshot* now = g_current.load(std::memory_order_seq_cst);
      if (now == held) break;
      held = now;
    }
    if (!held) {
      slot->store(nullptr, std::memory_order_relaxed);
      return h;
    }
  }
  h.m_snapshot = held;
  h.m_slot = slot;
  return h;
}

CSettingsSnapshot::Marks CSettingsSnapshot::Look() {
  Marks m;
  m.published = vtx::RegistryChangeGeneration(&m.generation);
  if (!m.published) m.counted = vtx::RegistryChangeCount(&m.changes) == ERROR_SUCCESS;
  return m;
}

bool CSettingsSnapshot::Fresh(const Marks& seen) const {
  Marks mine;
  mine.published = m_published.load(std::memory_order_relaxed);
  mine.generation = m_generation.load(std::memory_order_relaxed);
  mine.counted = m_counted.load(std::memory_order_relaxed);
  mine.changes = m_changes.load(std::memory_order_relaxed);
  return seen.Same(mine);
}

CSettingsSnapshot::Held CSettingsSnapshot::Published() { return Take(); }

CSettingsSnapshot::Held CSettingsSnapshot::TakeCurrent() {
  Held s = Take();
  if (!s) return s;
  if (const Marks seen = Look(); !s->Fresh(seen)) TheReloader().Ask(seen);
  return s;
}

CSettingsSnapshot::Held CSettingsSnapshot::Current() {
  ThreadState& t = t_state;
  if (t.entered) {
    if (t.failure) throw *t.failure;
    return Take(t.admitted.get());
  }
  if (Held s = TakeCurrent()) return s;
  // No snapshot yet: the first reading is waited for.
  std::optional<WebException> failure;
  if (HRESULT hr = TheReloader().Await(Look(), &failure); FAILED(hr)) ThrowLoad(hr);
  if (Held s = Take()) return s;
  if (failure) throw *failure;
  ThrowLoad(E_UNEXPECTED);
}

bool CSettingsSnapshot::TakeIn() {
  const Marks seen = Look();
  if (Held s = Take(); s && s->Fresh(seen)) return true;
  std::optional<WebException> failure;
  return SUCCEEDED(TheReloader().Await(seen, &failure)) && !failure;
}

bool CSettingsSnapshot::Enter(uint64_t* place, const std::function<bool()>& park, std::function<void()> wake) {
  ThreadState& t = t_state;
  Leave();
  auto admit = [&t](Held s) {
    t.entered = true;
    t.admitted = std::move(s);
    return true;
  };
  // Whatever goes wrong here is the call's to answer: it runs, and its session throws.
  auto fail = [&t](const WebException& e) {
    t.admitted.reset();
    t.entered = true;
    t.failure = e;
    return true;
  };
  try {
    if (Held s = TakeCurrent()) return admit(std::move(s));
    // No snapshot yet: the call rests until the first reading has ended.
    const Marks seen = *place ? Marks{} : Look();
    SnapshotReloader& r = TheReloader();
    std::unique_lock<std::mutex> l(r.lock);
    if (*place && r.finished >= *place) {
      // Its reading has ended and gave no snapshot: the call fails as it failed.
      std::optional<WebException> failure;
      if (r.failedAt >= *place) failure = r.failure;
      l.unlock();
      if (Held now = Take()) return admit(std::move(now));
      return fail(failure ? *failure : LoadFailure(E_UNEXPECTED));
    }
    const uint64_t wanted = *place ? *place : r.Want(seen);
    if (!wanted) return fail(LoadFailure(E_OUTOFMEMORY));
    // In the list before the call is parked, and parked before the reading can end: the wake comes
    // after the park, and only for a call that was parked.
    r.waiters.push_back({wanted, std::move(wake)});
    if (!park()) {
      r.waiters.pop_back();
      return false;
    }
    *place = wanted;
    return false;
  } catch (const WebException& e) {
    return fail(e);
  } catch (const std::bad_alloc&) {
    return fail(LoadFailure(E_OUTOFMEMORY));
  }
}

void CSettingsSnapshot::Leave() {
  ThreadState& t = t_state;
  t.admitted.reset();
  t.failure.reset();
  t.entered = false;
}

const CSettingsSnapshot* CSettingsSnapshot::Admitted() {
  const ThreadState& t = t_state;
  return t.entered && !t.failure ? t.admitted.get() : nullptr;
}

std::unique_ptr<CSettingsSnapshot> CSettingsSnapshot::Read(uint64_t serial, const CSettingsSnapshot* current,
                                                           SnapshotReloader& reloader) {
  using namespace vtx::settings;
  // From the store at its path now, never from one that a restore has put aside; after a restore,
  // everything is read.
  const bool replaced = vtx::RegistryStoreReplaced();
  // The settings come from the store whether or not a catalogue loads; a store that cannot be read
  // ends the call before anything is decided from defaults.
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExA(HKEY_LOCAL_MACHINE, g_szAppKey, 0, KEY_READ, &key);
  if (st != ERROR_SUCCESS) ThrowLoad(HRESULT_FROM_WIN32(st));
  std::unique_ptr<CSettingsSnapshot> snapshot;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, g_szSettingsMutex);
  DWORD wait = mutex ? WaitForSingleObject(mutex, g_dwSettingsLockTimeoutMs) : WAIT_FAILED;
  HRESULT hr = S_OK;
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    try {
      // The generation before the store is looked at: a change committed after it is read with the
      // data but makes the next call read again, never the other way round. Then one view of the
      // store for everything that follows. The marks are noted under the reloader's lock as they are
      // read, so that a call that finds the store changed while this reading has not yet looked
      // waits for this one. A published generation is all there is to note: the view begins after
      // the lock is let go, so that a call that asks meanwhile never waits on the store. Without
      // one, the change count is read in the view, under the lock.
      Marks marks;
      std::optional<vtx::RegTransaction> view;
      {
        std::unique_lock<std::mutex> l(reloader.lock);
        marks.published = vtx::RegistryChangeGeneration(&marks.generation);
        if (marks.published) {
          reloader.looked = serial;
          reloader.lookedAt = marks;
          l.unlock();
        }
        view.emplace(vtx::RegTransaction::Read);
        marks.counted = vtx::RegistryChangeCount(&marks.changes) == ERROR_SUCCESS;
        if (!marks.published) {
          reloader.looked = serial;
          reloader.lookedAt = marks;
        }
      }
      const bool viewed = view->Status() == ERROR_SUCCESS;
      if (!viewed || !marks.counted || vtx::RegistryPartsMark(marks.changes, &marks.mark) != ERROR_SUCCESS)
        marks.mark = 0;
      // What the commits since the current snapshot was read changed, when each of them named it;
      // else everything is read, as after a write that named nothing.
      uint32_t parts = kAllStoredParts;
      if (current && !replaced && viewed && marks.counted && current->m_counted.load(std::memory_order_relaxed) &&
          vtx::RegistryChangedParts(current->m_changes.load(std::memory_order_relaxed),
                                    current->m_mark.load(std::memory_order_relaxed), marks.changes,
                                    &parts) != ERROR_SUCCESS)
        parts = kAllStoredParts;
      parts &= kAllStoredParts;
      if (current && parts == 0) {
        // Nothing that the calls read: the current snapshot stands for this reading too.
        current->Stamp(serial, marks);
      } else if (current && parts != kAllStoredParts) {
        snapshot = std::make_unique<CSettingsSnapshot>();
        snapshot->Stamp(serial, marks);
        snapshot->m_resources = LoadResourceLibrary(g_szAppKey);
        CSettings& settings = snapshot->m_settings;
        if (!settings.LoadChanged(current->m_settings, snapshot->m_resources, &parts)) {
          hr = E_OUTOFMEMORY;
        } else {
          snapshot->m_readParts = parts;
          // The locale list, copied with the settings, is made anew when what it is made from
          // changed.
          if (parts & kLocalesPart) {
            snapshot->m_localesDigest = LocaleSources();
            if (!snapshot->m_localesDigest || snapshot->m_localesDigest != current->m_localesDigest)
              settings.GetData()->Locales.Empty();
          } else {
            snapshot->m_localesDigest = current->m_localesDigest;
          }
          hr = snapshot->Complete();
        }
      } else {
        // What the calls never take from the snapshot: the time of the last save (every save writes
        // it) and the hit counts.
        static const char* const kLeftOutValues[] = {"LastSaved", nullptr};
        static const char* const kLeftOutSubkeys[] = {"Hits", nullptr};
        uint64_t digest[2] = {};
        const bool digested =
            viewed && vtx::RegTreeDigest(key, kLeftOutValues, kLeftOutSubkeys, digest) == ERROR_SUCCESS;
        if (digested && current && current->m_digested && current->m_digest[0] == digest[0] &&
            current->m_digest[1] == digest[1]) {
          // Written again as it was (a save of unchanged settings): the current snapshot stands for
          // this reading too.
          current->Stamp(serial, marks);
        } else {
          snapshot = std::make_unique<CSettingsSnapshot>();
          snapshot->Stamp(serial, marks);
          snapshot->m_digested = digested;
          snapshot->m_digest[0] = digest[0];
          snapshot->m_digest[1] = digest[1];
          if (viewed) snapshot->m_localesDigest = LocaleSources();
          snapshot->m_resources = LoadResourceLibrary(g_szAppKey);
          CSettings& settings = snapshot->m_settings;
          if (!settings.Create(snapshot->m_resources)) {
            hr = E_OUTOFMEMORY;
          } else {
            // The locale list, which takes long to make, is the current one's again when what it is
            // made from is as it was.
            if (current && snapshot->m_localesDigest && snapshot->m_localesDigest == current->m_localesDigest) {
              CCurrencyLocaleList& locales = settings.GetData()->Locales;
              if (!locales.CopyFrom(current->m_settings.GetData()->Locales)) locales.Empty();
            }
            hr = snapshot->Complete();
          }
        }
      }
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    ReleaseMutex(mutex);
  } else {
    hr = wait == WAIT_TIMEOUT ? E_TIMEOUT : HRESULT_FROM_WIN32(GetLastError() ? GetLastError() : ERROR_INTERNAL_ERROR);
  }
  if (mutex) CloseHandle(mutex);
  RegCloseKey(key);
  if (FAILED(hr)) ThrowLoad(hr);
  return snapshot;
}

HRESULT CSettingsSnapshot::Complete() {
  CSettings& settings = m_settings;
  // What is made on first use, made now: the calls only read the settings. The locale list with the
  // system default locale, which calls without a locale ask for, beside the list's own (a list that
  // cannot be made leaves the calls without locales); the euro area's records, without which no
  // currency would be a euro-area one.
  if (CCurrencyLocaleList* list = settings.GetLocaleList()) list->GetLocale(LOCALE_SYSTEM_DEFAULT);
  settings.IsEuroCurrency("DEM");
  if (!settings.GetData()->EuroCacheFilled) return E_OUTOFMEMORY;
  m_separator = ::GetSeparator();
  return S_OK;
}

void CSettingsSnapshot::Stamp(uint64_t serial, const Marks& marks) const {
  m_mark.store(marks.mark, std::memory_order_relaxed);
  m_published.store(marks.published, std::memory_order_relaxed);
  m_generation.store(marks.generation, std::memory_order_relaxed);
  m_counted.store(marks.counted, std::memory_order_relaxed);
  m_changes.store(marks.changes, std::memory_order_relaxed);
  m_serial.store(serial, std::memory_order_release);
}

CallLocale::CallLocale(const CSettings& settings, LCID lcid) {
  const CCurrencyLocaleList* list = settings.GetLocaleList();
  if (!list) return;
  const CCurrencyLocale* shared = list->Find(lcid);
  if (shared && shared->IsCreated()) {
    m_locale = shared;
    return;
  }
  m_own.reset(vtx::heap::New<CCurrencyLocale>(lcid));
  if (m_own && (list->IsResetMode() ? m_own->ResetList() : m_own->Create() == 0)) m_locale = m_own.get();
}

// ---------------------------------------------------------------------------------------------
// Hit counts: summed per code in shards, so that calls on different threads seldom meet on a lock.

namespace {

constexpr unsigned kShards = 16;

struct alignas(64) Shard {
  std::mutex lock;
  std::unordered_map<std::string, uint64_t> counts;
};
Shard g_shards[kShards];
std::atomic<unsigned> g_nextShard{0};

std::mutex g_handOver;                               // one hand-over at a time
std::unordered_map<std::string, uint64_t> g_kept;  // what the server has not taken yet

std::mutex g_senderLock;
std::condition_variable g_senderWake;
bool g_senderStop = false;
std::thread g_sender;

Shard& MyShard() {
  thread_local unsigned index = g_nextShard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return g_shards[index];
}

// The first four characters of the code, the first in the low byte.
WPARAM Packed(const std::string& code) {
  uint32_t packed = 0;
  for (size_t k = 0; k < 4 && k < code.size(); ++k)
    packed |= static_cast<uint32_t>(static_cast<unsigned char>(code[k])) << (8 * k);
  return packed;
}

}  // namespace

void CountHit(const char* code) {
  if (!code || !*code) return;
  Shard& shard = MyShard();
  std::lock_guard<std::mutex> lock(shard.lock);
  ++shard.counts[code];
}

HRESULT SendHitCounts() {
  std::lock_guard<std::mutex> handOver(g_handOver);
  for (Shard& shard : g_shards) {
    std::unordered_map<std::string, uint64_t> taken;
    {
      std::lock_guard<std::mutex> lock(shard.lock);
      taken.swap(shard.counts);
    }
    for (const auto& [code, n] : taken) g_kept[code] += n;
  }
  if (g_kept.empty()) return S_OK;
  if (!g_pfnSendVXVMessageTimeout) {
    g_kept.clear();
    return E_SERVER_UNAVAILABLE;
  }
  for (auto it = g_kept.begin(); it != g_kept.end();) {
    uint64_t& left = it->second;
    while (left) {
      const DWORD n = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(left);
      DWORD answer = 0;
      // lParam 0 means one use, as every sender of single counts has always sent it.
      HRESULT hr = g_pfnSendVXVMessageTimeout(WM_VX_COUNTHIT, Packed(it->first), n == 1 ? 0 : n, kHitCountTimeoutMs,
                                              &answer);
      if (hr == E_SERVER_UNAVAILABLE) {
        g_kept.clear();
        return hr;
      }
      // One failure ends the round: a server that does not answer costs one time-out per round.
      if (FAILED(hr)) return hr;
      if (answer != 1) break;  // a code the server does not count
      left -= n;
    }
    it = g_kept.erase(it);
  }
  return S_OK;
}

void StartHitSender() {
  std::lock_guard<std::mutex> lock(g_senderLock);
  if (g_sender.joinable()) return;
  g_senderStop = false;
  g_sender = std::thread([] {
    std::unique_lock<std::mutex> lock(g_senderLock);
    while (!g_senderStop) {
      g_senderWake.wait_for(lock, std::chrono::milliseconds(kHitSendPeriodMs), [] { return g_senderStop; });
      if (g_senderStop) break;
      lock.unlock();
      SendHitCounts();
      lock.lock();
    }
  });
}

void StopHitSender() {
  std::thread sender;
  {
    std::lock_guard<std::mutex> lock(g_senderLock);
    g_senderStop = true;
    sender.swap(g_sender);
  }
  g_senderWake.notify_all();
  if (sender.joinable()) sender.join();
  SendHitCounts();
}
