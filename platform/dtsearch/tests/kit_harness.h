// kit_harness.h - runs the kit's conversion on bytes given by a test, as a
// caller's stream or as a file, and collects the text, the detected type
// and the first message.
#ifndef DTSEARCH_TESTS_KIT_HARNESS_H
#define DTSEARCH_TESTS_KIT_HARNESS_H

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "dtsearch/dts_kit.h"

namespace kit_test {

enum class Input { kStream, kFile };

struct KitResult {
  short result = 99;
  int typeId = 0;
  std::string text;
  int code = 0;  // first message code, 0 without messages
  std::string message;
};

struct MemoryStream {
  const std::string* bytes;
  int64_t position = 0;
};

inline void StreamSeek(void* user, int64_t position) { static_cast<MemoryStream*>(user)->position = position; }

inline long StreamRead(void* user, void* buffer, long length) {
  auto* stream = static_cast<MemoryStream*>(user);
  const int64_t room = static_cast<int64_t>(stream->bytes->size()) - stream->position;
  const long take = static_cast<long>(std::max<int64_t>(0, std::min<int64_t>(room, length)));
  memcpy(buffer, stream->bytes->data() + stream->position, static_cast<size_t>(take));
  return take;
}

// The kit's input stream over bytes that outlive it.
struct StringStream {
  StringStream(const std::string& bytes, const char* name) : memory{&bytes} {
    stream.name = name;
    stream.size = static_cast<int64_t>(bytes.size());
    stream.userData = &memory;
    stream.seek = StreamSeek;
    stream.read = StreamRead;
  }
  StringStream(const StringStream&) = delete;
  StringStream& operator=(const StringStream&) = delete;
  MemoryStream memory;
  dtsInputStream stream;
};

inline int CollectText(void* user, const char* text, int length) {
  static_cast<std::string*>(user)->append(text, static_cast<size_t>(length));
  return 0;
}

class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes, const std::string& suffix = "") {
    std::string pattern = "/tmp/dtskit_XXXXXX" + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd >= 0) {
      path_ = name.data();
      if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) path_.clear();
      close(fd);
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Converts (or, with dtsConvertJustDetectType, types) the bytes, named
// `name` (a stream's name, or the extension of the file made for them).
inline KitResult Convert(const std::string& bytes, const std::string& name, uint32_t flags = 0,
                         Input input = Input::kStream) {
  KitResult out;
  dtsErrorInfo errors(100, 8192);
  dtsOutputInfo output;
  output.outputCallback = CollectText;
  output.callbackData = &out.text;
  StringStream source(bytes, name.c_str());
  const size_t dot = name.rfind('.');
  ScratchFile file(input == Input::kFile ? bytes : std::string(),
                   input == Input::kFile && dot != std::string::npos ? name.substr(dot) : "");
  dtsFileConvertJob2 job;
  if (input == Input::kStream) {
    job.inputStream = &source.stream;
  } else {
    job.inputFile = file.path().c_str();
  }
  job.output = &output;
  job.flags = flags;
  job.errorHandler = &errors;
  dtssConvertFile2(&job, &out.result);
  out.typeId = job.detectedTypeId;
  out.code = errors.getMessageCode(0);
  out.message = errors.getMessage(0);
  return out;
}

// Converts the bytes, named `name`, as a stream into the given output;
// the kit's result.
inline short ConvertTo(const std::string& bytes, const char* name, dtsOutputInfo* output, dtsErrorInfo* errors) {
  StringStream source(bytes, name);
  dtsFileConvertJob2 job;
  job.inputStream = &source.stream;
  job.output = output;
  job.errorHandler = errors;
  short result = 99;
  dtssConvertFile2(&job, &result);
  return result;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace kit_test

#endif  // DTSEARCH_TESTS_KIT_HARNESS_H
