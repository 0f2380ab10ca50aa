// The server's request parsing and dispatch: frames cut from the input by
// their own declared lengths go through one connection's router, as the
// session hands them over. The first input byte chooses whether the
// connection opens first, so that the fuzzer reaches the handlers too.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "data_directory.h"
#include "protocol/byte_order.h"
#include "protocol/frame_boundary.h"
#include "protocol/operations.h"
#include "router.h"

using namespace tarsel;
using namespace tarsel::server;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Server {
  std::string token;
  std::unique_ptr<Router> router;

  Server() {
    char pattern[] = "/tmp/tarsel-fuzz-XXXXXX";
    Check(::mkdtemp(pattern) != nullptr);
    const std::string dir = std::string(pattern) + "/data";
    // P-256 keys: the cheapest signatures, so that more inputs run per second.
    Check(InitDataDirectory(dir, KeyType::kEc).ok());
    auto fixed = std::make_shared<FixedContext>();
    Check(LoadDataDirectory(dir, fixed.get()).ok());
    CryptoResult<std::shared_ptr<const ServerContext>> context =
        LoadServedContext(std::move(fixed));
    Check(context.ok());
    // The default application's, which init writes there for callers.
    std::getline(std::ifstream(dir + "/" + kTokenFile), token);
    router = std::make_unique<Router>(std::move(context.value));
    std::filesystem::remove_all(pattern);
  }
};

std::string OpenFrame(const std::string& token) {
  const RequestParam param = BytesParam(token);
  ByteBuffer frame;
  Check(BuildFrame(OP_OpenPKIServer, &param, 1, frame) == Failure::kNone);
  return std::string(frame.view());
}

// Every response is one well-formed frame: a 4-byte code, then the answer.
void CheckResponse(const Outcome& outcome) {
  FrameView view;
  Check(ParseFrame(outcome.response, &view));
  Check(static_cast<std::size_t>(view.header.totalLength) == outcome.response.size());
  Check(view.header.paramCount == 2 && view.Param(0).size() == 4);
  Check(LoadInt32(view.Param(0).data()) == outcome.code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server* server = new Server();
  if (size < 1) return 0;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  Connection connection = server->router->NewConnection();
  if (data[0] & 1) {
    const Outcome opened = server->router->Handle(OpenFrame(server->token), connection);
    Check(opened.code == kRcOk && connection.opened);
  }
  for (int frames = 0; frames < 8 && !stream.empty(); ++frames) {
    // A frame whose declared length is whole in the stream, else the rest.
    FrameBoundary boundary;
    bool ended = false;
    const std::size_t passed = boundary.Pass(stream.data(), stream.size(), &ended);
    const bool sound = ended && static_cast<std::size_t>(boundary.declared()) >= kLengthFieldSize;
    const std::size_t length = sound ? passed : stream.size();
    const Outcome outcome = server->router->Handle(stream.substr(0, length), connection);
    CheckResponse(outcome);
    if (outcome.close) break;
    stream.remove_prefix(length);
  }
  return 0;
}
