// nsfdb_path.cpp - database paths of the API: relative to the data
// directory, absolute, "server!!path" of the local server, and folders.
#include <strings.h>
#include <unistd.h>

#include <vector>

#include "nsfdb_internal.h"
#include "os_internal.h"
#include "runtime_internal.h"

namespace notes_sa {
namespace {

// "CN=Mail/O=Acme" and "Mail/Acme" name the same server.
std::string AbbreviatedName(const std::string& name) {
  std::string out;
  size_t start = 0;
  // A trailing slash sets start to the text's size, so one last empty part is still handled:
  // "Mail/" stays "Mail/".
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    size_t equals = part.find('=');
    // Only an equals sign at index 0 to 2 ends a label: "CN=Mail" becomes "Mail", while
    // "OU1=Sales" (index 3) is kept whole.
    if (equals != std::string::npos && equals <= 2) part = part.substr(equals + 1);
    if (!out.empty()) out += '/';
    out += part;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Removes "." segments, empty segments and resolves ".." lexically.
std::string NormalizeNative(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      // At the root there is nothing to pop, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

// Empty when notes.ini has no ServerName; ResolveDbPath then refuses a path that names a server
// such as "Mail/Acme".
std::string LocalServerName() {
  // Asked on every note update by the hooks: the kept copy of notes.ini.
  std::string name;
  return IniFile::Get("ServerName", &name) ? name : std::string();
}

std::string CanonicalFromNative(const std::string& native) {
  const std::string& data = DataDirectory();
  if (native == data) return ".";
  // The slash after the prefix must be checked too: with data directory "/data", "/database/x.nsf"
  // shares the first five characters but lies outside and stays absolute.
  if (!data.empty() && native.size() > data.size() && native.compare(0, data.size(), data) == 0 &&
      native[data.size()] == '/') {
    return native.substr(data.size() + 1);
  }
  return native;
}

// Both outputs must be non-null and are written only on success; on an error they keep their old
// contents.
STATUS ResolveDbPath(const char* path, std::string* native, std::string* canonical) {
  if (!path || !*path) return ERR_SA_BAD_ARGUMENT;
  if (DataDirectory().empty()) return ERR_SA_NOT_INITIALIZED;
  std::string text = path;
  size_t bang = text.find("!!");
  if (bang != std::string::npos) {
    std::string server = text.substr(0, bang);
    text = text.substr(bang + 2);
    // "!!x.nsf" has an empty server part, which means the local server, so no name is compared.
    if (!server.empty()) {
      std::string local = LocalServerName();
      // Both names are shortened and case is ignored, so "CN=Mail/O=Acme" matches a ServerName of
      // "mail/acme".
      if (strcasecmp(AbbreviatedName(server).c_str(), AbbreviatedName(local).c_str()) != 0) {
        LogDbError("database %s: only the local server (%s) can be reached", path, local.c_str());
        return ERR_SA_NOT_SUPPORTED;
      }
    }
    // "Mail/Acme!!" names a server but no database.
    if (text.empty()) return ERR_SA_BAD_ARGUMENT;
  }
  *native = NormalizeNative(ResolveDataPath(text));
  *canonical = CanonicalFromNative(*native);
  return NOERROR;
}

}  // namespace notes_sa
