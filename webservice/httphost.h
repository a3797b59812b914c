// The HTTP side of the SOAP host: libmicrohttpd with a pool of event loops (epoll) that answer quick
// calls where they are read, and a thread of its own for each call that may wait (a client
// validation, an update), whose connection rests meanwhile, so that no call holds up a call on
// another connection. A call that the service holds back (until it has read the store again) rests
// its connection without a thread. It answers POST <path> with the SOAP dispatch of a service
// and GET <path>?wsdl with its description.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "webservice/soap.h"

namespace vtx::soap {

struct HostOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8080;  // 0: any free port
  std::string path = "/Vantrex";
  // The event loops that read requests and answer quick calls.
  unsigned threads = 8;
  // A connection that sends nothing for this long is closed, and so is one whose request (headers
  // and body) has not arrived whole in this time: a slow client holds no connection longer.
  unsigned idleTimeoutSeconds = 30;
  size_t maxBodyBytes = 1u << 20;
  // Where failed calls are reported, one line each, at most kLogLinesPerSecond lines a second with a
  // count of those left out; null: stderr.
  std::function<void(const std::string&)> log;
  // Whether a call of the operation may wait if it begins now (for a program or the server): such
  // calls run apart from the quick ones, on a thread each. Null: no call waits.
  std::function<bool(const Operation&)> mayWait;
  // The service's say over when a call runs (both null: at once). `enter` is called on the loop as
  // a call is about to run, with the call's place (0 the first time): true lets it run, and `leave`
  // follows once it has its answer or has gone to run apart. False holds it without a thread: then
  // `enter` has called `park` (which rests the connection, or answers false when the host is
  // ending, and the call is refused), and calls `wake` once, from another thread, when the call may
  // enter again with the place it was given.
  std::function<bool(uint64_t* place, const std::function<bool()>& park, std::function<void()> wake)> enter;
  std::function<void()> leave;
};

// "address:port", an IPv6 address in brackets.
std::string Authority(const std::string& address, uint16_t port);

class HttpHost {
 public:
  explicit HttpHost(const Service& service) : service_(service) {}
  ~HttpHost();
  HttpHost(const HttpHost&) = delete;
  HttpHost& operator=(const HttpHost&) = delete;

  // Starts listening; false with a reason when it cannot, among them an address and port that
  // another socket holds (the port is never shared).
  bool Start(const HostOptions& options, std::string* error);
  // The service's address: http://authority/path.
  std::string Url() const;
  // Reports one failed call through the options' log.
  void Log(const std::string& line);
  static constexpr unsigned kLogLinesPerSecond = 5;
  void Stop();
  uint16_t Port() const { return port_; }
  const HostOptions& Options() const { return options_; }
  const Service& GetService() const { return service_; }

  // The connections of the host as they come and go, and the receipt of their requests: what the
  // host's callbacks report (the pointer is the connection's own record).
  // The connection's own thread writes it; the sweeper reads it without a lock.
  struct Receipt {
    int fd = -1;
    std::atomic<bool> receiving{true};  // since `since`: the time to receive a request runs
    bool ended = false;                 // under lock_
    std::atomic<int64_t> since{0};      // steady clock, nanoseconds
  };
  Receipt* Opened(int fd);
  void Closed(Receipt* r);
  void Receiving(Receipt* r);
  void Received(Receipt* r);
  // Counts a call to run apart; false once the host stops.
  bool BeginApart();
  // Counts a call held back by the service while its connection rests; false once the host stops.
  // Unpark follows when the connection has been resumed.
  bool Park();
  void Unpark();
  // A call that may wait: `run` makes its reply, `answer` resumes its connection to send it.
  struct ApartCall {
    std::function<void()> run;
    std::function<void()> answer;
  };
  // Runs a call that may wait on a thread of its own.
  void RunApart(ApartCall call);
  // How long a thread that has run a call apart waits for the next before it ends.
  static constexpr std::chrono::seconds kApartIdle{10};
  // The call's answer has gone, or its connection has: Stop waits for these calls.
  void EndApart();

 private:
  // Ends the connections whose request has taken too long to arrive.
  void Sweep();
  // Ends every connection that waits for a request; those with a call under way answer first.
  void EndAll();
  // A thread for calls run apart: runs `call`, then each call handed to it while it waits idle.
  void ApartThread(ApartCall call);

  const Service& service_;
  HostOptions options_;
  void* daemon_ = nullptr;
  std::atomic<uint16_t> port_{0};  // read by the workers while Start runs
  std::mutex lock_;  // the set of connections, as they open and close
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<Receipt*, std::unique_ptr<Receipt>> open_;
  std::thread sweeper_;
  // Calls run apart and not yet answered, under lock_; wake_ tells Stop when one ends.
  unsigned apart_ = 0;
  // The threads for them, under lock_. A thread that has run a call waits idle a while for the next,
  // so that calls which follow one another do not each make and end a thread (and its connection
  // to the store), which costs every loop of the process. The idle thread that came last takes the
  // next call, so that the others, not needed, end in time. A call for which no thread is idle
  // waits in `queue` only while the threads are at their limit.
  struct IdleThread {
    std::condition_variable wake;
    ApartCall call;
  };
  struct ApartThreads {
    unsigned running = 0;
    std::vector<IdleThread*> idle;  // the last idle at the back
    std::deque<ApartCall> queue;
  } threads_;
  // Calls held back with their connection resting, under lock_.
  unsigned parked_ = 0;
  // Lines logged in the current second, the second, and the lines left out since the last report.
  std::atomic<int64_t> logSecond_{0};
  std::atomic<unsigned> logLines_{0};
  std::atomic<uint64_t> logDropped_{0};
};

}  // namespace vtx::soap
