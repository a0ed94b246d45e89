// Test support for the name-value store: a temporary folder per test, store
// files made with plain SQLite, and a capture of the library's log lines.
#ifndef NVSTORE_TEST_SUPPORT_H
#define NVSTORE_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "qfbasic/module_named_logger.h"

namespace nvtest {

// Every line the library logged while a LogCapture was alive, by level.
struct LogLine {
  std::string level;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    lines().clear();
    qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, &info, &warn, &err, &err);
  }
  ~LogCapture() { qfbasic::setModuleNamedLogFuncSet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }

  // Lines of a level ("" for all) that contain the text.
  int count(const std::string& level, const std::string& text) const {
    std::lock_guard<std::mutex> hold(guard());
    int found = 0;
    for (const LogLine& line : lines())
      if ((level.empty() || line.level == level) && line.text.find(text) != std::string::npos) ++found;
    return found;
  }
  std::vector<LogLine> all() const {
    std::lock_guard<std::mutex> hold(guard());
    return lines();
  }
  void clear() {
    std::lock_guard<std::mutex> hold(guard());
    lines().clear();
  }
  std::string dump() const {
    std::string out;
    for (const LogLine& line : all()) out += line.level + ": " + line.text + "\n";
    return out;
  }

 private:
  static std::vector<LogLine>& lines() {
    static std::vector<LogLine> captured;
    return captured;
  }
  static std::mutex& guard() {
    static std::mutex m;
    return m;
  }
  static int record(const char* level, const char* format, va_list args) {
    char buffer[4096];
    vsnprintf(buffer, sizeof buffer, format, args);
    std::lock_guard<std::mutex> hold(guard());
    lines().push_back(LogLine{level, buffer});
    return 0;
  }
  static int info(const char*, int, const char* format, va_list args) { return record("INFO", format, args); }
  static int warn(const char*, int, const char* format, va_list args) { return record("WARN", format, args); }
  static int err(const char*, int, const char* format, va_list args) { return record("ERR", format, args); }
};

// A fresh folder under the system temp folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/nvstore-test-XXXXXX";
    char* made = mkdtemp(pattern);
    // A test without its folder would write beside the root: stop it here.
    if (made == nullptr) {
      std::perror("mkdtemp /tmp/nvstore-test-XXXXXX");
      std::abort();
    }
    dir = made;
  }
  ~TempDir() {
    if (!dir.empty()) {
      std::string command = "rm -rf '" + dir + "'";
      if (system(command.c_str()) != 0) {
      }
    }
  }
  std::string path(const std::string& name) const { return dir + "/" + name; }

 private:
  std::string dir;
};

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Runs SQL on the file with a connection of its own (creates the file).
inline void execSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr));
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string error = message != nullptr ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(SQLITE_OK, rc) << error;
}

// A policy-store file: tab_nv_map with blob columns, names not unique.
inline void makePlainStoreFile(const std::string& path) {
  execSql(path, "CREATE TABLE tab_nv_map(name BLOB, value BLOB);");
}

// An SQLite file with its header written and no tables.
inline void makeEmptyDatabase(const std::string& path) { execSql(path, "PRAGMA user_version = 1;"); }

// Inserts a row with blob name and value through a connection of its own.
inline void insertRow(const std::string& path, const std::string& table, const std::string& name,
                      const std::string& value, const char* timeModified = nullptr) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  std::string sql = "INSERT INTO " + table +
                    (timeModified ? "(name, value, time_modified) VALUES(?, ?, ?)" : "(name, value) VALUES(?, ?)");
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr));
  sqlite3_bind_blob(stmt, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (timeModified) sqlite3_bind_text(stmt, 3, timeModified, -1, SQLITE_TRANSIENT);
  EXPECT_EQ(SQLITE_DONE, sqlite3_step(stmt));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace nvtest

#endif
