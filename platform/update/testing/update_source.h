// update_source.h - what tests of the update road share: a signing key made
// at test time, an update source folder with a signed manifest, and a
// static HTTP server (Python's http.server) serving such a folder on a
// loopback port. Header only; links OpenSSL.
#ifndef KVPEXLINE_TESTING_UPDATE_SOURCE_H
#define KVPEXLINE_TESTING_UPDATE_SOURCE_H

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvpexline/kvu_manifest.h"

namespace kvu_test {

inline std::string HexOf(const unsigned char* bytes, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 15];
  }
  return text;
}

inline std::string Sha256Of(const std::string& data) {
  kvu::Sha256 digest;
  digest.Update(data.data(), data.size());
  return digest.Final();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The entries of a folder (none when it is missing).
inline std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  if (dir) closedir(dir);
  return names;
}

// A zeroed component record as the update task fills it.
inline KvuComponentRecord ComponentRecord(uint32_t klass, uint32_t type, char** destination,
                                          uint32_t action = KVU_ACTION_UPDATE, tag_Version latest = {0, 0, 0}) {
  KvuComponentRecord record;
  memset(&record, 0, sizeof record);
  record.klass = klass;
  record.type = type;
  record.action = action;
  record.destination = destination;
  record.latest = latest;
  return record;
}

// A loopback port nobody listens on (free when this returns).
inline int FreeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  socklen_t length = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(probe);
  return port;
}

// An Ed25519 key pair made for one test.
class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (context != nullptr && EVP_PKEY_keygen_init(context) == 1) EVP_PKEY_keygen(context, &key_);
    EVP_PKEY_CTX_free(context);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  bool WritePublicKey(const std::string& path) const {
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    bool ok = key_ != nullptr && PEM_write_PUBKEY(file, key_) == 1;
    return fclose(file) == 0 && ok;
  }
  // The signature of data in 128 hexadecimal digits.
  std::string Sign(const std::string& data) const {
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1 &&
              EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok ? HexOf(signature, length) : std::string();
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// One component as a test offers it.
struct OfferedFile {
  std::string name;
  std::string content;
  bool patch = false;  // a "patch" line of an incremental component
};
struct OfferedComponent {
  uint32_t klass = 0;
  uint32_t type = 0;
  tag_Version version = {0, 0, 0};
  uint32_t platform = 0;
  uint32_t language = 0;
  uint32_t base = 0;
  std::vector<OfferedFile> files;
};

// An update source folder: each component's files under
// "c<class>-t<type>-v<version>.<build>/", the manifest, its signature.
class UpdateSource {
 public:
  UpdateSource(std::string folder, const SigningKey& key) : folder_(std::move(folder)), key_(key) {
    mkdir(folder_.c_str(), 0755);
  }
  void Add(const OfferedComponent& component) { components_.push_back(component); }
  const std::string& folder() const { return folder_; }

  // Writes the files, the manifest and its signature; the manifest text.
  std::string Publish() {
    std::ostringstream manifest;
    manifest << "zrn-update-manifest 1\n";
    for (const OfferedComponent& c : components_) {
      std::string dir = "c" + std::to_string(c.klass) + "-t" + std::to_string(c.type) + "-v" +
                        std::to_string(c.version.version) + "." + std::to_string(c.version.build);
      mkdir((folder_ + "/" + dir).c_str(), 0755);
      manifest << "component class=" << c.klass << " type=" << c.type << " version=" << c.version.version
               << " build=" << c.version.build << " third=" << c.version.third << " platform=" << c.platform
               << " language=" << c.language;
      if (c.base != 0) manifest << " base=" << c.base;
      manifest << "\n";
      for (const OfferedFile& f : c.files) {
        std::string stored = (f.patch ? "patch-" : "") + f.name;
        WriteFile(folder_ + "/" + dir + "/" + stored, f.content);
        manifest << (f.patch ? "patch " : "file ") << f.name << " " << f.content.size() << " " << Sha256Of(f.content)
                 << " " << dir << "/" << stored << "\n";
      }
    }
    manifest << "end\n";
    PublishManifest(manifest.str());
    return manifest.str();
  }
  // Writes a manifest text as it is, signed.
  void PublishManifest(const std::string& text) {
    WriteFile(folder_ + "/" + kvu::Manifest::kFileName, text);
    WriteFile(folder_ + "/" + kvu::Manifest::kSignatureName, key_.Sign(text) + "\n");
  }
  // The served path of a component file.
  std::string PathOf(const OfferedComponent& c, const OfferedFile& f) const {
    return folder_ + "/c" + std::to_string(c.klass) + "-t" + std::to_string(c.type) + "-v" +
           std::to_string(c.version.version) + "." + std::to_string(c.version.build) + "/" + (f.patch ? "patch-" : "") +
           f.name;
  }

 private:
  std::string folder_;
  const SigningKey& key_;
  std::vector<OfferedComponent> components_;
};

// A started child process that a test ends by its pid.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv with stdout (and stderr) to a pipe the caller may read.
  bool Start(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    output_ = fds[0];
    return pid_ > 0;
  }
  // Reads the child's output until a line holding `mark` arrives; that line.
  std::string WaitForLine(const std::string& mark, int limitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t at = seen_.find(mark);
      if (at != std::string::npos) {
        size_t start = seen_.rfind('\n', at);
        size_t end = seen_.find('\n', at);
        if (end != std::string::npos) return seen_.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
      }
      pollfd readable = {output_, POLLIN, 0};
      if (poll(&readable, 1, 50) <= 0) continue;
      char chunk[1024];
      ssize_t got = read(output_, chunk, sizeof chunk);
      if (got <= 0) break;
      seen_.append(chunk, static_cast<size_t>(got));
    }
    return "";
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = 0;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
  int output_ = -1;
  std::string seen_;
};

// Python's static HTTP server over a folder, on a free loopback port.
class StaticHttpServer {
 public:
  // False when it did not come up within ten seconds.
  bool Start(const std::string& folder) {
    // Debian's interpreter (.ci/run installs it) rather than a wrapper
    // earlier in PATH, which can take longer to start than the tests run.
    const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    if (!process_.Start({python, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", folder}))
      return false;
    std::string line = process_.WaitForLine("Serving HTTP on", 10000);
    size_t at = line.find(" port ");
    if (at == std::string::npos) return false;
    port_ = atoi(line.c_str() + at + 6);
    return port_ > 0;
  }
  void Stop() { process_.Stop(); }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  ChildProcess process_;
  int port_ = 0;
};

// A hostile update source on a free loopback port: it answers every GET
// with a 200 and a large Content-Length, then sends `chunk` bytes every
// `intervalMs` milliseconds (none at all with chunk 0), for as long as the
// client stays. Ends with the object.
class TricklingHttpServer {
 public:
  TricklingHttpServer(size_t chunk, int intervalMs) : chunk_(chunk), intervalMs_(intervalMs) {}
  ~TricklingHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }
  TricklingHttpServer(const TricklingHttpServer&) = delete;
  TricklingHttpServer& operator=(const TricklingHttpServer&) = delete;

  bool Start() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
    return true;
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      pollfd wait = {listener_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      Answer(client);
      close(client);
    }
  }
  void Answer(int client) {
    std::string request;
    char buffer[4096];
    while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
      pollfd wait = {client, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<size_t>(got));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
    if (send(client, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    const std::string filler(chunk_ > 0 ? chunk_ : 1, 'x');
    while (!stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
      if (chunk_ > 0 && send(client, filler.data(), chunk_, MSG_NOSIGNAL) < 0) return;
      // A client that gave up has closed its end.
      pollfd wait = {client, POLLIN, 0};
      if (poll(&wait, 1, 0) > 0 && recv(client, buffer, sizeof buffer, MSG_DONTWAIT) == 0) return;
    }
  }

  size_t chunk_;
  int intervalMs_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace kvu_test

#endif  // KVPEXLINE_TESTING_UPDATE_SOURCE_H
