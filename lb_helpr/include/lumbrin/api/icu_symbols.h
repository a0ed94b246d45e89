// icu_symbols.h - finds an ICU entry point in a loaded ICU library.
//
// ICU renames its functions per version ("ucnv_open_51"). Given the
// version-51 name, the entry is looked for under that name, under the name
// with the suffixes "_1_8" .. "_9_9", under the base name with the major
// version of the ICU this library was built against, then with any major
// version from 44 to 99, and last without suffix.
#ifndef LUMBRIN_API_ICU_SYMBOLS_H
#define LUMBRIN_API_ICU_SYMBOLS_H

class DynamicLoadLibrary;

void* lb_ResolveICUSymbol(DynamicLoadLibrary& library, const char* name51);

// Binds slot to the entry; false when the library lacks it.
template <typename F>
bool lb_BindICUSymbol(DynamicLoadLibrary& library, const char* name51, F& slot) {
  slot = reinterpret_cast<F>(lb_ResolveICUSymbol(library, name51));
  return slot != nullptr;
}

#endif
