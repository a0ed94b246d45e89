// config_text.h - the configuration standard text of a setting tree.
//
// Writer: sections "[path]" of backslash-joined folder names, items
// "\"name\"=dword:%08x", "\"name\"=\"value\"" and "\"eUUID\"=hex:..",
// sections and keys in byte order. Readers rebuild a tree from a file or
// from memory; lines that do not fit are skipped, nothing is reported.
#ifndef LUMBRIN_CONFIG_CONFIG_TEXT_H
#define LUMBRIN_CONFIG_CONFIG_TEXT_H

#include <cstddef>

#include "lumbrin/common/ini_file.h"
#include "lumbrin/config/setting_tree.h"

extern const char* const kLbConfigBanner;      // the full banner line written first
extern const char* const kLbConfigBannerText;  // "Lumbrin Configuration Standard v5.0"

class c_reg_2_ini {
 public:
  c_reg_2_ini(tagLbSRoot* root, const char* path, const char* header, bool lock);
};

class c_parsing_reg_2_ini : public f_ini_ex {
 public:
  c_parsing_reg_2_ini(const char* path, bool lock) : f_ini_ex(path, lock) {}
  virtual void do_with_folder(tagLbSFolder* folder, const char* parentPath);
  virtual ~c_parsing_reg_2_ini() {}
};

// Fills a tree from sections and items delivered in ini order.
class LbTreeBuilder {
 public:
  explicit LbTreeBuilder(tagLbSRoot* root) : root_(root), current_(nullptr) {}
  void section(const char* path);
  void item(const char* key, const char* value);

 private:
  tagLbSRoot* root_;
  tagLbSFolder* current_;
};

class c_parsing_ini_2_reg : public f_ini {
 public:
  c_parsing_ini_2_reg(const char* path, LbTreeBuilder& builder) : f_ini(path, false, true), builder_(builder) {}
  void do_with_section(const char* section, void* context) override;
  void do_with_item(const char* key, const char* value, void* context) override;

 private:
  LbTreeBuilder& builder_;
};

class c_parsing_ini_2_reg_mem : public f_ini_mem {
 public:
  c_parsing_ini_2_reg_mem(const char* text, size_t length, LbTreeBuilder& builder)
      : f_ini_mem(text, length), builder_(builder) {}
  void do_with_section(const char* section, void* context) override;
  void do_with_item(const char* key, const char* value, void* context) override;

 private:
  LbTreeBuilder& builder_;
};

class c_ini_2_reg {
 public:
  explicit c_ini_2_reg(const char* path);
  ~c_ini_2_reg();
  c_ini_2_reg(const c_ini_2_reg&) = delete;
  c_ini_2_reg& operator=(const c_ini_2_reg&) = delete;
  tagLbSRoot* m_pRoot;  // owned
};

class c_ini_2_reg_mem {
 public:
  c_ini_2_reg_mem(const char* text, size_t length, bool ownsRoot);
  ~c_ini_2_reg_mem();
  c_ini_2_reg_mem(const c_ini_2_reg_mem&) = delete;
  c_ini_2_reg_mem& operator=(const c_ini_2_reg_mem&) = delete;
  tagLbSRoot* m_pRoot;  // owned only when ownsRoot

 private:
  bool ownsRoot_;
};

#endif
