// database_damage.h - damages a database file of a stopped server the ways
// a disk or an operator does: cut in half, one 4 KB page overwritten with
// garbage (its index counted from the start, or from the end when
// negative), the whole file garbage, or the file deleted.
#ifndef TESTS_E2E_SUPPORT_DATABASE_DAMAGE_H
#define TESTS_E2E_SUPPORT_DATABASE_DAMAGE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

namespace e2e {

enum class Damage { kCut, kPage, kGarbage, kDeleted };

class DatabaseDamage {
 public:
  // A whole copy of a file (a database kept aside before its damage).
  static bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
  }
  // "Cut", "Page2", "PageLast1", "Garbage", "Deleted".
  static std::string Name(Damage damage, int page) {
    const char* kinds[] = {"Cut", "Page", "Garbage", "Deleted"};
    std::string name = kinds[static_cast<int>(damage)];
    if (damage == Damage::kPage) name += page < 0 ? "Last" + std::to_string(-page) : std::to_string(page);
    return name;
  }
  // False when the file is missing or too small for the page asked for.
  static bool Apply(const std::string& path, Damage damage, int page) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    std::mt19937 random(7);
    auto garbage = [&](size_t n) {
      std::string bytes(n, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      return bytes;
    };
    switch (damage) {
      case Damage::kCut:
        return truncate(path.c_str(), st.st_size / 2) == 0;
      case Damage::kDeleted:
        return unlink(path.c_str()) == 0;
      case Damage::kGarbage: {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << garbage(static_cast<size_t>(st.st_size));
        return true;
      }
      case Damage::kPage: {
        long pages = static_cast<long>(st.st_size / 4096);
        long at = page < 0 ? pages + page : page;
        if (at <= 0 || at >= pages) return false;
        int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) return false;
        std::string bytes = garbage(4096);
        bool written = pwrite(fd, bytes.data(), bytes.size(), at * 4096) == 4096;
        close(fd);
        return written;
      }
    }
    return false;
  }
};

}  // namespace e2e

#endif  // TESTS_E2E_SUPPORT_DATABASE_DAMAGE_H
