// Replication from Python: a Status served on a Unix socket (`StatusServer`) and a follower of
// such a socket that keeps a replica Status (`_Follower`, behind `hwepoch.follow`, which the
// package writes in Python on top of it).
//
// Both run the library's poll loop one bounded round per `poll(timeoutMs)` call, on the calling
// thread, with the GIL held (replica changes reach Python reactors synchronously inside the
// round). A server serves any number of followers at once, as `hwepoch serve` does: each new
// connection gets the whole state, then every change; a follower that goes away is let go and
// the others go on. A follower ends when its connection closes; its replica stays readable
// afterwards.
//
// Ownership: each object holds its socket, its logs and its Status (the server the one it
// serves, with one source per follower; the follower the replica once the first create record
// made it).
#include <pybind11/pybind11.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Casters.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/Connection.h"
#include "Kiv/attrlog/EventLoop.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace HwEpochPython {

namespace {

// ConnectionError with the connection layer's reason, which names the operation and the path
// already ("connect /run/x.sock: No such file or directory"); `what` and the path only when it
// does not.
[[noreturn]] void refuseConnection(char const* what, std::string const& path,
                                   Kiv::String8 const& reason) {
  std::string const text = reason.stdString();
  std::string const message =
      text.find(path) != std::string::npos ? text : std::string(what) + " " + path + ": " + text;
  PyErr_SetObject(PyExc_ConnectionError, py::str(message).ptr());
  throw py::error_already_set();
}

int boundedTimeout(int timeoutMs) {
  return timeoutMs < 0 ? 0 : timeoutMs;
}

class Server {
 public:
  Server(HwEpoch::Status::Ptr status, std::string const& path) : status_(std::move(status)) {
    Kiv::String8 error;
    listener_ = Kiv::StreamListener::listenUnix(Kiv::String8(path), &error);
    if (!listener_) refuseConnection("cannot listen at", path, error);
    loop_.readerIs(listener_->fd(), [this] { acceptAll(); });
    loop_.closeHandlerIs([this](Kiv::Ptr<Kiv::NboAttrLog> const& log) {
      std::erase_if(followers_, [&](Follower const& f) { return f.log == log; });
    });
  }
  ~Server() { close(); }

  // One round: accepts followers, writes the Status's changes and what waited for room.
  std::size_t poll(int timeoutMs) {
    if (!listener_) return 0;
    std::size_t const n = loop_.runOnce(boundedTimeout(timeoutMs));
    for (Follower const& f : followers_) {
      f.source->resume();
      f.log->connection()->flush();
    }
    return n;
  }
  std::size_t followers() const {
    return static_cast<std::size_t>(std::count_if(
        followers_.begin(), followers_.end(), [](Follower const& f) { return f.log->isOpen(); }));
  }
  HwEpoch::Status::Ptr status() const { return status_; }
  void close() {
    for (Follower const& f : followers_) {
      f.source->detach();
      loop_.logDel(f.log.ptr());
    }
    followers_.clear();
    if (listener_) loop_.readerDel(listener_->fd());
    listener_ = nullptr;
  }

 private:
  // One follower: its log and the source that binds the Status to it.
  struct Follower {
    Kiv::Ptr<Kiv::NboAttrLog> log;
    std::unique_ptr<HwEpoch::StatusSource> source;
  };

  void acceptAll() {
    while (Kiv::Ptr<Kiv::StreamConnection> c = listener_->accept()) {
      Follower f{new Kiv::NboAttrLog(c), std::make_unique<HwEpoch::StatusSource>(status_)};
      f.source->attach(f.log);
      loop_.logIs(f.log);
      followers_.push_back(std::move(f));
    }
  }

  HwEpoch::Status::Ptr status_;
  Kiv::EventLoop loop_;
  Kiv::Ptr<Kiv::StreamListener> listener_;
  std::vector<Follower> followers_;
};

class Follower {
 public:
  explicit Follower(std::string const& path) {
    Kiv::String8 error;
    Kiv::Ptr<Kiv::StreamConnection> c = Kiv::StreamConnection::connectUnix(path, &error);
    if (!c) refuseConnection("cannot connect to", path, error);
    log_ = new Kiv::NboAttrLog(c);
    follower_.attach(log_);
    loop_.logIs(log_);
    loop_.closeHandlerIs([this](Kiv::Ptr<Kiv::NboAttrLog> const&) { closed_ = true; });
  }
  ~Follower() { close(); }

  // One round: applies what arrived to the replica. Returns the number of records handled.
  std::size_t poll(int timeoutMs) {
    if (!log_ || closed_) return 0;
    std::size_t const n = loop_.runOnce(boundedTimeout(timeoutMs));
    if (log_) follower_.resume();
    return n;
  }
  bool connected() const { return log_ && !closed_ && log_->isOpen(); }
  HwEpoch::Status::Ptr replica() const { return follower_.replica(); }
  void close() {
    if (log_) loop_.logDel(log_.ptr());
    follower_.detach();
    log_ = nullptr;
    closed_ = true;
  }

 private:
  HwEpoch::ReplicaFollower follower_;
  Kiv::EventLoop loop_;
  Kiv::Ptr<Kiv::NboAttrLog> log_;
  bool closed_ = false;
};

}  // namespace

void bindReplication(py::module_& m) {
  py::class_<Server>(m, "StatusServer",
                     "Serves a Status on a Unix socket to any number of followers at once.")
      .def(py::init<HwEpoch::Status::Ptr, std::string const&>(), py::arg("status"), py::arg("path"),
           "Listens at the Unix socket path; ConnectionError when it cannot.")
      .def("poll", &Server::poll, py::arg("timeoutMs") = 0,
           "One round of the loop: waits up to timeoutMs for followers and their records, "
           "accepts the new ones and serves them all. Returns the number of records read.")
      .def_property_readonly(
          "hasFollower", [](Server const& s) { return s.followers() > 0; },
          "Whether a follower is connected.")
      .def_property_readonly("followers", &Server::followers, "The number of followers connected.")
      .def_property_readonly("status", &Server::status, "The Status served.")
      .def("close", &Server::close, "Lets every follower go and stops listening.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Server& s, py::args) {
        s.close();
        return false;
      });

  py::class_<Follower>(m, "_Follower")
      .def(py::init<std::string const&>(), py::arg("path"))
      .def("poll", &Follower::poll, py::arg("timeoutMs") = 0)
      .def_property_readonly("connected", &Follower::connected)
      .def_property_readonly("replica", &Follower::replica)
      .def("close", &Follower::close);
}

}  // namespace HwEpochPython
