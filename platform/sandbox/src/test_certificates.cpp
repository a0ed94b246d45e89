// test_certificates.cpp - a CA and a server certificate made at run time
// with the openssl command (no certificate is kept in the source tree).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "zelkpeer/analysis_peer.h"

namespace zelkpeer {
namespace {

// Runs the openssl command with args in a child process and waits for it to end. True means a
// normal exit with status 0; a child ended by a signal, or an exec that failed, gives false and an
// error naming args[0], the openssl sub-command.
bool RunOpenssl(const std::vector<std::string>& args, std::string* error) {
  pid_t child = fork();
  if (child < 0) {
    *error = "fork failed";
    return false;
  }
  if (child == 0) {
    std::vector<char*> argv;
    static char program[] = "openssl";
    argv.push_back(program);
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Both outputs go to /dev/null, so the exit status is all the caller learns. When the open
    // fails, the child keeps the inherited outputs and still runs.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("openssl", argv.data());
    // Reached only when execvp failed. _exit skips the exit handlers and the stdio buffers copied
    // from the parent, which would otherwise run or be written twice.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "openssl " + (args.empty() ? std::string() : args[0]) + " failed (is the openssl command installed?)";
    return false;
  }
  return true;
}

}  // namespace

bool MakeCertificates(const std::string& folder, bool selfSigned, Certificates* out, std::string* error) {
  const std::string caKey = folder + "/ca.key", caFile = folder + "/ca.pem";
  const std::string key = folder + "/server.key", csr = folder + "/server.csr", cert = folder + "/server.pem";
  const std::string extensions = folder + "/server.ext";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // signing run reads it.
  std::ofstream(extensions) << "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                               "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), ecKey.begin(), ecKey.end());
  ca.insert(ca.end(), {"-keyout", caKey, "-out", caFile, "-days", "3", "-subj", "/CN=Sandbox Test CA", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  if (!RunOpenssl(ca, error)) return false;
  std::vector<std::string> request = {"req"};
  request.insert(request.end(), ecKey.begin(), ecKey.end());
  request.insert(request.end(), {"-keyout", key, "-out", csr, "-subj", "/CN=localhost"});
  if (!RunOpenssl(request, error)) return false;
  std::vector<std::string> sign = {"x509", "-req", "-in", csr, "-out", cert, "-days", "3", "-extfile", extensions};
  // With selfSigned the server key signs its own certificate, which therefore does not chain to
  // caFile, although out still names that file.
  if (selfSigned) {
    sign.insert(sign.end(), {"-signkey", key});
  } else {
    sign.insert(sign.end(), {"-CA", caFile, "-CAkey", caKey, "-CAcreateserial"});
  }
  if (!RunOpenssl(sign, error)) return false;
  out->caFile = caFile;
  out->serverCert = cert;
  out->serverKey = key;
  return true;
}

}  // namespace zelkpeer
