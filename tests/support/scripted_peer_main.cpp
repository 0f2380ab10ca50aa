// scripted-peer: the scripted peer as a program, for clients that cannot
// link it (the Windows DLL under wine).
//
//   scripted-peer SCRIPT OUTPUT TIMEOUT_MS
//
// Prints the port it listens on (127.0.0.1) as the first line of stdout,
// runs SCRIPT, and when every scripted connection has finished its steps,
// or after TIMEOUT_MS, writes OUTPUT and exits: 0 when every script ran
// through, 1 otherwise.
//
// SCRIPT has one step per line; blank lines and lines starting with # are
// skipped. HEX is hex digits without spaces, "-" for no bytes.
//   connection                 the following steps are the next connection's
//   read-frame                 read one whole request frame and record it
//   skim-frame KEPT            read one whole frame whose bytes after the
//                              first KEPT are zero, record those KEPT
//   send-frame CODE [HEX]      send a response: result code CODE, answer HEX
//   send-params OPCODE HEX...  send a frame with these parameters, no gaps
//   send-hex HEX               send raw bytes
//   pause MS                   sleep
//   close | reset              close the connection, orderly or with a reset
//   await-close                wait until the client closes
//   read-all                   record every byte until the client closes
// A connection stays open after its last step until the client closes it or
// the program exits.
//
// OUTPUT has one line per record, connections counted from 0:
//   frame INDEX HEX    each request frame read, in order
//   bytes INDEX HEX    what read-all recorded, or a frame cut short
//   closed INDEX       the client closed the connection
//   failed INDEX       a step could not run
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/scripted_peer.h"

namespace {

using tarsel::testing::Hex;
using tarsel::testing::PeerStep;
using tarsel::testing::ToHex;

// "-" stands for no bytes, so that every step has its words.
std::string FromHex(const std::string& digits) {
  return digits == "-" ? "" : Hex(digits);
}

PeerStep ParseStep(const std::string& word, std::istringstream& rest) {
  namespace peer = tarsel::testing;
  std::string arg;
  if (word == "read-frame") return peer::ReadFrame();
  if (word == "close") return peer::Close();
  if (word == "reset") return peer::Reset();
  if (word == "await-close") return peer::AwaitClose();
  if (word == "read-all") return peer::ReadAll();
  if (word == "skim-frame" && rest >> arg) return peer::SkimFrame(std::stoul(arg));
  if (word == "send-hex" && rest >> arg) return peer::Send(FromHex(arg));
  if (word == "pause" && rest >> arg) return peer::Pause(std::chrono::milliseconds(std::stoi(arg)));
  if (word == "send-frame" && rest >> arg) {
    const int code = std::stoi(arg);
    std::string answer;
    if (rest >> arg) answer = FromHex(arg);
    return peer::Send(peer::ResponseFrame(code, answer));
  }
  if (word == "send-params" && rest >> arg) {
    const int opcode = std::stoi(arg);
    std::vector<std::string> params;
    while (rest >> arg) params.push_back(FromHex(arg));
    return peer::Send(peer::FrameWithParams(opcode, params));
  }
  throw std::invalid_argument("cannot read the step: " + word);
}

std::vector<std::vector<PeerStep>> ParseScript(std::istream& in) {
  std::vector<std::vector<PeerStep>> scripts;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word[0] == '#') continue;
    if (word == "connection") {
      scripts.emplace_back();
      continue;
    }
    if (scripts.empty()) throw std::invalid_argument("a step before the first connection");
    try {
      scripts.back().push_back(ParseStep(word, words));
    } catch (const std::exception& e) {
      throw std::invalid_argument("line " + std::to_string(number) + ": " + e.what());
    }
  }
  return scripts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: scripted-peer SCRIPT OUTPUT TIMEOUT_MS\n";
    return 2;
  }
  std::vector<std::vector<PeerStep>> scripts;
  int timeoutMs = 0;
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::invalid_argument(std::string("cannot open ") + argv[1]);
    scripts = ParseScript(in);
    timeoutMs = std::stoi(argv[3]);
  } catch (const std::exception& e) {
    std::cerr << "scripted-peer: " << e.what() << "\n";
    return 2;
  }

  tarsel::testing::ScriptedPeer peer;
  for (auto& script : scripts) peer.Script(std::move(script));
  std::cout << peer.port() << std::endl;

  const bool done = peer.WaitDone(std::chrono::milliseconds(timeoutMs));
  bool allRan = done;
  std::ofstream out(argv[2], std::ios::trunc);
  for (std::size_t i = 0; i < peer.ConnectionCount(); ++i) {
    const tarsel::testing::PeerConnection connection = peer.Connection(i);
    for (const auto& frame : connection.frames) out << "frame " << i << " " << ToHex(frame) << "\n";
    if (!connection.bytes.empty()) out << "bytes " << i << " " << ToHex(connection.bytes) << "\n";
    if (connection.clientClosed) out << "closed " << i << "\n";
    if (connection.scriptFailed) out << "failed " << i << "\n";
    allRan = allRan && !connection.scriptFailed;
  }
  out.close();
  if (!out) {
    std::cerr << "scripted-peer: cannot write " << argv[2] << "\n";
    return 2;
  }
  return allRan ? 0 : 1;
}
