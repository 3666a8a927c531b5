// remote_service: a local stand-in of Quillbay's account and analysis service.
#include <csignal>
#include <cstdio>
#include <thread>

#include "http_server/server.hpp"
#include "remote_service/account_store.hpp"
#include "remote_service/options.hpp"
#include "remote_service/service.hpp"

int main(int argc, char** argv) {
  using namespace quillbay::remote_service;

  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::fprintf(stderr, "remote_service: %s\n%s", options.error().c_str(), usage_text().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }

  auto store = AccountStore::open(options->data_file, options->referral_code);
  if (!store) {
    std::fprintf(stderr, "remote_service: %s\n", store.error().c_str());
    return 1;
  }

  // Signals are taken by one thread with sigwait, where stopping the server is safe; every
  // thread started after this inherits the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Only the user this process runs as is served: another user of the machine reaches the port too.
  quillbay::http_server::Server server;
  install_service(server, **store);
  if (!server.bind_to_port("127.0.0.1", options->port)) {
    std::fprintf(stderr, "remote_service: cannot listen on 127.0.0.1:%d\n", options->port);
    return 1;
  }

  std::thread([&server, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    server.stop();
  }).detach();

  std::printf("Remote service listening on http://127.0.0.1:%d%s\n", options->port,
              std::string(kPathPrefix).c_str());
  std::printf("Referral code: %s\n", (*store)->service_referral_code().c_str());
  if (options->data_file)
    std::printf("Accounts kept in %s\n", options->data_file->c_str());
  else
    std::printf("Accounts kept in memory only (no --data file)\n");
  std::fflush(stdout);

  return server.listen_after_bind() ? 0 : 1;
}
