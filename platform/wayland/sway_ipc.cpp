// sway's IPC: messages of a magic string, a payload length and a type, each
// in the machine's byte order, and a JSON payload. One socket carries the
// input events and the questions: sway answers a question after every event
// it sent before, so an answer brings all the changes made until it was asked.
#include "platform/wayland/sway_ipc.h"

#include <poll.h>
#include <simdjson.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace hidagent {

namespace {

constexpr char kMagic[] = "i3-ipc";
constexpr size_t kMagicSize = 6;
constexpr size_t kHeaderSize = kMagicSize + 8;
constexpr uint32_t kSubscribe = 2;
constexpr uint32_t kGetInputs = 100;
constexpr uint32_t kInputEvent = 0x80000015;
// sway answers at once; a frozen one is given up on, and the stop bound holds meanwhile.
constexpr int kAnswerMilliseconds = 1000;

int sway = -1;
// What sway sent that is not yet taken: the start of a message read with the end of another.
std::string received;

// What sway last reported of the user's keyboard.
struct Keyboards {
  uint32_t group = 0;
  std::vector<std::string> layouts;  // by description
};
std::optional<Keyboards> keyboards;

int connectTo(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendMessage(int fd, uint32_t type, const std::string& payload) {
  std::string message(kMagic, kMagicSize);
  uint32_t header[2] = {static_cast<uint32_t>(payload.size()), type};
  message.append(reinterpret_cast<const char*>(header), sizeof header);
  message += payload;
  size_t sent = 0;
  while (sent < message.size()) {
    ssize_t written = send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    sent += static_cast<size_t>(written);
  }
  return true;
}

// Takes one whole message off the front of `bytes`; false while it is incomplete.
bool takeMessage(std::string& bytes, uint32_t& type, std::string& payload) {
  if (bytes.size() < kHeaderSize) return false;
  uint32_t header[2];
  std::memcpy(header, bytes.data() + kMagicSize, sizeof header);
  if (bytes.size() < kHeaderSize + header[0]) return false;
  type = header[1];
  payload = bytes.substr(kHeaderSize, header[0]);
  bytes.erase(0, kHeaderSize + header[0]);
  return true;
}

// The answer of type `type` to a message just sent; false when none comes in
// time. The input events before it set `keymapChanged` when one of them is
// sway giving a keyboard a new keymap (its "change" is "xkb_keymap").
bool awaitAnswer(int fd, uint32_t type, std::string& payload, bool* keymapChanged) {
  for (;;) {
    uint32_t got;
    while (takeMessage(received, got, payload)) {
      if (got == type) return true;
      if (got == kInputEvent && keymapChanged != nullptr &&
          payload.find("\"xkb_keymap\"") != std::string::npos) {
        *keymapChanged = true;
      }
    }
    pollfd readable{fd, POLLIN, 0};
    int ready = poll(&readable, 1, kAnswerMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char block[4096];
    ssize_t count = read(fd, block, sizeof block);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    received.append(block, static_cast<size_t>(count));
  }
}

// The user's keyboard: the first physical one. Without one, the group is that
// of the virtual keyboard with the most layouts, and the layouts those of the
// virtual keyboard made last, which sway lists first.
std::optional<Keyboards> parseKeyboards(const std::string& payload) {
  simdjson::dom::parser parser;
  simdjson::dom::array inputs;
  if (parser.parse(payload).get_array().get(inputs) != simdjson::SUCCESS) return std::nullopt;
  Keyboards found;
  size_t mostLayouts = 0;
  bool anyVirtual = false;
  for (simdjson::dom::element input : inputs) {
    std::string_view type, name;
    int64_t index = 0;
    simdjson::dom::array layouts;
    if (input["type"].get_string().get(type) != simdjson::SUCCESS || type != "keyboard") continue;
    if (input["xkb_active_layout_index"].get_int64().get(index) != simdjson::SUCCESS) continue;
    if (input["xkb_layout_names"].get_array().get(layouts) != simdjson::SUCCESS) continue;
    std::vector<std::string> names;
    for (simdjson::dom::element layout : layouts) {
      std::string_view layoutName;
      names.emplace_back(layout.get_string().get(layoutName) == simdjson::SUCCESS ? layoutName
                                                                                  : "");
    }
    // wlroots names every virtual keyboard so.
    bool physical =
        input["name"].get_string().get(name) == simdjson::SUCCESS && name != "virtual keyboard";
    if (physical) return Keyboards{static_cast<uint32_t>(index), names};
    if (!anyVirtual) found.layouts = names;
    anyVirtual = true;
    if (names.size() > mostLayouts) {
      found.group = static_cast<uint32_t>(index);
      mostLayouts = names.size();
    }
  }
  return found;
}

}  // namespace

bool swayConnect() {
  const char* path = std::getenv("SWAYSOCK");
  if (path == nullptr || *path == '\0') return false;
  sway = connectTo(path);
  std::string answer;
  if (sway < 0 || !sendMessage(sway, kSubscribe, "[\"input\"]") ||
      !awaitAnswer(sway, kSubscribe, answer, nullptr)) {
    swayClose();
    return false;
  }
  swayRefresh();
  return keyboards.has_value();
}

bool swayRefresh() {
  std::string payload;
  bool keymapChanged = false;
  if (sway < 0) return false;
  if (!sendMessage(sway, kGetInputs, "") ||
      !awaitAnswer(sway, kGetInputs, payload, &keymapChanged)) {
    // An answer cut short leaves the socket out of step: sway is given up on.
    swayClose();
    return false;
  }
  if (std::optional<Keyboards> parsed = parseKeyboards(payload)) keyboards = parsed;
  return keymapChanged;
}

std::optional<uint32_t> swayGroup() {
  if (!keyboards) return std::nullopt;
  return keyboards->group;
}

std::vector<std::string> swayLayouts() {
  return keyboards ? keyboards->layouts : std::vector<std::string>{};
}

void swayClose() {
  if (sway >= 0) close(sway);
  sway = -1;
  received.clear();
  keyboards.reset();
}

}  // namespace hidagent
