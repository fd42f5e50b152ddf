// Test support for connections from outside: throwaway TLS certificates made at test time, and a
// piece of code run in a child process as another user.
//
// `TlsFiles` makes, in a fresh folder it removes when it goes, a certificate authority and
// certificates it signed for a server (for the address 127.0.0.1) and for a client, and a client
// certificate that signed itself; each with its key. It runs the openssl command-line tool; no
// key is kept anywhere else. `ok()` is false (and `error()` says why) when that failed.
//
// `asOtherUser(body)` runs `body` in a forked child as the user and group nobody (65534) and
// answers its exit status, or -1 when that could not be done. Only root can; the caller skips
// otherwise (`canChangeUser()`).
//
// Threads: the test's.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace PeerTest {

class TlsFiles {
 public:
  TlsFiles() {
    char dir[] = "/tmp/hwepoch-tlsXXXXXX";
    if (!::mkdtemp(dir)) {
      error_ = "no scratch folder";
      return;
    }
    dir_ = dir;
    std::ofstream(file("server.ext")) << "subjectAltName=IP:127.0.0.1\n";
    std::ofstream(file("client.ext")) << "extendedKeyUsage=clientAuth\n";
    std::string const key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::string const quiet = " >>'" + file("openssl.log") + "' 2>&1";
    ok_ = run("req -x509" + key + " -keyout '" + file("ca.key") + "' -out '" + file("ca.pem") +
              "' -days 2 -subj /CN=test-ca -addext basicConstraints=critical,CA:TRUE" + quiet) &&
          signed_("server", "/CN=127.0.0.1", key, quiet) &&
          signed_("client", "/CN=follower", key, quiet) &&
          run("req -x509" + key + " -keyout '" + file("rogue.key") + "' -out '" +
              file("rogue.pem") + "' -days 2 -subj /CN=rogue" + quiet);
    if (!ok_) error_ = "openssl failed: " + readAll(file("openssl.log"));
  }
  ~TlsFiles() {
    if (!dir_.empty()) (void)std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  TlsFiles(TlsFiles const&) = delete;
  TlsFiles& operator=(TlsFiles const&) = delete;

  bool ok() const { return ok_; }
  std::string const& error() const { return error_; }
  // "ca", "server", "client", "rogue": NAME.pem and NAME.key.
  std::string cert(std::string const& name) const { return file(name + ".pem"); }
  std::string key(std::string const& name) const { return file(name + ".key"); }

 private:
  std::string file(std::string const& name) const { return dir_ + "/" + name; }
  static bool run(std::string const& args) { return std::system(("openssl " + args).c_str()) == 0; }
  static std::string readAll(std::string const& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool signed_(std::string const& name, std::string const& subject, std::string const& key,
               std::string const& quiet) const {
    return run("req" + key + " -keyout '" + file(name + ".key") + "' -out '" + file(name + ".csr") +
               "' -subj " + subject + quiet) &&
           run("x509 -req -in '" + file(name + ".csr") + "' -CA '" + file("ca.pem") + "' -CAkey '" +
               file("ca.key") + "' -CAcreateserial -days 2 -out '" + file(name + ".pem") +
               "' -extfile '" + file(name + ".ext") + "'" + quiet);
  }

  std::string dir_;
  std::string error_;
  bool ok_ = false;
};

inline constexpr unsigned kNobody = 65534;

inline bool canChangeUser() {
  return ::geteuid() == 0;
}

inline int asOtherUser(std::function<int()> const& body) {
  pid_t const pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(120);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace PeerTest
