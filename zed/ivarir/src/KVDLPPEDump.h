// Helpers of the engine's text dumps: "<indent>Title{" ... "<indent>}" with
// member lines "<indent+2>[label: value]".
#ifndef KVDLPPE_KVDLPPEDUMP_H
#define KVDLPPE_KVDLPPEDUMP_H

#include <set>
#include <string>

#include "qfbasic/QFStringUtil.h"

namespace kvdlppe {
namespace dump {

// Formats the engine's dumps by appending to a string the caller owns: open and close frame a
// record, line writes a member, and list picks between a joined line and a fixed text for an empty
// container.
inline void open(std::string& out, unsigned long indent, const char* title) {
  out.append(indent, ' ').append(title).append("\n");
}
inline void close(std::string& out, unsigned long indent) { out.append(indent, ' ').append("}\n"); }
inline void line(std::string& out, unsigned long indent, const char* label, const std::string& value) {
  out.append(indent + 2, ' ').append("[").append(label).append(": ").append(value).append("]\n");
}
inline std::string num(long long v) { return qfbasic::toString(v); }
// The cast limits the printable range to unsigned int, 4294967295 where that has 32 bits.
inline std::string count(size_t v) { return qfbasic::toString(static_cast<unsigned int>(v)); }
inline std::string flag(bool v) { return qfbasic::toString(v); }
// Items keep the container's order. The separator depends on the text so far, so a leading empty
// item leaves no trace: an empty item and a give just a.
template <typename Set>
inline std::string join(const Set& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) text += ", ";
    text += item;
  }
  return text;
}
// "[label: a, b]" or, when empty, "[emptyLabel]".
template <typename Set>
inline void list(std::string& out, unsigned long indent, const char* label, const Set& items, const char* emptyLine) {
  if (items.empty())
    out.append(indent + 2, ' ').append(emptyLine).append("\n");
  else
    line(out, indent, label, join(items));
}

}  // namespace dump
}  // namespace kvdlppe

#endif  // KVDLPPE_KVDLPPEDUMP_H
