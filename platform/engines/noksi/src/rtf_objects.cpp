// rtf_objects.cpp - \objdata groups of an RTF document decoded to bytes.
#include "rtf_objects.h"

#include <cctype>
#include <memory>

namespace noksi {

namespace {

constexpr size_t kRtfReadChunk = 1 << 20;
const char kObjectData[] = "objdata";

int ObjectHexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the document a byte at a time: control words outside an object are
// looked at for \objdata only; inside one, hex digits are its bytes, a
// \binN takes the N raw bytes after it, other control words and groups are
// skipped, and the group's closing brace ends the object.
class ObjectDataDecoder {
 public:
  ObjectDataDecoder(size_t memoryLimit, const std::string& folder, std::vector<Blob>* objects)
      : memoryLimit_(memoryLimit), folder_(folder), objects_(objects) {}

  bool Take(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (!Step(data[i])) return false;
    }
    return true;
  }
  // An object the document ends within is kept as far as it goes.
  bool Finish() { return object_ == nullptr || EndObject(); }

 private:
  enum class State { kText, kEscape, kWord, kParameter, kRaw };

  bool Step(uint8_t c) {
    switch (state_) {
      case State::kRaw:
        if (!Put(c)) return false;
        if (--rawLeft_ == 0) state_ = State::kText;
        return true;
      case State::kEscape:
        if (isalpha(c)) {
          word_.assign(1, static_cast<char>(c));
          state_ = State::kWord;
        } else {
          state_ = State::kText;  // a control symbol (\{, \}, \\, \'hh ...): never a brace nor a digit of the object
        }
        return true;
      case State::kWord:
        if (isalpha(c)) {
          if (word_.size() < 32) word_.push_back(static_cast<char>(c));
          return true;
        }
        parameter_ = 0;
        hasParameter_ = false;
        if (isdigit(c) || c == '-') {
          state_ = State::kParameter;
          return Parameter(c);
        }
        return EndWord(c);
      case State::kParameter:
        if (isdigit(c)) return Parameter(c);
        return EndWord(c);
      case State::kText:
        return Text(c);
    }
    return true;
  }

  bool Parameter(uint8_t c) {
    if (isdigit(c)) {
      hasParameter_ = true;
      if (parameter_ < (1ull << 40)) parameter_ = parameter_ * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
  }

  // Ends a control word at `c`: a space is the word's own, any other byte
  // is read on (the first of a \bin run's bytes, or text).
  bool EndWord(uint8_t c) {
    if (!TakeWord()) return false;
    return c == ' ' || Step(c);
  }

  bool TakeWord() {
    state_ = State::kText;
    if (object_ == nullptr) {
      if (word_ == kObjectData) {
        object_.reset(new BlobWriter(memoryLimit_, folder_));
        depth_ = 0;
        half_ = -1;
      }
      return true;
    }
    if (word_ == "bin" && hasParameter_ && parameter_ > 0) {
      rawLeft_ = parameter_;
      state_ = State::kRaw;
    }
    return true;
  }

  bool Text(uint8_t c) {
    if (c == '\\') {
      state_ = State::kEscape;
      return true;
    }
    if (object_ == nullptr) return true;
    if (c == '{') {
      ++depth_;
    } else if (c == '}') {
      if (depth_ == 0) return EndObject();
      --depth_;
    } else if (depth_ == 0) {
      int value = ObjectHexDigit(c);
      if (value < 0) return true;  // line breaks and other bytes between the digits
      if (half_ < 0) {
        half_ = value;
      } else {
        int byte = half_ << 4 | value;
        half_ = -1;
        return Put(static_cast<uint8_t>(byte));
      }
    }
    return true;
  }

  bool Put(uint8_t byte) { return object_ == nullptr || object_->Append(&byte, 1); }

  bool EndObject() {
    Blob bytes;
    bool ok = object_->Finish(&bytes);
    object_.reset();
    if (ok && bytes.size() > 0) objects_->push_back(std::move(bytes));
    return ok;
  }

  size_t memoryLimit_;
  std::string folder_;
  std::vector<Blob>* objects_;
  State state_ = State::kText;
  std::string word_;
  uint64_t parameter_ = 0;
  bool hasParameter_ = false;
  uint64_t rawLeft_ = 0;
  std::unique_ptr<BlobWriter> object_;  // the object being decoded
  int depth_ = 0;                       // groups open inside it
  int half_ = -1;                       // a first hex digit waiting for its second
};

}  // namespace

bool RtfObjects::Decode(const Blob& rtf, size_t memoryLimit, const std::string& folder, std::vector<Blob>* objects) {
  ObjectDataDecoder decoder(memoryLimit, folder, objects);
  return ReadChunks(rtf, kRtfReadChunk, [&](const uint8_t* data, size_t size) { return decoder.Take(data, size); }) &&
         decoder.Finish();
}

}  // namespace noksi
