// The parts of the configuration in the store that its writers name as they change them.
#pragma once
#include <cstdint>

#include "platform/registry.h"

namespace vtx::settings {
// The parts of the configuration that its writers name to the store (vtx::RegParts), so that a reader
// that holds the settings as it read them reads again only what changed since; a write that names
// none makes it read everything. The filter definitions are files of the folder that "Filters"
// names: they are read with the data sources.
enum StoredPart : uint32_t {
  kRatesPart = 1,       // the rates data ("INI")
  kCurrenciesPart = 2,  // the currency database ("AllCurrencies") and the definitions update ("Update")
  kSourcesPart = 4,     // the data sources ("Servers")
  kLocalesPart = 8,     // the currency locales ("Locales", "DefaultLocale") and the definitions update
  kValuesPart = 16,     // the plain values and credentials of the application key that the block holds
};
constexpr uint32_t kAllStoredParts = kRatesPart | kCurrenciesPart | kSourcesPart | kLocalesPart | kValuesPart;
}  // namespace vtx::settings
