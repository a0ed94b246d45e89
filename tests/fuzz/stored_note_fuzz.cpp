// Fuzz target: a stored note's packed item list (the "items" column of a
// database file, which a damaged or hostile file can hold anything in), and
// the value readers every item goes through once unpacked.
//
// Whatever unpacks must pack back to a list that unpacks the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "notes/timedate.h"
#include "nsfdb_internal.h"
#include "nsfitem_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<notes_sa::StoredItem> items;
  if (!notes_sa::UnpackItems(data, size, &items)) return 0;
  for (const notes_sa::StoredItem& item : items) {
    notes_sa::CheckValueLayout(item.value);
    notes_sa::TypeOfValue(item.value);
    std::vector<std::string> texts;
    std::vector<double> numbers;
    std::vector<TIMEDATE> times;
    notes_sa::TextEntriesOf(item.value, &texts);
    notes_sa::NumbersOf(item.value, &numbers);
    notes_sa::TimesOf(item.value, &times);
    for (const TIMEDATE& time : times) {
      notes_sa::UnixMicrosFromTimeDate(time);
      char text[128];
      WORD length = 0;
      ConvertTIMEDATEToText(nullptr, nullptr, &time, text, sizeof text, &length);
    }
  }
  std::string packed = notes_sa::PackItems(items);
  std::vector<notes_sa::StoredItem> again;
  if (!notes_sa::UnpackItems(packed.data(), packed.size(), &again) || again.size() != items.size()) std::abort();
  for (size_t i = 0; i < items.size(); ++i) {
    if (again[i].flags != items[i].flags || again[i].name != items[i].name || again[i].value != items[i].value) {
      std::abort();
    }
  }
  return 0;
}
