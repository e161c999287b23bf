/*
 * Runs the simulated service as a command line program. It reads the flags, blocks the stop
 * signals, starts the server, makes sure the demo account exists, prints the addresses and sleeps
 * until SIGINT or SIGTERM arrives. Bad arguments exit with 2, an exception during start with 1 and
 * a requested stop with 0. The server is local to the try block, so it is destroyed when that
 * block ends.
 */
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "mirevale-sim/sim_server.hpp"
#include "runtime/memory.hpp"

namespace {

constexpr std::string_view kDefaultDemoPhone = "13800000000";
constexpr std::string_view kDefaultDemoPassword = "kivoland-demo";
// Enough credits for a few tries of each kind in the demo: a comic's images (10 each), a video of
// some twenty segments (150 each at 720p) and replacement runs (up to 300 each).
constexpr long long kDemoBalanceFen = 20000;

constexpr std::string_view kUsage =
    "用法: mirevale-sim --listen 127.0.0.1:PORT --data DIR "
    "[--demo-phone PHONE --demo-password PASSWORD]\n";

struct Arguments {
  std::string host;
  int port = 0;
  std::string data_dir;
  std::string demo_phone{kDefaultDemoPhone};
  std::string demo_password{kDefaultDemoPassword};
};

// Splits at the last colon, so a host that contains colons itself stays whole. The port must be a
// complete number from 0 to 65535, and the output is written only once everything has passed.
bool parse_listen(std::string_view text, Arguments& out) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  const auto port_text = text.substr(colon + 1);
  int port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc{} || end != port_text.data() + port_text.size() || port < 0 || port > 65535) {
    return false;
  }
  out.host = text.substr(0, colon);
  out.port = port;
  return true;
}

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments args;
  bool listen_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Each flag needs a value, so a last argument standing alone is refused whatever it says. When
    // a flag is repeated, the later value wins.
    if (i + 1 >= argc) {
      return std::nullopt;
    }
    const std::string_view value = argv[++i];
    if (flag == "--listen") {
      if (!parse_listen(value, args)) {
        return std::nullopt;
      }
      listen_given = true;
    } else if (flag == "--data") {
      args.data_dir = value;
    } else if (flag == "--demo-phone") {
      args.demo_phone = value;
    } else if (flag == "--demo-password") {
      args.demo_password = value;
    } else {
      return std::nullopt;
    }
  }
  // A separate marker records that --listen was given, since 0 is an accepted port and could not
  // stand for a missing one.
  if (!listen_given || args.data_dir.empty()) {
    return std::nullopt;
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = parse_arguments(argc, argv);
  if (!args) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  kivo::runtime::bound_process_memory();
  // Blocked before any thread starts, so every server thread inherits the mask and only
  // sigwait below sees the stop request.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    kivo::sim::SimServer::Options options;
    options.host = args->host;
    options.port = args->port;
    options.data_dir = args->data_dir;
    options.record_requests = false;
    kivo::sim::SimServer server{options};

    // An account that is already there keeps its password and balance, whatever --demo-password
    // says.
    const bool created = !server.account_by_phone(args->demo_phone).has_value();
    if (created) {
      kivo::sim::Account demo =
          server.add_account(args->demo_phone, args->demo_password, "演示账号");
      demo.balance = kDemoBalanceFen;
      // The new balance was set on a local object, so it has to be handed back to the server.
      server.update_account(demo);
    }
    std::printf("云服务替身已启动: %s\n", server.origin().c_str());
    std::printf("接口根地址: %s\n", server.api_base().c_str());
    std::printf("临时图床地址: %s\n", server.image_host_base().c_str());
    std::printf("演示账号: %s（%s；密码由 --demo-password 指定，默认 %s）\n",
                args->demo_phone.c_str(), created ? "新建" : "已存在", kDefaultDemoPassword.data());
    // Output to a pipe or file is buffered, and without this the lines could stay unseen during
    // the long wait below.
    std::fflush(stdout);

    int received = 0;
    // A stop signal that came during start stayed pending because of the mask, and is taken here
    // at once.
    sigwait(&stop_signals, &received);
    std::printf("云服务替身已停止\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "云服务替身无法启动: %s\n", e.what());
    return 1;
  }
  return 0;
}
