// config_text.cpp - writing a setting tree as configuration standard text and
// reading it back from a file or from memory.
#include "lumbrin/config/config_text.h"

#include <cstdio>
#include <cstring>

const char* const kLbConfigBannerText = "Lumbrin Configuration Standard v5.0";
const char* const kLbConfigBanner = "; Written by Lumbrin Configuration Standard v5.0 (filter settings)";

// Writes a folder and everything below it, depth first. Each level adds its name to the parent's
// path, so B under A gets the path A\B; a folder named "." adds nothing and its items keep the
// parent's path.
void c_parsing_reg_2_ini::do_with_folder(tagLbSFolder* folder, const char* parentPath) {
  // Iterative over continuation blocks, recursive over sub-folders.
  cString path(parentPath);
  if (strcmp(folder->szName ? folder->szName : "", ".") != 0) {
    if (!path.empty()) path += "\\";
    path += folder->szName ? folder->szName : "";
  }
  // A folder with more children than one block holds goes on in pNext. Those blocks belong to the
  // same folder, so the path is built once, before the loop.
  for (tagLbSFolder* block = folder; block; block = block->pNext) {
    for (int i = 0; i < kLbFolderSlots; ++i) {
      tagLbSNode* child = block->pChildren[i];
      if (!child) continue;
      cString key, value;
      switch (child->eKind) {
        case LB_NODE_FOLDER: {
          tagLbSFolder* sub = reinterpret_cast<tagLbSFolder*>(child);
          do_with_folder(sub, path.c_str());
          // Continues with the next slot: the sub-folder has written its own items, and there is
          // no key or value to write for it here.
          continue;
        }
        case LB_NODE_UINT: {
          tagLbSUintItem* item = reinterpret_cast<tagLbSUintItem*>(child);
          key.format("\"%s\"", item->szName);
          // Eight hex digits after the type name, so 255 becomes dword:000000ff.
          // LbTreeBuilder::item splits at the colon to get the type back.
          value.format("dword:%08x", item->uiValue);
          break;
        }
        case LB_NODE_STRING: {
          tagLbSStringItem* item = reinterpret_cast<tagLbSStringItem*>(child);
          key.format("\"%s\"", item->szName);
          value.format("\"%s\"", item->szValue);
          break;
        }
        case LB_NODE_UUID: {
          tagLbSUuidItem* item = reinterpret_cast<tagLbSUuidItem*>(child);
          key = "\"eUUID\"";
          value = "hex:";
          for (int b = 0; b < 16; ++b) {
            // Two digits, a comma and the terminator fill this exactly. The sixteenth byte is
            // written without the comma.
            char hex[4];
            snprintf(hex, sizeof hex, b < 15 ? "%02x," : "%02x", item->bytes[b]);
            value += hex;
          }
          break;
        }
        default:
          continue;
      }
      write_str(path.c_str(), key.c_str(), value.c_str());
    }
  }
}

// All the work happens in the constructor. For an invalid root or one without a top folder it
// returns before the writer is created.
c_reg_2_ini::c_reg_2_ini(tagLbSRoot* root, const char* path, const char* header, bool lock) {
  if (!lbIsValidRoot(root) || !root->pTopFolder) return;
  c_parsing_reg_2_ini writer(path, lock);
  // The header is set before the first item is written.
  if (header) writer.set_header(header);
  writer.do_with_folder(root->pTopFolder, "");
}

// Makes the folder named by a path the current one for the items that follow. For A\B\C, A is
// fetched through the root, then B and C are looked up under their parent and added if missing, so
// a section that occurs twice ends in the same folder.
void LbTreeBuilder::section(const char* path) {
  if (!root_ || !path || !*path) return;
  cString text(path);
  int start = 0;
  bool first = true;
  tagLbSFolder* folder = nullptr;
  for (;;) {
    int cut = text.find_first_of('\\', start);
    cString part = cut < 0 ? text.substr(start, -1) : text.substr(start, cut - start);
    if (first) {
      folder = lbGetTheFolder(root_, part.c_str());
      first = false;
    } else if (folder) {
      tagLbSFolder* child = lbFindChildFolder(folder, part.c_str());
      folder = child ? child : lbAddAFolder(folder, part.c_str());
    }
    if (cut < 0) break;
    start = cut + 1;
  }
  // Null if a folder could not be had on the way; item then ignores the entries of this section.
  current_ = folder;
}

// Adds one entry to the current folder, so section must have run before. The first and last
// characters of the key are dropped as its quotes. The value's form picks the type: a leading
// quote means a string, dword: a number and hex: a UUID; other values are skipped.
void LbTreeBuilder::item(const char* key, const char* value) {
  if (!current_ || !key || !value) return;
  size_t keyLength = strlen(key);
  cString name = keyLength >= 2 ? cString(key + 1, static_cast<int>(keyLength - 2)) : cString();
  size_t valueLength = strlen(value);
  if (value[0] == '"') {
    cString text = valueLength >= 2 ? cString(value + 1, static_cast<int>(valueLength - 2)) : cString();
    lbAddAString(current_, name.c_str(), text.c_str());
    return;
  }
  const char* colon = strchr(value, ':');
  if (!colon) return;
  cString type(value, static_cast<int>(colon - value));
  if (type == "dword")
    lbAddAnUint(current_, name.c_str(), colon + 1);
  else if (type == "hex")
    lbAddAnUuid(current_, name.c_str(), colon + 1);
}

void c_parsing_ini_2_reg::do_with_section(const char* section, void*) {
  // The folder has to be current before the section's items are enumerated, since do_with_item
  // passes on no section name.
  builder_.section(section);
  enum_item(section, nullptr);
}
void c_parsing_ini_2_reg::do_with_item(const char* key, const char* value, void*) { builder_.item(key, value); }
void c_parsing_ini_2_reg_mem::do_with_section(const char* section, void*) {
  builder_.section(section);
  enum_item(section, nullptr);
}
void c_parsing_ini_2_reg_mem::do_with_item(const char* key, const char* value, void*) { builder_.item(key, value); }

// Builds the tree while constructing; builder and reader are needed only for that. The tree
// belongs to this object and goes with it, so pointers into it must not outlive it.
c_ini_2_reg::c_ini_2_reg(const char* path) : m_pRoot(lbCreateARoot()) {
  if (!m_pRoot) return;
  LbTreeBuilder builder(m_pRoot);
  c_parsing_ini_2_reg reader(path, builder);
  reader.enum_section(nullptr);
}

c_ini_2_reg::~c_ini_2_reg() {
  if (m_pRoot) lbDeleteARoot(m_pRoot);
}

// The same reading from memory. With ownsRoot false the destructor leaves the tree alone, and
// whoever took m_pRoot must release it with lbDeleteARoot.
c_ini_2_reg_mem::c_ini_2_reg_mem(const char* text, size_t length, bool ownsRoot)
    : m_pRoot(lbCreateARoot()), ownsRoot_(ownsRoot) {
  if (!m_pRoot) return;
  LbTreeBuilder builder(m_pRoot);
  c_parsing_ini_2_reg_mem reader(text, length, builder);
  reader.enum_section(nullptr);
}

c_ini_2_reg_mem::~c_ini_2_reg_mem() {
  if (ownsRoot_ && m_pRoot) lbDeleteARoot(m_pRoot);
}
