// The demo's release host: the release folder's own "release-host/" (the
// stand-in LLM server's release, laid out as the public host serves it)
// on a loopback port of the system's choosing, so that a demo install
// takes the same download, digest check and unpack as a real one. Started
// by the entry point only for "--demo"; never reachable from a setting.
//
// Thread safety: the server serves each request on its own thread and
// reads only the immutable root; Stop (or the destructor) joins them.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "net/server.h"

namespace program {

class DemoReleaseHost {
 public:
  // Serves the files under `root` on 127.0.0.1; the bind error, or an
  // error when `root` is not a folder.
  static base::Result<std::unique_ptr<DemoReleaseHost>> Start(const std::string& root);

  // "http://127.0.0.1:<port>", the release host the installer is given.
  std::string URL() const;
  void Stop();

 private:
  explicit DemoReleaseHost(std::unique_ptr<net::Server> server) : server_(std::move(server)) {}
  std::unique_ptr<net::Server> server_;
};

// The release folder's demo release, beside the program.
std::string DemoReleaseRoot(const std::string& installDir);

}  // namespace program
