// The temporary layout. KWin compiles its keymap from the layouts kxkbrc
// lists, finding their symbols in the user's XKB folder too (only when that
// folder existed as KWin started), and reads kxkbrc again on the
// reloadConfig signal. The agent writes a symbols file holding the
// characters of a chunk, one per key, lists it after the user's layouts,
// selects it through KWin's keyboard service on the session bus, waits for
// the keymap KWin then sends to have each character on its key, and types.
// The user's kxkbrc is rewritten while this lasts and put back byte for
// byte, with the layout that was selected, at the next other event, at the
// end of the burst and at every stop.
#include "platform/kde/layout.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/kde/backend.h"
#include "platform/kde/connection.h"
#include "platform/linux/backend.h"
#include "platform/loop.h"

namespace hidagent {

namespace {

constexpr char kLayoutName[] = "hidagent";
// A call KWin does not answer in this time is taken as no answer.
constexpr uint64_t kCallTimeoutMicroseconds = 2000000;
// How long KWin gets to take a new configuration, and how often it is asked.
constexpr double kWaitSeconds = 2;
constexpr double kPollSeconds = 0.005;
// The keys the characters go on: the main block, which every keymap names.
constexpr const char* kKeyNames[] = {
    "AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09", "AE10", "AE11", "AE12",
    "AD01", "AD02", "AD03", "AD04", "AD05", "AD06", "AD07", "AD08", "AD09", "AD10", "AD11", "AD12",
    "AC01", "AC02", "AC03", "AC04", "AC05", "AC06", "AC07", "AC08", "AC09", "AC10", "AC11", "AB01",
    "AB02", "AB03", "AB04", "AB05", "AB06", "AB07", "AB08", "AB09", "AB10"};

sd_bus* bus;
bool busTried;

// While the temporary layout is in force: what to put back, and what it types.
bool inForce;
bool userFileExisted;
std::string userFile;
mode_t userFileMode;
uint32_t userLayout;
uint32_t userLayouts;                     // how many the user's configuration has
std::vector<std::string> madeFolders;     // the folders the agent made, outermost first
std::map<uint32_t, uint32_t> keyOfPoint;  // code point to evdev code
uint32_t ourLayout;
uint64_t reloadedFrom;  // the keymap in force when KWin was last asked to reload

std::string configHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config == '/') return config;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.config";
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool readFile(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  text = all.str();
  return true;
}

// Written whole under another name and renamed, so KWin never reads half of it.
bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::string partial = path + ".hidagent-new";
  FILE* file = std::fopen(partial.c_str(), "we");
  if (file == nullptr) return false;
  bool written = fchmod(fileno(file), mode) == 0 &&
                 std::fwrite(text.data(), 1, text.size(), file) == text.size();
  written = std::fclose(file) == 0 && written;
  if (written && std::rename(partial.c_str(), path.c_str()) == 0) return true;
  unlink(partial.c_str());
  return false;
}

sd_bus* sessionBus() {
  if (!busTried) {
    busTried = true;
    if (sd_bus_open_user(&bus) < 0) {
      bus = nullptr;
    } else {
      sd_bus_set_method_call_timeout(bus, kCallTimeoutMicroseconds);
    }
  }
  return bus;
}

bool selectLayout(uint32_t index) {
  if (sessionBus() == nullptr) return false;
  sd_bus_message* reply = nullptr;
  int selected = 0;
  bool done = sd_bus_call_method(bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts",
                                 "setLayout", nullptr, &reply, "u", index) >= 0 &&
              sd_bus_message_read(reply, "b", &selected) >= 0 && selected;
  sd_bus_message_unref(reply);
  return done;
}

// Asks KWin to read kxkbrc again, and waits until the keymap it makes from
// it has come: until `ready` holds of the keymap in force. The signal has no
// answer, and KWin offers its keyboard service only while it has more than
// one layout, so the keymap is the sign.
bool reloadConfiguration(bool (*ready)()) {
  reloadedFrom = kdeKeymapSerial();
  if (sessionBus() == nullptr ||
      sd_bus_emit_signal(bus, "/Layouts", "org.kde.keyboard", "reloadConfig", "") < 0 ||
      sd_bus_flush(bus) < 0) {
    return false;
  }
  double deadline = systemUptime() + kWaitSeconds;
  while (kdeSettle() && !ready() && systemUptime() < deadline) waitTakingEvents(kPollSeconds);
  return ready();
}

// Whether the keymap in force has each character of the agent's layout on its key.
bool ourLayoutReady() {
  for (const auto& [point, code] : keyOfPoint) {
    if (!kdeKeyTypes(code, ourLayout, point)) return false;
  }
  return true;
}

// Whether a keymap with the user's layouts has come since the reload.
bool userLayoutBack() {
  return kdeKeymapSerial() != reloadedFrom && kdeGroupCount() == userLayouts;
}

// Selects the layout at `index`; the service may take a moment to appear
// after a reload made a second layout.
bool selectLayoutSoon(uint32_t index) {
  double deadline = systemUptime() + kWaitSeconds;
  while (!selectLayout(index)) {
    if (systemUptime() >= deadline) return false;
    waitTakingEvents(kPollSeconds);
  }
  return kdeSettle();
}

std::vector<std::string> splitList(const std::string& value) {
  std::vector<std::string> items;
  if (value.empty()) return items;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    items.push_back(value.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// The user's kxkbrc with the agent's layout listed last in its [Layout]
// group; `index` is the place it gets. A configuration that lists no layout
// gets the agent's alone, selected by being the only one.
std::string withOurLayout(const std::string& user, uint32_t& index) {
  std::vector<std::string> lines;
  std::istringstream in(user);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  size_t group = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); i++) {
    if (lines[i] == "[Layout]") {
      group = i;
    } else if (group < lines.size() && end == lines.size() && i > group && !lines[i].empty() &&
               lines[i][0] == '[') {
      end = i;
    }
  }
  if (group == lines.size()) {
    lines.push_back("[Layout]");
    group = lines.size() - 1;
    end = lines.size();
  }
  std::map<std::string, std::string> entries;
  std::vector<std::string> kept;
  for (size_t i = group + 1; i < end; i++) {
    size_t equals = lines[i].find('=');
    std::string name = equals == std::string::npos ? "" : lines[i].substr(0, equals);
    if (name == "LayoutList" || name == "VariantList" || name == "Use") {
      entries[name] = lines[i].substr(equals + 1);
    } else {
      kept.push_back(lines[i]);
    }
  }
  std::vector<std::string> layouts = splitList(entries["LayoutList"]);
  std::vector<std::string> variants = splitList(entries["VariantList"]);
  index = static_cast<uint32_t>(layouts.size());
  layouts.push_back(kLayoutName);
  variants.resize(layouts.size());
  std::string layoutList, variantList;
  for (size_t i = 0; i < layouts.size(); i++) {
    layoutList += (i > 0 ? "," : "") + layouts[i];
    variantList += (i > 0 ? "," : "") + variants[i];
  }
  kept.push_back("LayoutList=" + layoutList);
  kept.push_back("VariantList=" + variantList);
  kept.push_back("Use=true");
  std::string text;
  for (size_t i = 0; i < group + 1; i++) text += lines[i] + "\n";
  for (const std::string& line : kept) text += line + "\n";
  for (size_t i = end; i < lines.size(); i++) text += lines[i] + "\n";
  return text;
}

std::string symbolsFile(const std::map<uint32_t, const char*>& names) {
  std::string text = "default partial alphanumeric_keys\nxkb_symbols \"text\" {\n";
  text += std::string("  name[Group1] = \"") + kLayoutName + "\";\n";
  for (const auto& [point, name] : names) {
    char keysym[64];
    if (xkb_keysym_get_name(keysymForCodePoint(point), keysym, sizeof keysym) <= 0) continue;
    text += std::string("  key <") + name + "> { [ " + keysym + " ] };\n";
  }
  return text + "};\n";
}

// Newline and carriage return are both typed as Return.
uint32_t typedAs(uint32_t point) { return point == '\n' ? '\r' : point; }

std::string symbolsPath() { return configHome() + "/xkb/symbols/" + kLayoutName; }

// Notes what restoreUserLayout puts back: the layout selected, kxkbrc and
// its mode, and the folders the agent makes for its symbols; false when
// KWin does not say which layout is selected.
bool saveUserConfiguration() {
  std::optional<uint32_t> selected = kdeGroupCount() > 1 ? selectedLayout() : 0;
  if (!selected) return false;
  userLayout = *selected;
  userLayouts = kdeGroupCount();
  kdeKeepUserStrokes(true);
  std::string kxkbrc = configHome() + "/kxkbrc";
  userFileExisted = readFile(kxkbrc, userFile);
  if (!userFileExisted) userFile.clear();
  // The mode KDE gives its configuration files, where there is none to keep.
  struct stat info;
  userFileMode = stat(kxkbrc.c_str(), &info) == 0 ? info.st_mode & 07777 : 0600;
  madeFolders.clear();
  for (const std::string& folder :
       {configHome(), configHome() + "/xkb", configHome() + "/xkb/symbols"}) {
    if (!isFolder(folder) && mkdir(folder.c_str(), 0755) == 0) madeFolders.push_back(folder);
  }
  return true;
}

// The strokes of `points` in the agent's layout, when KWin's keymap has each
// character on its key there; else the user's layout comes back.
bool typeableInOurLayout(const uint32_t* points, size_t count, std::vector<KdeStroke>& strokes) {
  for (size_t i = 0; i < count; i++) {
    uint32_t point = typedAs(points[i]);
    uint32_t code = keyOfPoint[point];
    if (!kdeKeyTypes(code, ourLayout, point)) {
      restoreUserLayout();
      return false;
    }
    strokes.push_back(KdeStroke{code, {}, 0});
  }
  return true;
}

}  // namespace

bool usingTemporaryLayout() { return inForce; }

std::optional<KeyCharacters> kdeKeyCharacters() {
  // The agent's own layout comes after the user's, so their groups stay as they were.
  std::optional<uint32_t> group = kdeGroupCount() > 1 ? selectedLayout() : 0;
  if (!group) return std::nullopt;
  return kdeCharactersIn(*group);
}

std::optional<uint32_t> selectedLayout() {
  if (inForce) return userLayout;
  if (sessionBus() == nullptr) return std::nullopt;
  sd_bus_message* reply = nullptr;
  uint32_t index = 0;
  bool answered = sd_bus_call_method(bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts",
                                     "getLayout", nullptr, &reply, "") >= 0 &&
                  sd_bus_message_read(reply, "u", &index) >= 0;
  sd_bus_message_unref(reply);
  return answered ? std::optional<uint32_t>(index) : std::nullopt;
}

bool useTemporaryLayout(const uint32_t* points, size_t count, const std::set<uint32_t>& avoid,
                        std::vector<KdeStroke>& strokes) {
  // A layout in force that has every character, on keys not held, serves again.
  bool covered = inForce;
  for (size_t i = 0; i < count && covered; i++) {
    auto found = keyOfPoint.find(typedAs(points[i]));
    covered = found != keyOfPoint.end() && avoid.count(found->second) == 0;
  }
  if (covered) return typeableInOurLayout(points, count, strokes);
  std::map<uint32_t, uint32_t> wanted;
  std::map<uint32_t, const char*> names;
  size_t next = 0;
  for (size_t i = 0; i < count; i++) {
    uint32_t point = typedAs(points[i]);
    if (wanted.count(point) > 0) continue;
    uint32_t code = 0;
    while (next < std::size(kKeyNames) && code == 0) {
      code = kdeKeyNamed(kKeyNames[next]);
      if (avoid.count(code) > 0) code = 0;
      if (code != 0) names[point] = kKeyNames[next];
      next++;
    }
    if (code == 0) return false;
    wanted[point] = code;
  }
  if (!inForce && !saveUserConfiguration()) return false;
  inForce = true;
  keyOfPoint = wanted;
  if (!writeFile(symbolsPath(), symbolsFile(names), 0644) ||
      !writeFile(configHome() + "/kxkbrc", withOurLayout(userFile, ourLayout), userFileMode) ||
      !reloadConfiguration(ourLayoutReady) || (ourLayout > 0 && !selectLayoutSoon(ourLayout))) {
    restoreUserLayout();
    return false;
  }
  return typeableInOurLayout(points, count, strokes);
}

void restoreUserLayout() {
  if (!inForce) return;
  inForce = false;
  kdeKeepUserStrokes(false);
  keyOfPoint.clear();
  std::string kxkbrc = configHome() + "/kxkbrc";
  if (userFileExisted) {
    writeFile(kxkbrc, userFile, userFileMode);
  } else {
    unlink(kxkbrc.c_str());
  }
  unlink(symbolsPath().c_str());
  for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) {
    rmdir(folder->c_str());
  }
  madeFolders.clear();
  // The user's keymap is back before anything else is typed.
  if (reloadConfiguration(userLayoutBack) && userLayouts > 1) selectLayoutSoon(userLayout);
}

}  // namespace hidagent
