// readings.cpp - see readings.h.
#include "readings.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <set>

#include "binhex_file.h"
#include "embedded_files.h"
#include "parameter_list.h"
#include "shown_text.h"
#include "tnef_files.h"
#include "transfer_decoder.h"

namespace kvmsg {
namespace {

bool OnlyBlanks(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// True when text holds a line that is neither blank nor a lone delimiter
// ("--" and a token): delimiters alone hold nothing to read.
bool HoldsContent(const std::string& text) {
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    std::string current = text.substr(line, end == std::string::npos ? std::string::npos : end - line);
    bool delimiter = current.size() > 2 && current[0] == '-' && current[1] == '-' &&
                     current.find_first_of(" \t", 2) == std::string::npos;
    if (!delimiter && !OnlyBlanks(current)) return true;
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return false;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// Every value of parameter `name` in a header value, in order (a repeated
// parameter is kept each time it stands).
std::vector<std::string> ParameterValues(const std::string& value, const char* name) {
  std::vector<std::string> values;
  size_t pos = value.find(';');
  while (pos != std::string::npos && pos < value.size()) {
    size_t begin = pos + 1;
    size_t equals = value.find('=', begin);
    if (equals == std::string::npos) break;
    std::string key = Lower(Trim(value.substr(begin, equals - begin)));
    size_t cursor = equals + 1;
    while (cursor < value.size() && (value[cursor] == ' ' || value[cursor] == '\t')) ++cursor;
    std::string text;
    if (cursor < value.size() && value[cursor] == '"') {
      for (++cursor; cursor < value.size() && value[cursor] != '"'; ++cursor) {
        if (value[cursor] == '\\' && cursor + 1 < value.size()) ++cursor;
        text += value[cursor];
      }
      pos = value.find(';', cursor);
    } else {
      size_t end = value.find(';', cursor);
      text = Trim(value.substr(cursor, end == std::string::npos ? std::string::npos : end - cursor));
      pos = end;
    }
    if (key == name) values.push_back(text);
  }
  return values;
}

// The token after "--" on the first line of text that starts with "--".
std::string FirstDelimiterToken(const std::string& text) {
  size_t line = 0;
  while (line < text.size()) {
    size_t end = text.find('\n', line);
    std::string current = text.substr(line, end == std::string::npos ? std::string::npos : end - line);
    if (current.size() > 2 && current[0] == '-' && current[1] == '-') {
      std::string token = Trim(current.substr(2));
      if (token.size() >= 2 && token.compare(token.size() - 2, 2, "--") == 0) token.resize(token.size() - 2);
      if (!token.empty() && token.find_first_of(" \t") == std::string::npos) return token;
    }
    if (end == std::string::npos) break;
    line = end + 1;
  }
  return "";
}

// The distinct values of the named fields, as they stand.
std::vector<std::string> FieldValues(const HeaderBlock* headers, const char* name) {
  std::vector<std::string> values;
  HeaderField field;
  for (int i = 0; headers->At(i, &field); ++i) {
    if (strcasecmp(field.name, name) != 0) continue;
    bool seen = false;
    for (const std::string& v : values) seen = seen || strcasecmp(v.c_str(), field.value) == 0;
    if (!seen) values.push_back(field.value);
  }
  return values;
}

// True when the multipart's Content-Type names boundary (its other
// boundaries are read on their own).
bool NamedBoundary(EntityImpl* multipart, const std::string& boundary) {
  const char* field = multipart->Headers()->FindValue("Content-Type");
  if (!field) return false;
  for (const std::string& value : ParameterValues(field, "boundary"))
    if (value == boundary) return true;
  return false;
}

// The fields of a header block as they stand, without those named.
std::string FieldsWithout(const HeaderBlock* headers, std::initializer_list<const char*> names) {
  std::string fields;
  HeaderField field;
  for (int i = 0; headers->At(i, &field); ++i) {
    bool left_out = false;
    for (const char* name : names) left_out = left_out || strcasecmp(field.name, name) == 0;
    if (!left_out) headers->AppendRaw(i, &fields);
  }
  return fields;
}

// Each parameter of a header value: its lower-case name and its
// "name=value" text as it stands.
std::vector<std::pair<std::string, std::string>> ParameterTexts(const std::string& value) {
  std::vector<std::pair<std::string, std::string>> texts;
  size_t pos = value.find(';');
  while (pos != std::string::npos && pos < value.size()) {
    size_t begin = pos + 1;
    size_t equals = value.find('=', begin);
    if (equals == std::string::npos) break;
    size_t cursor = equals + 1;
    while (cursor < value.size() && (value[cursor] == ' ' || value[cursor] == '\t')) ++cursor;
    if (cursor < value.size() && value[cursor] == '"') {
      for (++cursor; cursor < value.size() && value[cursor] != '"'; ++cursor)
        if (value[cursor] == '\\' && cursor + 1 < value.size()) ++cursor;
      pos = value.find(';', cursor);
    } else {
      pos = value.find(';', cursor);
    }
    std::string text = Trim(value.substr(begin, pos == std::string::npos ? std::string::npos : pos - begin));
    texts.emplace_back(Lower(Trim(value.substr(begin, equals - begin))), text);
  }
  return texts;
}

// Every file name parameter `base` of a header value gives: each plain or
// RFC 2231 value where it stands, and its continuations joined.
std::vector<std::string> NamesIn(const std::string& value, const std::string& base) {
  std::vector<std::string> names;
  std::string continued;
  auto decoded = [&](const std::string& texts) { return ParameterList("x" + texts).Get(base.c_str()); };
  for (const auto& parameter : ParameterTexts(value)) {
    const std::string& key = parameter.first;
    if (key == base || key == base + "*") {
      names.push_back(decoded("; " + parameter.second));
    } else if (key.size() > base.size() + 1 && key.compare(0, base.size() + 1, base + "*") == 0 &&
               std::isdigit(static_cast<unsigned char>(key[base.size() + 1]))) {
      continued += "; " + parameter.second;
    }
  }
  if (!continued.empty()) names.push_back(decoded(continued));
  return names;
}

// The name a Windows file system stores: trailing dots and blanks dropped.
std::string StoredName(std::string name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

bool IsBase64Letter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; }

// The decoded bytes of an entity's body; false when they cannot be had.
bool DecodedBody(EntityImpl* entity, std::string* out) {
  SpillingBuffer buffer;
  int status = entity->DecodeContent(&buffer);
  if (status != KVMSG_OK && status != KVMSG_CONTENT_DAMAGED) return false;
  std::unique_ptr<ResourceLocator> content(buffer.Take());
  if (!content) return false;
  KvMsgReader* reader = content->OpenReader();
  if (!reader) return false;
  char chunk[65536];
  long got;
  while ((got = reader->Read(chunk, sizeof chunk)) > 0) out->append(chunk, static_cast<size_t>(got));
  content->ReleaseReader(reader);
  return got == 0;
}

}  // namespace

int ReadingSet::Count() {
  Plan();
  return static_cast<int>(plans_.size());
}

int ReadingSet::Get(int index, KvMsgMessage** reading) {
  if (!reading) return KVMSG_ERR_ARGUMENT;
  *reading = nullptr;
  Plan();
  if (index < 0 || static_cast<size_t>(index) >= plans_.size()) return KVMSG_ERR_NOT_FOUND;
  if (overflow_ || depth_ >= kMaxDepth) {
    message_->AddWarning("too many other readings of the mail");
    return KVMSG_ERR_MALFORMED;
  }
  if (cut_) {
    message_->AddWarning("a file encoded into the mail decodes to more than can be read");
    return KVMSG_ERR_MALFORMED;
  }
  if (!built_[index]) {
    const ReadingPlan& plan = plans_[index];
    SpillingBuffer buffer;
    bool ok = buffer.Append(plan.head.data(), plan.head.size());
    if (plan.from_source) {
      ok = ok && message_->Source().ForEachChunk(plan.source.begin, plan.source.end - plan.source.begin,
                                                 [&](const char* data, size_t n) { return buffer.Append(data, n); });
    } else {
      ok = ok && buffer.Append(plan.body.data(), plan.body.size());
    }
    ResourceLocator* locator = ok ? buffer.Take() : nullptr;
    if (!locator) return KVMSG_ERR_IO;
    auto built = std::make_unique<MessageImpl>();
    built->SetReadingDepth(depth_ + 1);
    built->SetPlainLeafReads(message_->PlainLeafReads());
    int status = built->Parse(locator);
    if (status != KVMSG_OK && status != KVMSG_PARTIAL) return status;
    built_[index] = std::move(built);
  }
  *reading = built_[index].get();
  return KVMSG_OK;
}

bool ReadingSet::Changed() const {
  for (const auto& built : built_) {
    if (built && built->IsChanged()) return true;
  }
  return false;
}

void ReadingSet::Add(ReadingPlan plan) {
  if (plans_.size() >= kMaxReadings) {
    overflow_ = true;
    return;
  }
  plans_.push_back(std::move(plan));
}

void ReadingSet::Plan() {
  if (planned_) return;
  planned_ = true;
  if (auto* root = static_cast<EntityImpl*>(message_->GetRootEntity())) PlanEntity(root);
  built_.resize(plans_.size());
}

void ReadingSet::PlanEntity(EntityImpl* entity) {
  if (entity->located_) {
    if (entity->own_headers_) {
      PlanHeaderVariants(entity);
      PlanDecodedContainer(entity);
    }
    if (entity->type_ == KVMSG_ENTITY_MULTIPART && !entity->boundary_.empty()) {
      const ByteSource& source = message_->Source();
      std::string preamble;
      source.Read(entity->preamble_.begin, entity->preamble_.end - entity->preamble_.begin, &preamble);
      PlanOuterText(entity, preamble);
      // The closing delimiter line, then the epilogue.
      std::string closing;
      source.Read(entity->closing_.begin, entity->closing_.end - entity->closing_.begin, &closing);
      size_t marker = closing.find("--" + entity->boundary_ + "--");
      size_t line_end = marker == std::string::npos ? std::string::npos : closing.find('\n', marker);
      if (line_end != std::string::npos) PlanOuterText(entity, closing.substr(line_end + 1));
      PlanBoundaries(entity);
    }
  }
  if (entity->type_ == KVMSG_ENTITY_PART) {
    PlanEmbeddedFiles(entity);
    PlanTnefFiles(entity);
    PlanBinHexFiles(entity);
    PlanShownText(entity);
    if (entity->located_) {
      PlanOtherNames(entity);
      PlanLooseBase64(entity);
      PlanBlankSoftBreaks(entity);
    }
  }
  for (auto& child : entity->children_) PlanEntity(child.get());
}

void ReadingSet::PlanOuterText(EntityImpl* multipart, const std::string& text) {
  if (!HoldsContent(text)) return;
  ReadingPlan plain;
  plain.head = "Content-Type: text/plain\r\n\r\n";
  plain.body = text;
  Add(plain);
  // Delimiter lines in the text: the parts a reader that goes on past the
  // closing delimiter (or starts before the first) would find.
  std::set<std::string> boundaries;
  if (text.find("--" + multipart->boundary_) != std::string::npos) boundaries.insert(multipart->boundary_);
  std::string token = FirstDelimiterToken(text);
  if (!token.empty() && !NamedBoundary(multipart, token)) boundaries.insert(token);
  for (const std::string& boundary : boundaries) {
    ReadingPlan parts;
    parts.head = "Content-Type: multipart/mixed; boundary=" + Quoted(boundary) + "\r\n\r\n";
    parts.body = "\r\n" + text;
    if (text.find("--" + boundary + "--") == std::string::npos) parts.body += "\r\n--" + boundary + "--\r\n";
    Add(parts);
  }
}

void ReadingSet::PlanBoundaries(EntityImpl* multipart) {
  const char* field = multipart->Headers()->FindValue("Content-Type");
  if (!field) return;
  std::set<std::string> done{multipart->boundary_};
  for (const std::string& boundary : ParameterValues(field, "boundary")) {
    if (boundary.empty() || !done.insert(boundary).second) continue;
    ReadingPlan plan;
    plan.head = "Content-Type: multipart/mixed; boundary=" + Quoted(boundary) + "\r\n\r\n";
    plan.from_source = true;
    plan.source = Range{multipart->body_begin_, multipart->range_.end};
    Add(plan);
  }
}

void ReadingSet::PlanHeaderVariants(EntityImpl* entity) {
  const HeaderBlock* headers = &entity->headers_;
  std::vector<std::string> types = FieldValues(headers, "Content-Type");
  std::vector<std::string> encodings = FieldValues(headers, "Content-Transfer-Encoding");
  // A quoted encoding ("\"base64\"") is read as its word too.
  for (size_t e = 0, n = encodings.size(); e < n; ++e) {
    std::string word = Trim(encodings[e]);
    if (word.size() < 2 || word.front() != '"' || word.back() != '"') continue;
    word = Trim(word.substr(1, word.size() - 2));
    bool seen = word.empty();
    for (const std::string& v : encodings) seen = seen || strcasecmp(v.c_str(), word.c_str()) == 0;
    if (!seen) encodings.push_back(word);
  }
  if (types.size() <= 1 && encodings.size() <= 1) return;
  if (types.empty()) types.push_back("text/plain");
  if (encodings.empty()) encodings.push_back("7bit");
  // The other fields as they stand: names and dispositions stay.
  std::string others;
  HeaderField field;
  for (int i = 0; headers->At(i, &field); ++i) {
    if (strcasecmp(field.name, "Content-Type") == 0 || strcasecmp(field.name, "Content-Transfer-Encoding") == 0)
      continue;
    headers->AppendRaw(i, &others);
  }
  for (size_t t = 0; t < types.size(); ++t) {
    for (size_t e = 0; e < encodings.size(); ++e) {
      // The reading the tree shows, when its type is not in doubt (the
      // transfer encoding the tree decodes is the first field's).
      if (t == 0 && e == 0 && types.size() == 1) continue;
      ReadingPlan plan;
      plan.head = others + "Content-Type: " + types[t] + "\r\nContent-Transfer-Encoding: " + encodings[e] + "\r\n\r\n";
      plan.from_source = true;
      plan.source = Range{entity->body_begin_, entity->range_.end};
      Add(plan);
    }
  }
}

void ReadingSet::PlanEmbeddedFiles(EntityImpl* entity) {
  std::string type = entity->ContentType();
  if (type.rfind("text/", 0) != 0) return;
  SpillingBuffer buffer;
  int status = entity->DecodeContent(&buffer);
  if (status != KVMSG_OK && status != KVMSG_CONTENT_DAMAGED) return;
  std::unique_ptr<ResourceLocator> content(buffer.Take());
  if (!content) return;
  EmbeddedFileFinder finder(type == "text/html");
  KvMsgReader* reader = content->OpenReader();
  if (!reader) return;
  std::string line;
  char chunk[65536];
  long got;
  while ((got = reader->Read(chunk, sizeof chunk)) > 0) {
    // Whole lines appended at once (a line may go on in the next chunk):
    // every text part of every document is walked here.
    for (const char *at = chunk, *end = chunk + got; at < end;) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
      if (newline == nullptr) {
        line.append(at, static_cast<size_t>(end - at));
        break;
      }
      line.append(at, static_cast<size_t>(newline - at));
      finder.Line(line);
      line.clear();
      at = newline + 1;
    }
  }
  content->ReleaseReader(reader);
  if (!line.empty()) finder.Line(line);
  finder.Finish();
  for (const EmbeddedFile& file : finder.Files()) {
    cut_ = cut_ || !file.whole;
    ReadingPlan plan;
    std::string name = Quoted(file.name);
    plan.head = "Content-Type: application/octet-stream; name=" + name +
                "\r\nContent-Disposition: attachment; filename=" + name +
                "\r\nContent-Transfer-Encoding: " + file.encoding + "\r\n\r\n";
    plan.body = file.body;
    Add(plan);
  }
}

}  // namespace kvmsg

namespace kvmsg {

void ReadingSet::PlanDecodedContainer(EntityImpl* entity) {
  if (entity->type_ == KVMSG_ENTITY_PARTIAL) return;
  const char* type_field = entity->Headers()->FindValue("Content-Type");
  if (!type_field) return;
  const std::string type = entity->ContentType();
  const bool message = type.rfind("message/", 0) == 0 && type != "message/partial" && type != "message/external-body";
  const bool container = message || (type.rfind("multipart/", 0) == 0 && entity->type_ != KVMSG_ENTITY_PART);
  if (!container || !TransferDecoder::For(entity->TransferEncoding())) return;
  // GMime reads such a body as it stands, or an attached message as a leaf
  // of text; a mail reader decodes it and shows the message or the parts.
  ReadingPlan plan;
  if (!DecodedBody(entity, &plan.body)) return;
  std::string raw;
  const uint64_t begin = entity->body_begin_;
  const uint64_t end = std::max(begin, entity->range_.end);
  if (message_->Source().Read(begin, end - begin, &raw) && raw == plan.body) return;
  plan.head = "Content-Type: " + std::string(type_field) + "\r\n\r\n";
  Add(std::move(plan));
}

void ReadingSet::PlanOtherNames(EntityImpl* entity) {
  const HeaderBlock* headers = entity->Headers();
  std::vector<std::string> given;
  for (const char* field : {"Content-Disposition", "Content-Type"}) {
    for (const std::string& value : FieldValues(headers, field)) {
      if (Lower(value).find("name") == std::string::npos) continue;
      for (const char* base : {"filename", "name"})
        for (const std::string& name : NamesIn(value, base)) given.push_back(ToUtf8(name, ""));
    }
  }
  const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
  const std::string shown = attributes != nullptr && attributes->fileName != nullptr ? attributes->fileName : "";
  std::vector<std::string> others;
  auto add = [&](const std::string& name) {
    if (name.empty() || strcasecmp(name.c_str(), shown.c_str()) == 0) return;
    for (const std::string& other : others)
      if (strcasecmp(other.c_str(), name.c_str()) == 0) return;
    others.push_back(name);
  };
  add(StoredName(shown));
  for (const std::string& name : given) {
    // More names than readings are kept: the readings overflow below and
    // the mail cannot be read whole (a field of thousands of names is not
    // compared pair by pair).
    if (others.size() > kMaxReadings) break;
    add(name);
    add(StoredName(name));
  }
  if (others.empty()) return;
  const std::string fields = FieldsWithout(headers, {"Content-Type", "Content-Disposition"});
  for (const std::string& name : others) {
    ReadingPlan plan;
    plan.head = fields + "Content-Type: application/octet-stream; name=" + Quoted(name) +
                "\r\nContent-Disposition: attachment; filename=" + Quoted(name) + "\r\n\r\n";
    plan.from_source = true;
    plan.source = Range{entity->body_begin_, entity->range_.end};
    Add(std::move(plan));
  }
}

void ReadingSet::PlanTnefFiles(EntityImpl* entity) {
  const std::string type = entity->ContentType();
  const KvMsgBodyAttributes* attributes = entity->GetBodyAttributes();
  const bool named = attributes != nullptr && attributes->fileName != nullptr &&
                     strcasecmp(attributes->fileName, "winmail.dat") == 0;
  if (type != "application/ms-tnef" && type != "application/vnd.ms-tnef" && !named) return;
  std::string bytes;
  std::vector<EmbeddedFile> files;
  std::vector<TnefText> texts;
  if (!DecodedBody(entity, &bytes) || !TnefFiles::Read(bytes, &files, &texts)) return;
  AddFiles(files);
  // The message's text as Outlook shows it, in place of the mail's own.
  for (const TnefText& text : texts) {
    cut_ = cut_ || !text.whole;
    ReadingPlan plan;
    plan.head = "Content-Type: " + text.type + (text.charset.empty() ? "" : "; charset=" + text.charset) +
                "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    plan.body = text.text;
    Add(std::move(plan));
  }
}

void ReadingSet::PlanBinHexFiles(EntityImpl* entity) {
  // A text body is read line by line for BinHex with the other encodings.
  const std::string type = entity->ContentType();
  if (type != "application/mac-binhex40" && type != "application/x-mac-binhex40") return;
  std::string text;
  std::vector<EmbeddedFile> files;
  if (!DecodedBody(entity, &text) || !BinHexFile::Decode(text, &files)) return;
  AddFiles(files);
}

void ReadingSet::AddFiles(const std::vector<EmbeddedFile>& files) {
  for (const EmbeddedFile& file : files) {
    cut_ = cut_ || !file.whole;
    ReadingPlan plan;
    const std::string name = Quoted(ToUtf8(file.name, ""));
    plan.head = "Content-Type: application/octet-stream; name=" + name +
                "\r\nContent-Disposition: attachment; filename=" + name + "\r\nContent-Transfer-Encoding: " +
                file.encoding + "\r\n\r\n";
    plan.body = file.body;
    Add(std::move(plan));
  }
}

void ReadingSet::PlanLooseBase64(EntityImpl* entity) {
  if (entity->TransferEncoding() != "base64" || entity->range_.end <= entity->body_begin_) return;
  // Only a "=" inside a quantum with more base64 after it is read two ways:
  // here it ends the quantum, other decoders pass over it. Most bodies have
  // "=" only at their end: the letters are counted only when one goes on.
  const ByteSource& source = message_->Source();
  const uint64_t begin = entity->body_begin_;
  const uint64_t length = entity->range_.end - begin;
  bool after_equals = false;
  bool goes_on = false;
  source.ForEachChunk(begin, length, [&](const char* data, size_t n) {
    const char* at = data;
    const char* const end = data + n;
    while (at < end) {
      if (!after_equals) {
        at = static_cast<const char*>(std::memchr(at, '=', static_cast<size_t>(end - at)));
        if (at == nullptr) return true;
        after_equals = true;
      } else if (IsBase64Letter(*at)) {
        goes_on = true;
        return false;
      }
      ++at;
    }
    return true;
  });
  if (!goes_on) return;
  int letters = 0;  // of the quantum being read
  bool inside = false;
  bool stray = false;
  source.ForEachChunk(begin, length, [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (IsBase64Letter(data[i])) {
        if (inside) {
          stray = true;
          return false;
        }
        letters = (letters + 1) % 4;
      } else if (data[i] == '=' && letters != 0) {
        inside = true;
      }
    }
    return true;
  });
  if (!stray) return;
  ReadingPlan plan;
  plan.head = FieldsWithout(entity->Headers(), {"Content-Transfer-Encoding"}) +
              "Content-Transfer-Encoding: base64\r\n\r\n";
  source.ForEachChunk(begin, length, [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (data[i] != '=') plan.body.push_back(data[i]);
    return true;
  });
  Add(std::move(plan));
}

// A text shown otherwise than its lines read: flowed lines whose end blank
// is deleted, enriched text and richtext. It is read as the plain text a
// mail program shows, in the part's charset, with the part's other fields
// (a name stays a name). Flowed text with its blanks kept reads as its
// lines do: only delsp=yes joins words.
void ReadingSet::PlanShownText(EntityImpl* entity) {
  const std::string type = entity->ContentType();
  const bool enriched = type == "text/enriched";
  const bool richtext = type == "text/richtext";
  const char* field = entity->Headers()->FindValue("Content-Type");
  // The parameters are parsed only where they can stand.
  const bool flowed = type == "text/plain" && field != nullptr && strcasestr(field, "delsp") != nullptr &&
                      strcasecmp(entity->HeaderParam("Content-Type", "format", "").c_str(), "flowed") == 0 &&
                      strcasecmp(entity->HeaderParam("Content-Type", "delsp", "").c_str(), "yes") == 0;
  if (!enriched && !richtext && !flowed) return;
  std::string text;
  if (!DecodedBody(entity, &text)) return;  // the part's own read answers for it
  if (flowed && !ShownText::HasFlowedLine(text)) return;
  ReadingPlan plan;
  plan.head = FieldsWithout(entity->Headers(), {"Content-Type", "Content-Transfer-Encoding"}) +
              "Content-Type: text/plain";
  for (const auto& parameter : ParameterTexts(field != nullptr ? field : ""))
    if (parameter.first != "format" && parameter.first != "delsp") plan.head += "; " + parameter.second;
  plan.head += "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  plan.body = flowed ? ShownText::Unflowed(text, true) : enriched ? ShownText::Enriched(text) : ShownText::Richtext(text);
  Add(std::move(plan));
}

// Quoted-printable where blanks follow a "=" at a line end: RFC 2045 has a
// decoder drop them and read a soft line break, the one here keeps the "="
// and the blanks (a word split there reads as two). The body is read once
// more with those blanks left out. Most bodies have no such "=": they are
// searched for one before anything is copied.
void ReadingSet::PlanBlankSoftBreaks(EntityImpl* entity) {
  if (entity->TransferEncoding() != "quoted-printable" || entity->range_.end <= entity->body_begin_) return;
  const ByteSource& source = message_->Source();
  const uint64_t begin = entity->body_begin_;
  const uint64_t length = entity->range_.end - begin;
  enum { kText, kEquals, kBlanks } state = kText;
  bool found = false;
  source.ForEachChunk(begin, length, [&](const char* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char c = data[i];
      if (state == kText) {
        const void* equals = std::memchr(data + i, '=', n - i);
        if (equals == nullptr) return true;
        i = static_cast<size_t>(static_cast<const char*>(equals) - data);
        state = kEquals;
      } else if (c == ' ' || c == '\t') {
        state = kBlanks;
      } else if (state == kBlanks && (c == '\r' || c == '\n')) {
        found = true;
        return false;
      } else {
        state = c == '=' ? kEquals : kText;
      }
    }
    return true;
  });
  if (!found && state != kBlanks) return;
  std::string body;
  if (!source.Read(begin, length, &body)) return;
  ReadingPlan plan;
  plan.head = FieldsWithout(entity->Headers(), {"Content-Transfer-Encoding"}) +
              "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  plan.body.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    plan.body.push_back(body[i]);
    if (body[i] != '=') continue;
    size_t after = i + 1;
    while (after < body.size() && (body[after] == ' ' || body[after] == '\t')) ++after;
    if (after > i + 1 && (after == body.size() || body[after] == '\r' || body[after] == '\n')) i = after - 1;
  }
  Add(std::move(plan));
}

}  // namespace kvmsg
