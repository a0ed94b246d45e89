// header_block.cpp - header fields kept with their original bytes.
//
// A field starts at a line that does not begin with a blank and runs over
// the continuation lines that do. A line without a colon is kept as it is
// (an unnamed entry) so that nothing of a damaged header is lost, but it is
// no field for the getters.
#include "header_block.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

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

void HeaderBlock::Fill(HeaderField* field) {
  // Unfold: drop line breaks, keep the blanks that follow them.
  size_t colon = field->raw.find(':');
  std::string value = colon == std::string::npos ? std::string() : field->raw.substr(colon + 1);
  std::string unfolded;
  unfolded.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') unfolded.push_back(c);
  size_t first = unfolded.find_first_not_of(" \t");
  size_t last = unfolded.find_last_not_of(" \t");
  field->value = first == std::string::npos ? std::string() : unfolded.substr(first, last - first + 1);
  field->decoded = DecodeHeaderText(field->value, &field->charset);
}

void HeaderBlock::Parse(const std::string& bytes) {
  fields_.clear();
  terminator_.clear();
  size_t pos = 0;
  bool first_line = true;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    size_t line_end = nl == std::string::npos ? bytes.size() : nl + 1;
    std::string line = bytes.substr(pos, line_end - pos);
    if (first_line) {
      newline_ = (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) ? "\r\n" : "\n";
      first_line = false;
    }
    if (line == "\n" || line == "\r\n") {
      terminator_ = line;
      break;
    }
    if ((line[0] == ' ' || line[0] == '\t') && !fields_.empty()) {
      fields_.back().raw += line;
    } else {
      HeaderField field;
      size_t colon = line.find(':');
      if (colon != std::string::npos && line.find_first_of(" \t\r\n") >= colon) {
        field.name = line.substr(0, colon);
      } else if (colon != std::string::npos) {
        // "Name : value" - tolerated like GMime does, name without blanks.
        std::string name = line.substr(0, colon);
        size_t last = name.find_last_not_of(" \t");
        if (last != std::string::npos && name.find_first_of(" \t") > last) field.name = name.substr(0, last + 1);
      }
      field.raw = line;
      fields_.push_back(field);
    }
    pos = line_end;
  }
  for (auto& field : fields_)
    if (!field.name.empty()) Fill(&field);
  Reindex();
}

void HeaderBlock::Reindex() {
  named_.clear();
  for (size_t i = 0; i < fields_.size(); ++i)
    if (!fields_[i].name.empty()) named_.push_back(i);
}

void HeaderBlock::FromGMime(GMimeHeaderList* list) {
  fields_.clear();
  terminator_.clear();
  int count = list ? g_mime_header_list_get_count(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    HeaderField field;
    field.name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    field.raw = field.name + ":" + (raw ? raw : "");
    if (field.raw.empty() || field.raw.back() != '\n') field.raw += "\n";
    Fill(&field);
    fields_.push_back(field);
  }
  newline_ = "\n";
  Reindex();
}

int HeaderBlock::Count() const { return static_cast<int>(named_.size()); }

// By the index of the real fields: the callers read the fields one index
// after the other, which walking the block from its start each time made
// quadratic in the number of fields.
HeaderField* HeaderBlock::At(int index) {
  if (index < 0 || static_cast<size_t>(index) >= named_.size()) return nullptr;
  ++visited_;
  return &fields_[named_[static_cast<size_t>(index)]];
}

HeaderField* HeaderBlock::Find(const char* name) {
  for (size_t position : named_) {
    ++visited_;
    if (strcasecmp(fields_[position].name.c_str(), name) == 0) return &fields_[position];
  }
  return nullptr;
}

void HeaderBlock::Add(int position, const std::string& name, const std::string& value) {
  HeaderField field;
  field.name = name;
  field.value = value;
  field.decoded = DecodeHeaderText(value, &field.charset);
  if (position < 0 || position >= Count()) {
    fields_.push_back(field);
  } else {
    fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(named_[static_cast<size_t>(position)]), field);
  }
  Reindex();
}

int HeaderBlock::RemoveAll(const char* name) {
  size_t before = fields_.size();
  fields_.erase(
      std::remove_if(fields_.begin(), fields_.end(),
                     [name](const HeaderField& f) { return !f.name.empty() && strcasecmp(f.name.c_str(), name) == 0; }),
      fields_.end());
  Reindex();
  return static_cast<int>(before - fields_.size());
}

void HeaderBlock::Set(const std::string& name, const std::string& value) {
  HeaderField* field = Find(name.c_str());
  if (!field) {
    Add(-1, name, value);
    return;
  }
  field->raw.clear();
  field->value = value;
  field->decoded = DecodeHeaderText(value, &field->charset);
}

std::string HeaderBlock::Serialize(const std::string& newline, bool body_follows) const {
  std::string out;
  for (const auto& field : fields_) {
    if (!field.raw.empty()) {
      out += field.raw;
      // A last field that ended the input without a line end.
      if (field.raw.back() != '\n') out += newline;
    } else {
      out += field.name + ": " + field.value + newline;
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
