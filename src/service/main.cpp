// scrollvane-service: the program's own web service, on its own or started by the program.
// Exit codes: 0 after SIGTERM, SIGINT or (with --exit-with-stdin) the end of standard input;
// 1 when it cannot open its data folder or listen; 2 for a wrong command line.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "service/options.h"
#include "service/server.h"
#include "service/service.h"

namespace {

using namespace sv::service;

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits for SIGTERM or SIGINT, for the end of standard input (when asked), or for `wake`; then
// stops the server.
void watch(HttpServer& server, const sigset_t& signals, bool stdin_ends_it, int wake) {
  Fd sig(signalfd(-1, &signals, SFD_CLOEXEC));
  pollfd fds[3] = {{sig.get(), POLLIN, 0}, {wake, POLLIN, 0}, {stdin_ends_it ? STDIN_FILENO : -1, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents || fds[1].revents) break;
    if (fds[2].revents) {
      char buf[4096];
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // the parent is gone
    }
  }
  server.stop();
}

int fail(int code, const std::string& text) {
  std::cerr << "scrollvane-service: " << text << std::endl;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Every thread started from here on has these blocked; the watcher reads them from a descriptor.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return fail(2, options.error() + "\n" + kUsage);
  if (options.value().help) {
    std::cout << kUsage;
    return 0;
  }
  const Options& o = options.value();
  auto service = Service::open(o.data);
  if (!service) return fail(1, service.error());
  auto server = HttpServer::bind(*service.value(), o.listen, o.tls);
  if (!server) return fail(1, server.error());

  Fd wake(eventfd(0, EFD_CLOEXEC));
  std::thread watcher(watch, std::ref(*server.value()), std::cref(signals), o.exit_with_stdin, wake.get());
  std::printf("listening %s\n", server.value()->url().c_str());
  std::fflush(stdout);
  server.value()->run();
  const std::uint64_t one = 1;
  (void)!::write(wake.get(), &one, sizeof one);
  watcher.join();
  return 0;
}
