// magic_database.h - libmagic's compiled database, mapped once per process.
//
// Each libmagic cookie that loads the database itself maps the whole file
// (several megabytes) on its own, and every page a cookie's tests touch
// counts again in the process's resident size: the pool of idle cookies
// and the handles of busy scan threads multiplied it. Cookies loaded from
// this one mapping (magic_load_buffers) all read the same pages. Where the
// default database is not compiled files alone (a text magic file with
// tests of its own), cookies load it as before.
#ifndef NOKSI_SRC_MAGIC_DATABASE_H
#define NOKSI_SRC_MAGIC_DATABASE_H

#include <cstddef>
#include <vector>

typedef struct magic_set* magic_t;

namespace noksi {

class MagicDatabase {
 public:
  // The process's database, mapped on first use; lives until the process ends.
  static MagicDatabase& Instance();
  // Loads the database into cookie: 0 on success, as magic_load.
  int Load(magic_t cookie) const;
  // True when cookies read the one shared mapping.
  bool shared() const { return shared_; }
  // The compiled files as mapped (when shared), for the subsets made of them.
  const std::vector<void*>& buffers() const { return buffers_; }
  const std::vector<size_t>& sizes() const { return sizes_; }

 private:
  MagicDatabase();
  std::vector<void*> buffers_;
  std::vector<size_t> sizes_;
  bool shared_ = false;
};

}  // namespace noksi

#endif  // NOKSI_SRC_MAGIC_DATABASE_H
