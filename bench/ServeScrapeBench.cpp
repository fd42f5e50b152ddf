// What serving metrics costs the serve loop: the rate at which `hwepoch serve` applies changes
// with no metrics (the floor), with --metrics and nobody scraping, and with --metrics and a
// scraper fetching /metrics ten times a second, in one run.
//
// Each variant starts its own `hwepoch serve` on loopback with one follower that reads and drops
// everything (so every change is also replicated), and feeds it change lines on its standard
// input: `set swiFlavor` (which changes a label of `hwepoch_system_info`) and `set
// privateVlanEnabled`, in turn. `Batch` writes 1000 lines and waits for their 1000 result lines,
// so the loop applies many lines per round; `OneByOne` writes one line and waits for its result,
// so the metrics are set again after every change (the worst case for them). Counter
// `changes_per_second` is the rate; `scrapes` the pages the scraper fetched during the timing.
// Iteration counts are fixed; the run takes a few seconds a variant.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

int connectLoopback(unsigned port) {
  int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One `hwepoch serve`: its input and output pipes, the ports it announced on standard error.
class Server {
 public:
  explicit Server(bool metrics) {
    char dir[] = "/tmp/hwepoch-scrape-XXXXXX";
    if (!::mkdtemp(dir)) return;
    errPath_ = std::string(dir) + "/err";
    dir_ = dir;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int const err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(err, 2);
      if (metrics) {
        ::execl(HWEPOCH_TOOL, HWEPOCH_TOOL, "serve", "--listen", "127.0.0.1:0", "--metrics",
                "127.0.0.1:0", static_cast<char*>(nullptr));
      } else {
        ::execl(HWEPOCH_TOOL, HWEPOCH_TOOL, "serve", "--listen", "127.0.0.1:0",
                static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    for (int i = 0; i < 1000 && (port_ == 0 || (metrics && metricsPort_ == 0)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      port_ = announced("serving on port ");
      metricsPort_ = announced("metrics on port ");
    }
  }
  ~Server() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
    if (!dir_.empty()) {
      ::unlink(errPath_.c_str());
      ::rmdir(dir_.c_str());
    }
  }
  Server(Server const&) = delete;
  Server& operator=(Server const&) = delete;

  unsigned port() const { return port_; }
  unsigned metricsPort() const { return metricsPort_; }

  bool send(std::string const& lines) {
    std::size_t done = 0;
    while (done < lines.size()) {
      ssize_t const n = ::write(input_, lines.data() + done, lines.size() - done);
      if (n <= 0) return false;
      done += std::size_t(n);
    }
    return true;
  }
  // Reads until `n` more result lines came.
  bool awaitResults(std::size_t n) {
    char buffer[65536];
    while (n > 0) {
      ssize_t const got = ::read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      for (ssize_t i = 0; i < got; ++i) n -= buffer[i] == '\n' ? 1 : 0;
    }
    return true;
  }

 private:
  unsigned announced(std::string const& label) const {
    std::ifstream in(errPath_);
    std::string const err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const at = err.find(label);
    return at == std::string::npos ? 0 : unsigned(std::atoi(err.c_str() + at + label.size()));
  }

  std::string dir_, errPath_;
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  unsigned port_ = 0, metricsPort_ = 0;
};

// A thread that does something until stopped.
class Worker {
 public:
  template <class Fn>
  explicit Worker(Fn fn) : thread_([this, fn] { fn(stop_); }) {}
  ~Worker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string change(std::size_t i) {
  switch (i % 4) {
    case 0:
      return "set swiFlavor ALPHA\n";
    case 1:
      return "set privateVlanEnabled on\n";
    case 2:
      return "set swiFlavor BETA\n";
    default:
      return "set privateVlanEnabled off\n";
  }
}

// `mode`: 0 no metrics, 1 metrics and no scraper, 2 metrics and a scraper at 10 pages a second.
void serveChanges(benchmark::State& state, bool oneByOne) {
  int const mode = int(state.range(0));
  Server server(mode > 0);
  if (server.port() == 0 || (mode > 0 && server.metricsPort() == 0)) {
    state.SkipWithError("hwepoch serve did not start");
    return;
  }
  // The follower: reads and drops what it is sent.
  int const follower = connectLoopback(server.port());
  Worker sink([follower](std::atomic<bool> const& stop) {
    char buffer[65536];
    timeval limit{0, 100000};
    ::setsockopt(follower, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (!stop) {
      if (::read(follower, buffer, sizeof buffer) == 0) break;
    }
  });
  std::atomic<std::size_t> scrapes{0};
  std::unique_ptr<Worker> scraper;
  if (mode == 2) {
    unsigned const port = server.metricsPort();
    scraper = std::make_unique<Worker>([port, &scrapes](std::atomic<bool> const& stop) {
      auto next = std::chrono::steady_clock::now();
      while (!stop) {
        int const fd = connectLoopback(port);
        if (fd >= 0) {
          std::string const request = "GET /metrics HTTP/1.0\r\n\r\n";
          char buffer[65536];
          if (::write(fd, request.data(), request.size()) > 0) {
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
            ++scrapes;
          }
          ::close(fd);
        }
        next += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::size_t const batch = oneByOne ? 1 : 1000;
  std::string lines;
  for (std::size_t i = 0; i < batch; ++i) lines += change(i);
  std::size_t const scrapesBefore = scrapes;
  for (auto _ : state) {
    if (!server.send(lines) || !server.awaitResults(batch)) {
      state.SkipWithError("hwepoch serve stopped answering");
      break;
    }
  }
  state.counters["changes_per_second"] =
      benchmark::Counter(double(state.iterations() * batch), benchmark::Counter::kIsRate);
  state.counters["scrapes"] = double(scrapes - scrapesBefore);
  scraper.reset();
  ::close(follower);
}

void Batch(benchmark::State& state) {
  serveChanges(state, false);
}
void OneByOne(benchmark::State& state) {
  serveChanges(state, true);
}

BENCHMARK(Batch)->ArgName("metrics")->Arg(0)->Arg(1)->Arg(2)->Iterations(500)->UseRealTime();
BENCHMARK(OneByOne)->ArgName("metrics")->Arg(0)->Arg(1)->Arg(2)->Iterations(100000)->UseRealTime();

}  // namespace
