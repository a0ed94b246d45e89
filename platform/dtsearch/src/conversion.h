// conversion.h - the state of one conversion: where its text goes, its
// budgets and its first failure.
//
// Converters write text through Emit/EndLine/EndCell and ask ShouldStop()
// in their loops: a failure, an output callback that said stop, or a fixed
// output buffer that is already full (typing conversions write into 16
// bytes) ends the work early. Budgets bound what a hostile document can
// cost: bytes decompressed (over all members) and bytes of text written.
#ifndef DTSEARCH_CONVERSION_H
#define DTSEARCH_CONVERSION_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_settings.h"

namespace dtskit {

// Where text goes; none for a type detection.
class OutputTarget {
 public:
  static OutputTarget None();
  static OutputTarget File(std::FILE* file);
  static OutputTarget Buffer(char* buffer, int64_t length);
  static OutputTarget Callback(int (*callback)(void*, const char*, int), void* data);

  // False when the target refused the bytes (write error, callback stop).
  bool Write(const char* data, size_t size);
  bool Flush();
  // A fixed buffer that holds no more: further text would be dropped.
  bool Full() const { return kind_ == kBuffer && used_ >= capacity_; }
  bool Discards() const { return kind_ == kNone; }
  int64_t Kept() const { return kind_ == kBuffer ? used_ : written_; }

 private:
  enum Kind { kNone, kFile, kBuffer, kCallback };
  Kind kind_ = kNone;
  std::FILE* file_ = nullptr;
  char* buffer_ = nullptr;
  int64_t capacity_ = 0;
  int64_t used_ = 0;
  int64_t written_ = 0;
  int (*callback_)(void*, const char*, int) = nullptr;
  void* callbackData_ = nullptr;
  std::string pending_;  // callback text gathered into larger calls
};

class Conversion {
 public:
  Conversion(const KitSettings& settings, OutputTarget* output);
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  const KitSettings& settings() const { return settings_; }

  void Emit(const char* data, size_t size);
  void Emit(const std::string& text) { Emit(text.data(), text.size()); }
  // A line feed, unless the text so far ends one (or is empty).
  void EndLine();
  // A table cell's end: a tab with dtsoFfTableCellTabs, else a blank.
  void EndCell();

  // Counts bytes decompressed from a container; false (and a failure)
  // once the total passes the budget.
  bool ChargeExpanded(uint64_t bytes);

  // Records a failure; the first one is kept.
  void Fail(int code, const std::string& text);
  bool failed() const { return failureCode_ != 0; }
  int failureCode() const { return failureCode_; }
  const std::string& failureText() const { return failureText_; }
  // Forgets a failure of a nested document (damaged, encrypted, of a kind
  // not converted) so that its container goes on; budget and output
  // failures stay.
  void ForgetNestedFailure();
  bool ShouldStop() const { return failureCode_ != 0 || stopped_ || output_->Full(); }

  // Nesting of documents inside documents (mail attachments).
  int depth() const { return depth_; }
  void Enter() { ++depth_; }
  void Leave() { --depth_; }

  // Flushes the output; false (and a failure) when that fails.
  bool Finish();

 private:
  KitSettings settings_;
  OutputTarget* output_;
  uint64_t expanded_ = 0;
  int64_t emitted_ = 0;
  bool atLineStart_ = true;
  bool stopped_ = false;
  int failureCode_ = 0;
  std::string failureText_;
  int depth_ = 0;
};

}  // namespace dtskit

#endif  // DTSEARCH_CONVERSION_H
