#include "program/demo_host.h"

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "base/files.h"

namespace program {
namespace {

using namespace std::chrono_literals;

// The file under `root` that `path` names, or "" when it names none: only
// plain segments (no "..", ".", empty or back-slashed ones, no escapes)
// and only a regular file reached without a link.
std::string fileUnder(const std::string& root, std::string_view path) {
  if (!path.starts_with('/')) return "";
  std::filesystem::path file = base::FsPath(root);
  path.remove_prefix(1);
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of("\\%:") != std::string_view::npos) {
      return "";
    }
    file /= base::FsPath(segment);
    std::error_code ec;
    if (std::filesystem::is_symlink(file, ec)) return "";
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return "";
  // Whatever the segments were, the file the system resolves must lie
  // inside the folder (a link further up, a name the system reads its
  // own way).
  const auto real = std::filesystem::weakly_canonical(file, ec);
  const auto realRoot = std::filesystem::weakly_canonical(base::FsPath(root), ec);
  if (ec) return "";
  const auto inside = real.lexically_relative(realRoot);
  if (inside.empty() || inside.is_absolute() || *inside.begin() == "..") return "";
  return file.string();
}

void serveFile(const std::string& root, int port, net::Request& req, net::ResponseWriter& w) {
  // The program names the host by address; a page of another site that
  // reaches the port through a name of its own is turned away.
  if (req.host != fmt::format("127.0.0.1:{}", port)) return net::WritePlainText(w, 403, "forbidden host");
  if (req.method != "GET") return net::WritePlainText(w, 405, "method not allowed");
  const std::string file = fileUnder(root, req.Path());
  std::ifstream in;
  if (!file.empty()) in.open(base::FsPath(file), std::ios::binary);
  std::error_code ec;
  const auto size = file.empty() ? 0 : std::filesystem::file_size(base::FsPath(file), ec);
  if (file.empty() || !in || ec) return net::WritePlainText(w, 404, "not found");
  net::SetHeader(w.Header(), "Content-Type", "application/octet-stream");
  net::SetHeader(w.Header(), "Content-Length", std::to_string(size));
  w.WriteHeader(200);
  std::array<char, 64 * 1024> buf;
  while (in.read(buf.data(), buf.size()) || in.gcount() > 0) {
    if (!w.Write(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())))) return;
  }
}

}  // namespace

base::Result<std::unique_ptr<DemoReleaseHost>> DemoReleaseHost::Start(const std::string& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(base::FsPath(root), ec)) {
    return std::unexpected(base::Error(fmt::format("demo release host: no release folder at {}", root)));
  }
  // The port is known once the server listens; a request that comes
  // before (none can: nobody has the address yet) is refused.
  auto port = std::make_shared<std::atomic<int>>(0);
  auto server = net::Server::Listen(
      "127.0.0.1", 0, [root, port](net::Request& req, net::ResponseWriter& w) { serveFile(root, port->load(), req, w); });
  if (!server) return std::unexpected(base::Error::Wrap("demo release host", server.error()));
  port->store((*server)->Port());
  return std::unique_ptr<DemoReleaseHost>(new DemoReleaseHost(std::move(*server)));
}

std::string DemoReleaseHost::URL() const { return fmt::format("http://127.0.0.1:{}", server_->Port()); }

void DemoReleaseHost::Stop() {
  if (server_) (void)server_->Shutdown(2s);
}

std::string DemoReleaseRoot(const std::string& installDir) {
  return base::JoinPath({installDir, "release-host"});
}

}  // namespace program
