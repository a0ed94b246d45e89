// kit_text_media.h - the text the conversion kit wrote into memory, as the
// extraction's output media.
//
// The text is held in one block of malloc(): an extraction entry handed to
// the host is freed with free(), so the entry can take the block over
// instead of copying the text once more. Released through
// lb_ReleaseExtractOutput like every extraction output.
#ifndef LUMBRIN_EXTRACT_KIT_TEXT_MEDIA_H
#define LUMBRIN_EXTRACT_KIT_TEXT_MEDIA_H

#include <cstddef>
#include <cstdint>

#include "lumbrin/common/media.h"

class LbKitTextMedia : public CMediaBase {
 public:
  // Takes the block (null when the kit wrote nothing).
  LbKitTextMedia(char* text, size_t size) : text_(text), size_(text != nullptr ? size : 0) {}
  ~LbKitTextMedia() override;
  LbKitTextMedia(const LbKitTextMedia&) = delete;
  LbKitTextMedia& operator=(const LbKitTextMedia&) = delete;

  const char* GetMediaName() override { return text_; }
  uint64_t GetMediaSize() override { return size_; }
  int GetMediaType() override { return 1; }

  // Gives up the block, cut to the text's size (null when there is none);
  // the caller frees it with free().
  char* Release();

 private:
  char* text_;
  size_t size_;
};

#endif
