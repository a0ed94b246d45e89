// shown_text.cpp - see shown_text.h.
#include "shown_text.h"

namespace kvmsg {
namespace {

// One line of a flowed text: its quote depth, its content without the
// quote marks and the stuffed blank, and whether it flows into the next.
struct FlowedLine {
  size_t depth = 0;
  std::string content;
  bool flowed = false;
  // The signature separator: a fixed line that no line before it joins.
  bool Separator() const { return content == "-- "; }
};

FlowedLine ReadFlowedLine(const std::string& text, size_t begin, size_t end) {
  if (end > begin && text[end - 1] == '\r') --end;
  FlowedLine line;
  size_t at = begin;
  while (at < end && text[at] == '>') ++at;
  line.depth = at - begin;
  if (at < end && text[at] == ' ') ++at;  // stuffed, or the blank after the quote marks
  line.content.assign(text, at, end - at);
  line.flowed = !line.content.empty() && line.content.back() == ' ' && !line.Separator();
  return line;
}

// Calls line(FlowedLine) for each line of text, the last one too when it
// has no line end.
template <typename Visit>
void ForEachFlowedLine(const std::string& text, Visit visit) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    if (!visit(ReadFlowedLine(text, begin, end))) return;
    begin = end + 1;
  }
}

// The line ends of a run starting at text[at] (CR LF, LF or CR alone);
// *next is set past them.
size_t LineEndRun(const std::string& text, size_t at, size_t* next) {
  size_t count = 0;
  while (at < text.size()) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      at += 2;
    } else if (text[at] == '\n' || text[at] == '\r') {
      ++at;
    } else {
      break;
    }
    ++count;
  }
  *next = at;
  return count;
}

void AppendLineEnds(size_t count, std::string* out) {
  for (size_t i = 0; i < count; ++i) out->append("\r\n");
}

// A command "<name>" or "</name>" starting at text[at]: its lower-case name
// (without the '/'), whether it ends, and the position past it. False when
// no '>' closes it: the '<' is then shown as it stands.
bool ReadCommand(const std::string& text, size_t at, std::string* name, bool* ends, size_t* next) {
  const size_t close = text.find('>', at + 1);
  if (close == std::string::npos) return false;
  size_t begin = at + 1;
  *ends = begin < close && text[begin] == '/';
  if (*ends) ++begin;
  name->assign(text, begin, close - begin);
  for (char& c : *name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  *next = close + 1;
  return true;
}

// Counts an opening command up and its end down (never below zero).
void Nest(bool ends, int* depth) {
  if (!ends) ++*depth;
  else if (*depth > 0) --*depth;
}

}  // namespace

bool ShownText::HasFlowedLine(const std::string& text) {
  bool previous_flowed = false;
  size_t previous_depth = 0;
  bool found = false;
  ForEachFlowedLine(text, [&](const FlowedLine& line) {
    found = previous_flowed && line.depth == previous_depth && !line.Separator();
    previous_flowed = line.flowed;
    previous_depth = line.depth;
    return !found;
  });
  return found;
}

std::string ShownText::Unflowed(const std::string& text, bool delete_space) {
  std::string out;
  out.reserve(text.size());
  std::string paragraph;
  size_t depth = 0;
  bool open = false;
  auto close = [&] {
    out.append(depth, '>');
    if (depth > 0) out.push_back(' ');
    out += paragraph;
    out.append("\r\n");
    paragraph.clear();
    open = false;
  };
  ForEachFlowedLine(text, [&](const FlowedLine& line) {
    // Lines of another quote depth, and the signature separator, never join.
    if (open && (line.depth != depth || line.Separator())) close();
    depth = line.depth;
    open = true;
    paragraph.append(line.content, 0, line.content.size() - (line.flowed && delete_space ? 1 : 0));
    if (!line.flowed) close();
    return true;
  });
  if (open) close();
  return out;
}

std::string ShownText::Enriched(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  int param = 0, nofill = 0;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '<' && at + 1 < text.size() && text[at + 1] == '<') {
      if (param == 0) out.push_back('<');
      at += 2;
      continue;
    }
    std::string name;
    bool ends = false;
    size_t next = 0;
    if (c == '<' && ReadCommand(text, at, &name, &ends, &next)) {
      if (name == "param") Nest(ends, &param);
      if (name == "nofill") Nest(ends, &nofill);
      at = next;
      continue;
    }
    if (c == '\r' || c == '\n') {
      const size_t count = LineEndRun(text, at, &next);
      if (param == 0 && nofill > 0) AppendLineEnds(count, &out);
      else if (param == 0 && count == 1) out.push_back(' ');
      else if (param == 0) AppendLineEnds(count - 1, &out);
      at = next;
      continue;
    }
    if (param == 0) out.push_back(c);
    ++at;
  }
  return out;
}

std::string ShownText::Richtext(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  int comment = 0;
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    std::string name;
    bool ends = false;
    size_t next = 0;
    if (c == '<' && ReadCommand(text, at, &name, &ends, &next)) {
      if (name == "comment") Nest(ends, &comment);
      if (comment == 0 && !ends && name == "lt") out.push_back('<');
      if (comment == 0 && !ends && name == "nl") out.append("\r\n");
      if (comment == 0 && !ends && name == "np") out.append("\r\n\r\n");
      at = next;
      continue;
    }
    if (c == '\r' || c == '\n') {
      LineEndRun(text, at, &next);
      if (comment == 0) out.push_back(' ');
      at = next;
      continue;
    }
    if (comment == 0) out.push_back(c);
    ++at;
  }
  return out;
}

}  // namespace kvmsg
