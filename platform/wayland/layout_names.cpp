// The system's list of layouts is xkeyboard-config's rules/evdev.lst: a
// "! layout" section of "NAME DESCRIPTION" lines and a "! variant" section of
// "VARIANT LAYOUT: DESCRIPTION" lines.
#include "platform/wayland/layout_names.h"

#include <cstdio>
#include <map>
#include <utility>

namespace hidagent {

namespace {

constexpr char kLayoutList[] = "/usr/share/X11/xkb/rules/evdev.lst";

// Each description of the list with its layout and variant.
std::map<std::string, std::pair<std::string, std::string>> describedLayouts() {
  std::map<std::string, std::pair<std::string, std::string>> described;
  FILE* file = std::fopen(kLayoutList, "re");
  if (file == nullptr) return described;
  std::string section;
  char line[512];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.rfind("! ", 0) == 0) {
      section = text.substr(2);
      continue;
    }
    size_t nameStart = text.find_first_not_of(' ');
    if (nameStart == std::string::npos) continue;
    size_t nameEnd = text.find(' ', nameStart);
    if (nameEnd == std::string::npos) continue;
    std::string name = text.substr(nameStart, nameEnd - nameStart);
    size_t rest = text.find_first_not_of(' ', nameEnd);
    if (rest == std::string::npos) continue;
    std::string description = text.substr(rest);
    if (section == "layout") {
      described.emplace(description, std::make_pair(name, std::string()));
    } else if (section == "variant") {
      size_t colon = description.find(": ");
      if (colon == std::string::npos) continue;
      described.emplace(description.substr(colon + 2),
                        std::make_pair(description.substr(0, colon), name));
    }
  }
  std::fclose(file);
  return described;
}

}  // namespace

bool layoutNamesFor(const std::vector<std::string>& descriptions, std::string& layouts,
                    std::string& variants) {
  if (descriptions.empty()) return false;
  std::map<std::string, std::pair<std::string, std::string>> described = describedLayouts();
  layouts.clear();
  variants.clear();
  for (size_t i = 0; i < descriptions.size(); i++) {
    auto found = described.find(descriptions[i]);
    if (found == described.end()) return false;
    layouts += (i > 0 ? "," : "") + found->second.first;
    variants += (i > 0 ? "," : "") + found->second.second;
  }
  return true;
}

}  // namespace hidagent
