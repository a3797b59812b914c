// What the calls of one process answer from: one immutable snapshot of the settings and rates,
// shared by the calls and replaced, by one reading on a thread of its own, when the store has
// changed since it was read or a restore has put another store in its place; and the calls' hit counts, summed in memory and handed to the server
// in the background. A reading after commits that all named the parts they changed reads those
// parts again and takes the rest from the snapshot in place; any other reads everything.
#pragma once
#include <atomic>
#include <cstdint>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "engine/currency/settings.h"
#include "platform/types.h"

class SnapshotReloader;

class CSettingsSnapshot {
 public:
  CSettingsSnapshot();
  ~CSettingsSnapshot();
  CSettingsSnapshot(const CSettingsSnapshot&) = delete;
  CSettingsSnapshot& operator=(const CSettingsSnapshot&) = delete;

  // The settings and rates as stored when the snapshot was read. The calls share them and only read
  // them: the locale list and each of its locales are created already, the euro area's records
  // kept, and a locale that the list lacks is made for the call that asks for it (CallLocale), never
  // added to the list.
  const CSettings& GetSettings() const { return m_settings; }
  // The catalogue as registered then; null when none loaded.
  HMODULE GetResources() const { return m_resources; }
  // The list separator ("Separator") as stored then.
  char16_t GetSeparator() const { return m_separator; }
  // The parts of the configuration that the reading which made the snapshot read from the store
  // (vtx::settings::StoredPart), the rest taken from the snapshot before: all for a reading of
  // everything.
  uint32_t GetReadParts() const { return m_readParts; }

  // A snapshot that a call holds: it stays whole and in memory while held, whatever replaces it.
  // Taking one writes only to a word of the taking thread's own; it is let go on that thread.
  class Held {
   public:
    Held() = default;
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    ~Held() { reset(); }
    const CSettingsSnapshot* get() const { return m_snapshot; }
    const CSettingsSnapshot* operator->() const { return m_snapshot; }
    const CSettingsSnapshot& operator*() const { return *m_snapshot; }
    explicit operator bool() const { return m_snapshot != nullptr; }
    void reset();

   private:
    friend class CSettingsSnapshot;
    const CSettingsSnapshot* m_snapshot = nullptr;
    std::atomic<const CSettingsSnapshot*>* m_slot = nullptr;
  };

  // The snapshot for a call that begins now: the current one, whatever has changed in the store since
  // it was read (a change asks for a reading, which the call never waits for); before the first
  // snapshot, that of the first reading, waited for (at most twice g_dwSettingsLockTimeoutMs). On a
  // thread that Enter admitted, the call's own. A reading that fails leaves the current snapshot in
  // place (the calls answer from it) and is tried again by itself about a second later. Throws
  // WebException when the settings cannot be read and there is no snapshot yet.
  static Held Current();
  // The current snapshot as it stands, without a look at the store; empty before the first.
  static Held Published();
  // Waits (at most twice g_dwSettingsLockTimeoutMs) until a snapshot that holds what the store holds
  // now is current, so that a call that begins afterwards answers from it: for a call that has just
  // changed the store. False when the reading failed or took too long.
  static bool TakeIn();

  // A quick call on an event loop, whose thread never waits for a reading. Enter gives true when
  // the call may run now: its sessions on this thread then answer from the snapshot current at that
  // moment, up to Leave. Only before the first snapshot does a call wait for a reading, with no
  // thread of its own: Enter calls `park` under its lock (park rests the call and must not throw; it
  // answers false when the call cannot wait, and Enter then gives up), notes that reading in `place`
  // and gives false; `wake` comes once that reading has ended, from another thread, and the call
  // enters again with its place, to run from that reading's snapshot or to fail as the reading failed.
  static bool Enter(uint64_t* place, const std::function<bool()>& park, std::function<void()> wake);
  static void Leave();
  // The snapshot that Enter admitted this thread's call to; null when none (or when its reading
  // failed).
  static const CSettingsSnapshot* Admitted();

  // Ends the reading thread before the program ends, since a reading uses what the program's end
  // destroys: waits at most `limitMs` for the reading under way. False when it is still under way.
  // A program that ends without calling it has it called on its way out.
  static bool EndReading(unsigned limitMs);

  // Snapshots in memory: the current one and the replaced ones that calls still hold. A replaced
  // one goes within a fraction of a second of the last call that held it.
  static size_t InMemory();
  // A reading of everything afresh, the catalogue included, whatever the store's marks say (a reload
  // of the service); the calls answer from the current snapshot until it is in place.
  static void Discard();

 private:
  // Reads the store (the reading thread alone): a new snapshot, or null when the store holds what
  // `current` was read from, which then stands for this reading too.
  static std::unique_ptr<CSettingsSnapshot> Read(uint64_t serial, const CSettingsSnapshot* current,
                                                  SnapshotReloader& reloader);
  // What a reading does once the settings are read: the locale list's system default locale and
  // the euro area's records made (the calls only read), the separator read. E_OUTOFMEMORY when they
  // cannot be made.
  HRESULT Complete();
  // Takes hold of the current snapshot; with `held` (which this thread holds already), of that one.
  static Held Take(const CSettingsSnapshot* held = nullptr);
  // The current snapshot for a call, with a reading asked for when the store has changed since it was
  // read; empty before the first. Throws the failure of the last reading when it failed after the
  // current snapshot was read.
  static Held TakeCurrent();
  // What a look at the store's marks of change finds: the published generation, else (without
  // one) the change counter. A reading notes besides the record of the parts that the counter's
  // commit left (vtx::RegistryPartsMark), 0 when none.
  struct Marks {
    bool published = false;
    uint64_t generation = 0;
    bool counted = false;
    uint64_t changes = 0;
    uint64_t mark = 0;
    // Nothing committed between the two looks.
    bool Same(const Marks& other) const {
      return published ? other.published && other.generation == generation
                       : counted && other.counted && other.changes == changes;
    }
  };
  static Marks Look();
  // Nothing committed since the snapshot was read, by a look that found `seen`.
  bool Fresh(const Marks& seen) const;
  // What a reading found the store at: the snapshot stands for it.
  void Stamp(uint64_t serial, const Marks& marks) const;
  uint64_t Serial() const { return m_serial.load(std::memory_order_acquire); }
  friend class SnapshotReloader;

  CSettings m_settings;
  HMODULE m_resources = nullptr;
  char16_t m_separator = u';';
  // The published generation and the change counter as the last reading that stands on this
  // snapshot found them before it looked at the store, and the mark of the record of the parts that
  // the counter's commit left; without either of the first two the snapshot is current for no call
  // after that reading. A reading that finds the store as it was moves them on.
  mutable std::atomic<uint64_t> m_generation{0};
  mutable std::atomic<bool> m_published{false};
  mutable std::atomic<uint64_t> m_changes{0};
  mutable std::atomic<bool> m_counted{false};
  mutable std::atomic<uint64_t> m_mark{0};
  // The number of that reading, counted from 1 in this process.
  mutable std::atomic<uint64_t> m_serial{0};
  // The digest of the store's contents that the snapshot was read from (RegTreeDigest), made by a
  // reading of everything.
  uint64_t m_digest[2] = {};
  bool m_digested = false;
  // And of what its locale list was made from, when that could be had.
  std::optional<std::array<uint64_t, 2>> m_localesDigest;
  // What its reading read.
  uint32_t m_readParts = vtx::settings::kAllStoredParts;
};

// A currency locale for one call: the shared list's own when the list holds it, else one made for
// this call alone, so that calls only ever read the list. Null when none can be made.
class CallLocale {
 public:
  CallLocale(const CSettings& settings, LCID lcid);
  CallLocale(const CallLocale&) = delete;
  CallLocale& operator=(const CallLocale&) = delete;
  const CCurrencyLocale* get() const { return m_locale; }

 private:
  const CCurrencyLocale* m_locale = nullptr;
  std::unique_ptr<CCurrencyLocale> m_own;
};

// Hit counts.
// The server's answer waits this long; the counts are handed over this often.
constexpr DWORD kHitCountTimeoutMs = 2000;
constexpr DWORD kHitSendPeriodMs = 250;
// One use of a currency: its code as the active list holds it.
void CountHit(const char* code);
// Hands the summed counts to the server now (WM_VX_COUNTHIT with the count in lParam, through
// g_pfnSendVXVMessageTimeout). Counts that the server did not take stay for the next time, except
// when no server runs (0x8007053D, or no way to reach one): then nobody counts them and they go.
// S_OK when nothing is left, else the failure that stopped the hand-over.
HRESULT SendHitCounts();
// The background hand-over of the counts, every kHitSendPeriodMs. StopHitSender ends it and hands
// over what is left.
void StartHitSender();
void StopHitSender();
