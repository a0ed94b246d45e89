// header_block.cpp - header fields kept as offsets into their original bytes.
//
// A field starts at a line that does not begin with a blank and runs over
// the continuation lines that do. A line without a colon is kept as it is
// (an unnamed entry) so that nothing of a damaged header is lost, but it is
// no field for the getters.
#include "header_block.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "charset.h"

namespace kvmsg {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool HasEightBit(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string ToUtf8(const std::string& text, const std::string& hint_charset) {
  if (!HasEightBit(text) || Charset::IsValidUtf8(text.data(), text.size())) return text;
  std::string charset = hint_charset;
  if (charset.empty() || Charset::IsUtf8Name(charset)) charset = Charset::Detect(text.data(), text.size(), nullptr);
  if (charset.empty() || Charset::IsUtf8Name(charset)) charset = "windows-1252";
  std::string out;
  if (Charset::Convert(text, charset, "utf-8", true, '?', &out)) return out;
  return text;
}

std::string DecodeHeaderText(const std::string& value, std::string* charset) {
  charset->clear();
  size_t word = value.find("=?");
  if (word != std::string::npos) {
    size_t end = value.find('?', word + 2);
    if (end != std::string::npos) {
      std::string name = Lower(value.substr(word + 2, end - word - 2));
      size_t star = name.find('*');  // RFC 2231 language suffix
      if (star != std::string::npos) name.resize(star);
      *charset = name;
    }
  }
  if (word == std::string::npos) return value;
  char* decoded = g_mime_utils_header_decode_text(nullptr, value.c_str());
  if (!decoded) return value;
  std::string result(decoded);
  g_free(decoded);
  return result;
}

namespace {

// The value of a field from the bytes after its colon: line breaks dropped
// (the blanks after them kept), leading and trailing blanks cut.
void AppendUnfolded(const char* data, size_t length, std::string* out) {
  size_t first = 0;
  while (first < length && (data[first] == ' ' || data[first] == '\t' || data[first] == '\r' || data[first] == '\n'))
    ++first;
  size_t last = length;
  while (last > first &&
         (data[last - 1] == ' ' || data[last - 1] == '\t' || data[last - 1] == '\r' || data[last - 1] == '\n'))
    --last;
  for (size_t i = first; i < last; ++i)
    if (data[i] != '\r' && data[i] != '\n') out->push_back(data[i]);
}

// The length of the name of a field line (0: the line is no field), and
// where its colon stands.
size_t NameLength(const char* line, size_t length, size_t* colon_at) {
  const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
  if (!colon) return 0;
  const size_t at = static_cast<size_t>(colon - line);
  *colon_at = at;
  auto first_of = [line, at](const char* set) {
    size_t i = 0;
    while (i < at && (line[i] == '\0' || !std::strchr(set, line[i]))) ++i;
    return i;
  };
  if (first_of(" \t\r\n") == at) return at;
  // "Name : value" - tolerated like GMime does, name without blanks.
  size_t end = at;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return end > 0 && first_of(" \t") >= end ? end : 0;
}

}  // namespace

void HeaderBlock::Reset() {
  source_ = nullptr;
  std::vector<Entry>().swap(entries_);
  std::vector<uint32_t>().swap(named_);
  std::string().swap(texts_);
  extras_.clear();
  terminator_.clear();
}

void HeaderBlock::Parse(const ByteSource& source, uint64_t begin, uint64_t end) {
  Reset();
  source_ = &source;
  if (end <= begin) return;
  const uint64_t size = end - begin;
  std::string copy;  // a file source: the block is read once for the split
  const char* data = source.Memory() ? source.Memory() + begin : nullptr;
  if (!data) {
    if (!source.Read(begin, size, &copy)) return;
    data = copy.data();
  }
  const uint64_t length = source.Memory() ? size : copy.size();
  // First the lines: where each field lies, its name's length and colon.
  struct Split {
    uint64_t name_length = 0;
    uint64_t colon = 0;
  };
  std::vector<Split> splits;
  uint64_t pos = 0;
  bool first_line = true;
  while (pos < length) {
    const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', length - pos));
    uint64_t line_end = nl ? static_cast<uint64_t>(nl - data) + 1 : length;
    const char* line = data + pos;
    uint64_t line_length = line_end - pos;
    bool crlf = line_length >= 2 && line[line_length - 2] == '\r' && line[line_length - 1] == '\n';
    if (first_line) {
      newline_ = crlf ? "\r\n" : "\n";
      first_line = false;
    }
    if ((line_length == 1 && line[0] == '\n') || (line_length == 2 && crlf)) {
      terminator_.assign(line, line_length);
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !entries_.empty()) {
      entries_.back().raw_length += line_length;
    } else {
      Entry entry;
      entry.raw_begin = begin + pos;
      entry.raw_length = line_length;
      Split split;
      size_t colon = 0;
      split.name_length = NameLength(line, static_cast<size_t>(line_length), &colon);
      split.colon = colon;
      entry.named = split.name_length > 0;
      entries_.push_back(entry);
      splits.push_back(split);
    }
    pos = line_end;
  }
  entries_.shrink_to_fit();
  // Then the texts, once: name and unfolded value of every field.
  texts_.reserve(static_cast<size_t>(pos) + 2);
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (!entry.named) continue;
    const char* raw = data + (entry.raw_begin - begin);
    entry.name_at = texts_.size();
    texts_.append(raw, static_cast<size_t>(splits[i].name_length));
    texts_.push_back('\0');
    entry.value_at = texts_.size();
    uint64_t after = splits[i].colon + 1;
    AppendUnfolded(raw + after, static_cast<size_t>(entry.raw_length - after), &texts_);
    texts_.push_back('\0');
  }
  std::vector<Split>().swap(splits);
  texts_.shrink_to_fit();
  // Encoded words are decoded once; other values are their own decoding.
  for (Entry& entry : entries_) {
    if (!entry.named) continue;
    const char* value = texts_.data() + entry.value_at;
    if (!std::strstr(value, "=?")) continue;
    std::string charset;
    std::string decoded = DecodeHeaderText(value, &charset);
    entry.extra = NewExtra();
    extras_.back().decoded = std::move(decoded);
    extras_.back().charset = std::move(charset);
  }
  Index();
}

void HeaderBlock::FromGMime(GMimeHeaderList* list) {
  Reset();
  int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    Entry entry;
    std::string name = g_mime_header_get_name(header);
    const char* raw_value = g_mime_header_get_raw_value(header);
    std::string raw = name + ":" + (raw_value ? raw_value : "");
    if (raw.back() != '\n') raw += "\n";
    std::string value;
    AppendUnfolded(raw.data() + name.size() + 1, raw.size() - name.size() - 1, &value);
    MakeGenerated(&entry, name, value);
    extras_[entry.extra].raw = std::move(raw);
    entry.named = !name.empty();
    entries_.push_back(entry);
  }
  newline_ = "\n";
  Index();
}

void HeaderBlock::Index() {
  named_.clear();
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].named) named_.push_back(static_cast<uint32_t>(i));
  named_.shrink_to_fit();
}

uint32_t HeaderBlock::NewExtra() {
  extras_.emplace_back();
  return static_cast<uint32_t>(extras_.size() - 1);
}

void HeaderBlock::MakeGenerated(Entry* entry, const std::string& name, const std::string& value) {
  entry->raw_length = 0;
  entry->extra = NewExtra();
  Extra& extra = extras_.back();
  extra.generated = true;
  extra.name = name;
  extra.value = value;
  extra.decoded = DecodeHeaderText(value, &extra.charset);
}

const HeaderBlock::Entry* HeaderBlock::Named(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return &entries_[named_[static_cast<size_t>(index)]];
}

const char* HeaderBlock::NameOf(const Entry& entry) const {
  if (entry.extra != kNoExtra && extras_[entry.extra].generated) return extras_[entry.extra].name.c_str();
  return entry.named ? texts_.data() + entry.name_at : "";
}

const char* HeaderBlock::ValueOf(const Entry& entry) const {
  if (entry.extra != kNoExtra && extras_[entry.extra].generated) return extras_[entry.extra].value.c_str();
  return entry.named ? texts_.data() + entry.value_at : "";
}

bool HeaderBlock::At(int index, HeaderField* field) const {
  const Entry* entry = Named(index);
  if (!entry || !field) return false;
  field->name = NameOf(*entry);
  field->value = ValueOf(*entry);
  if (entry->extra != kNoExtra) {
    field->decoded = extras_[entry->extra].decoded.c_str();
    field->charset = extras_[entry->extra].charset.c_str();
  } else {
    field->decoded = field->value;
    field->charset = "";
  }
  return true;
}

const char* HeaderBlock::FindValue(const char* name) const {
  for (uint32_t at : named_)
    if (strcasecmp(NameOf(entries_[at]), name) == 0) return ValueOf(entries_[at]);
  return nullptr;
}

void HeaderBlock::AppendRawOf(const Entry& entry, std::string* out) const {
  if (entry.extra != kNoExtra && extras_[entry.extra].generated) {
    *out += extras_[entry.extra].raw;
    return;
  }
  if (entry.raw_length == 0 || !source_) return;
  source_->ForEachChunk(entry.raw_begin, entry.raw_length, [out](const char* data, size_t n) {
    out->append(data, n);
    return true;
  });
}

void HeaderBlock::AppendRaw(int index, std::string* out) const {
  if (const Entry* entry = Named(index)) AppendRawOf(*entry, out);
}

void HeaderBlock::Add(int position, const std::string& name, const std::string& value) {
  Entry entry;
  entry.named = true;
  MakeGenerated(&entry, name, value);
  if (position < 0 || position >= Count()) {
    entries_.push_back(entry);
  } else {
    entries_.insert(entries_.begin() + named_[static_cast<size_t>(position)], entry);
  }
  Index();
}

int HeaderBlock::RemoveAll(const char* name) {
  size_t before = entries_.size();
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [this, name](const Entry& e) { return e.named && strcasecmp(NameOf(e), name) == 0; }),
                 entries_.end());
  Index();
  return static_cast<int>(before - entries_.size());
}

void HeaderBlock::Set(const std::string& name, const std::string& value) {
  for (uint32_t at : named_) {
    Entry& entry = entries_[at];
    if (strcasecmp(NameOf(entry), name.c_str()) != 0) continue;
    std::string written = NameOf(entry);  // the name keeps its spelling
    MakeGenerated(&entry, written, value);
    return;
  }
  Add(-1, name, value);
}

std::string HeaderBlock::Serialize(const std::string& newline, bool body_follows) const {
  std::string out;
  for (const Entry& entry : entries_) {
    size_t before = out.size();
    AppendRawOf(entry, &out);
    if (out.size() > before) {
      // A last field that ended the input without a line end.
      if (out.back() != '\n') out += newline;
    } else {
      out += std::string(NameOf(entry)) + ": " + ValueOf(entry) + newline;
    }
  }
  if (!terminator_.empty()) {
    out += terminator_;
  } else if (body_follows) {
    out += newline;
  }
  return out;
}

}  // namespace kvmsg
