// conversion.cpp - output targets and the per-conversion state.
#include "conversion.h"

#include <algorithm>
#include <cstring>

namespace dtskit {

namespace {
// Text for a callback is handed over in pieces of this size at most.
constexpr size_t kCallbackPiece = 64 * 1024;
}  // namespace

OutputTarget OutputTarget::None() { return OutputTarget(); }

OutputTarget OutputTarget::File(std::FILE* file) {
  OutputTarget target;
  target.kind_ = kFile;
  target.file_ = file;
  return target;
}

OutputTarget OutputTarget::Buffer(char* buffer, int64_t length) {
  OutputTarget target;
  target.kind_ = kBuffer;
  target.buffer_ = buffer;
  target.capacity_ = buffer != nullptr && length > 0 ? length : 0;
  return target;
}

OutputTarget OutputTarget::Callback(int (*callback)(void*, const char*, int), void* data) {
  OutputTarget target;
  target.kind_ = kCallback;
  target.callback_ = callback;
  target.callbackData_ = data;
  return target;
}

// Hands bytes to the target; false means the target refused them. A file write counts toward
// written_ only when it is complete, and a discarding target takes the bytes without counting
// them, so Kept() stays 0.
bool OutputTarget::Write(const char* data, size_t size) {
  switch (kind_) {
    case kNone:
      return true;
    case kFile:
      if (std::fwrite(data, 1, size, file_) != size) return false;
      written_ += static_cast<int64_t>(size);
      return true;
    case kBuffer: {
      const int64_t room = capacity_ - used_;
      // Text that does not fit is cut off, and that is still a success. With capacity 16 and 10
      // bytes used, a write of 9 keeps 6; Full() is then true and Conversion::ShouldStop() ends
      // the work.
      const int64_t take = std::min<int64_t>(room, static_cast<int64_t>(size));
      if (take > 0) memcpy(buffer_ + used_, data, static_cast<size_t>(take));
      used_ += take;
      return true;
    }
    case kCallback:
      pending_.append(data, size);
      written_ += static_cast<int64_t>(size);
      // With 60,000 bytes pending, a write of 10,000 makes 70,000, and Flush makes two calls, of
      // 65,536 and 4,464 bytes.
      if (pending_.size() >= kCallbackPiece) return Flush();
      return true;
  }
  return false;
}

bool OutputTarget::Flush() {
  if (kind_ == kFile) return std::fflush(file_) == 0;
  if (kind_ != kCallback) return true;
  size_t offset = 0;
  while (offset < pending_.size()) {
    const size_t piece = std::min(kCallbackPiece, pending_.size() - offset);
    if (callback_(callbackData_, pending_.data() + offset, static_cast<int>(piece)) != 0) {
      // The rest is dropped after a stop, so a later Flush does not call the callback again.
      pending_.clear();
      return false;
    }
    offset += piece;
  }
  pending_.clear();
  return true;
}

// The settings are copied, but the output is only pointed to and must outlive the conversion.
Conversion::Conversion(const KitSettings& settings, OutputTarget* output) : settings_(settings), output_(output) {}

void Conversion::Emit(const char* data, size_t size) {
  if (size == 0 || ShouldStop()) return;
  // A piece that would pass the budget is refused whole: with a budget of 100 and 90 emitted, a
  // piece of 20 leaves 90.
  if (emitted_ + static_cast<int64_t>(size) > settings_.maxOutputBytes) {
    Fail(dtsErTooLarge, "the text of the document is larger than the output budget");
    return;
  }
  if (!output_->Write(data, size)) {
    stopped_ = true;
    Fail(dtsErOutputFailed, "the output did not take the text");
    return;
  }
  emitted_ += static_cast<int64_t>(size);
  // EndLine relies on this flag, so two calls in a row give one line feed, not a blank line.
  atLineStart_ = data[size - 1] == '\n';
}

void Conversion::EndLine() {
  if (!atLineStart_) Emit("\n", 1);
}

void Conversion::EndCell() {
  if (settings_.Has(dtsoFfTableCellTabs))
    Emit("\t", 1);
  else
    Emit(" ", 1);
}

bool Conversion::ChargeExpanded(uint64_t bytes) {
  // The total keeps the refused bytes too, so further charges fail as well. Reaching the budget
  // exactly is allowed.
  expanded_ += bytes;
  if (expanded_ > static_cast<uint64_t>(settings_.maxExpandedBytes)) {
    Fail(dtsErTooLarge, "the document expands beyond the decompression budget");
    return false;
  }
  return true;
}

void Conversion::Fail(int code, const std::string& text) {
  if (failureCode_ != 0) return;
  failureCode_ = code;
  failureText_ = text;
}

void Conversion::ForgetNestedFailure() {
  // Budgets and output are shared by the whole conversion, so a container cannot go on after
  // these.
  if (failureCode_ == dtsErTooLarge || failureCode_ == dtsErOutputFailed || stopped_) return;
  failureCode_ = 0;
  failureText_.clear();
}

bool Conversion::Finish() {
  // This runs after a failure as well, so callback text gathered before it is still delivered.
  if (!output_->Flush()) {
    Fail(dtsErOutputFailed, "the output did not take the text");
    return false;
  }
  return !failed();
}

}  // namespace dtskit
