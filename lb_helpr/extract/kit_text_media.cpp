// kit_text_media.cpp - the kit's text held in memory (see kit_text_media.h).
#include "lumbrin/extract/kit_text_media.h"

#include <cstdlib>

LbKitTextMedia::~LbKitTextMedia() { free(text_); }

char* LbKitTextMedia::Release() {
  char* text = text_;
  text_ = nullptr;
  // The kit's output grows by doubling: the host keeps only the text.
  if (text != nullptr && size_ > 0) {
    char* cut = static_cast<char*>(realloc(text, size_));
    if (cut != nullptr) text = cut;
  }
  size_ = 0;
  return text;
}
