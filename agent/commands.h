// The command stream: framing standard input into lines, decoding each line
// and dispatching it by its "type"; and readers for a command's members.
#pragma once

#include <optional>
#include <string_view>

namespace simdjson::dom {
class object;
}

namespace hidagent {

// A decoded command line: a JSON object, valid while its handler runs.
using Command = simdjson::dom::object;

// The read handler for descriptor 0: one read, then every complete line in order.
void readInput();

// Reads ahead what the input holds now, without waiting and without carrying
// anything out, so that the heartbeats among it count.
void readWaitingInput();

// Carries out what was read and not yet carried out (readWaitingInput may
// have read the last the input had), and stops at its end; entered from
// inside a command, it leaves that to the carrying out under way.
void carryOutRead();

// Decodes one line (without its line feed) and runs its command. Every failure ends the agent.
void handle(std::string_view line);

// The member's value when it is a finite JSON number (never a boolean or a string).
std::optional<double> number(const Command& command, std::string_view key);
// The member's value when it is a JSON boolean.
std::optional<bool> boolean(const Command& command, std::string_view key);
// The member's value when it is a JSON string, as validated UTF-8.
std::optional<std::string_view> string(const Command& command, std::string_view key);

}  // namespace hidagent
