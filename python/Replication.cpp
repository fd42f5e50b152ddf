// Replication from Python: a Status served on a Unix socket (`StatusServer`) and a follower of
// such a socket that keeps a replica Status (`_Follower`, behind `hwepoch.follow`, which the
// package writes in Python on top of it).
//
// Both run the library's poll loop one bounded round per `poll(timeoutMs)` call, on the calling
// thread, with the GIL held (replica changes reach Python reactors synchronously inside the
// round). A server serves one follower at a time: a new connection takes the place of the
// previous one, and the Status is announced on it afresh. A follower ends when its connection
// closes; its replica stays readable afterwards.
//
// Ownership: each object holds its socket, its log and its Status (the server the one it
// serves, the follower the replica once the first create record made it).
#include <pybind11/pybind11.h>

#include <string>

#include "Casters.h"
#include "HwEpoch/HwEpoch.h"
#include "HwEpoch/replication/Replica.h"
#include "Kiv/attrlog/Connection.h"
#include "Kiv/attrlog/EventLoop.h"
#include "Kiv/attrlog/NboAttrLog.h"

namespace HwEpochPython {

namespace {

[[noreturn]] void refuseConnection(char const* what, std::string const& path,
                                   Kiv::String8 const& reason) {
  PyErr_SetObject(PyExc_ConnectionError,
                  py::str(std::string(what) + " " + path + ": " + reason.stdString()).ptr());
  throw py::error_already_set();
}

int boundedTimeout(int timeoutMs) {
  return timeoutMs < 0 ? 0 : timeoutMs;
}

class Server {
 public:
  Server(HwEpoch::Status::Ptr status, std::string const& path) : source_(std::move(status)) {
    Kiv::String8 error;
    listener_ = Kiv::StreamListener::listenUnix(Kiv::String8(path), &error);
    if (!listener_) refuseConnection("cannot listen at", path, error);
    loop_.readerIs(listener_->fd(), [this] { acceptAll(); });
  }
  ~Server() { close(); }

  // One round: accepts a follower, writes the Status's changes and what waited for room.
  std::size_t poll(int timeoutMs) {
    if (!listener_) return 0;
    std::size_t const n = loop_.runOnce(boundedTimeout(timeoutMs));
    source_.resume();
    if (log_) log_->connection()->flush();
    return n;
  }
  bool hasFollower() const { return log_ && log_->isOpen(); }
  HwEpoch::Status::Ptr status() const { return source_.status(); }
  void close() {
    source_.detach();
    if (log_) loop_.logDel(log_.ptr());
    log_ = nullptr;
    if (listener_) loop_.readerDel(listener_->fd());
    listener_ = nullptr;
  }

 private:
  void acceptAll() {
    while (Kiv::Ptr<Kiv::StreamConnection> c = listener_->accept()) {
      if (log_) loop_.logDel(log_.ptr());
      log_ = new Kiv::NboAttrLog(c);
      source_.attach(log_);
      loop_.logIs(log_);
    }
  }

  HwEpoch::StatusSource source_;
  Kiv::EventLoop loop_;
  Kiv::Ptr<Kiv::StreamListener> listener_;
  Kiv::Ptr<Kiv::NboAttrLog> log_;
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
                     "Serves a Status to one follower at a time on a Unix socket.")
      .def(py::init<HwEpoch::Status::Ptr, std::string const&>(), py::arg("status"), py::arg("path"))
      .def("poll", &Server::poll, py::arg("timeoutMs") = 0,
           "One round of the loop: waits up to timeoutMs for the follower, then serves it. "
           "Returns the number of records read.")
      .def_property_readonly("hasFollower", &Server::hasFollower)
      .def_property_readonly("status", &Server::status)
      .def("close", &Server::close)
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
