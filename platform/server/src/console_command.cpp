// console_command.cpp - console line parsing (see console_command.h).
#include "console_command.h"

#include <cctype>

namespace domsim {
namespace {

// A typed word matches a keyword when it is a prefix of it at least
// minLength long, the way the Domino console accepts "lo" or "sh ta".
bool MatchesKeyword(const std::string& typed, const char* keyword, size_t minLength) {
  // Only the typed word is lowered, so the keywords passed in must already be lower case.
  std::string lower = ToLowerAscii(typed);
  std::string word(keyword);
  // For "load" with minLength 2, "lo" and "LOAD" match; "l" is too short and "loads" is longer
  // than the keyword. The length checks come first, so an empty word cannot match as a prefix of
  // everything.
  return lower.size() >= minLength && lower.size() <= word.size() && word.compare(0, lower.size(), lower) == 0;
}

// The rest of the line after skipping `words` blank-separated words.
std::string RestAfterWords(const std::string& line, int words) {
  // Works on the raw line, so quotes and inner spacing survive: two words skipped in `tell zrnreal
  // "a  b" ` leave `"a  b"`. Quotes do not group words here, unlike in SplitWords; the two still
  // agree on where a tell text starts, because neither a matched verb nor a valid task name
  // contains a blank.
  size_t pos = 0;
  for (int i = 0; i < words; ++i) {
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
    while (pos < line.size() && !std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
  }
  while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
  size_t end = line.size();
  while (end > pos && std::isspace(static_cast<unsigned char>(line[end - 1]))) --end;
  return line.substr(pos, end - pos);
}

ConsoleCommand Invalid(const std::string& error) {
  ConsoleCommand command;
  command.verb = ConsoleVerb::kInvalid;
  command.error = error;
  return command;
}

// Checks and stores the task name of load, tell and restart task.
bool TakeTaskName(const std::string& name, ConsoleCommand* command) {
  // A bad name replaces the whole command, including a verb set earlier, so callers set the verb
  // first and can return the command either way.
  if (!ConsoleCommandParser::IsValidTaskName(name)) {
    *command = Invalid("Invalid task name: '" + name + "'");
    return false;
  }
  command->task = ToLowerAscii(name);
  return true;
}

}  // namespace

std::string ToUpperAscii(std::string text) {
  // The cast matters: toupper is undefined for a negative char, which bytes above 0x7F can be.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The typed case makes no difference: "zrnreal" and "ZRNreal" both give "MQ$ZRNREAL".
std::string ConsoleQueueName(const std::string& task) { return "MQ$" + ToUpperAscii(task); }

bool ConsoleCommandParser::IsValidTaskName(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  }
  return true;
}

std::vector<std::string> ConsoleCommandParser::SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  bool inQuotes = false;
  // Tells an empty quoted word from no word at all, which `current` alone cannot. The line `a "b
  // c"d ""` gives three words: "a", "b cd" and an empty one.
  bool haveWord = false;
  for (char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;
      haveWord = true;  // "" is an empty argument
    } else if (!inQuotes && std::isspace(static_cast<unsigned char>(c))) {
      if (haveWord) words.push_back(current);
      current.clear();
      haveWord = false;
    } else {
      current += c;
      haveWord = true;
    }
  }
  // Also takes the word of a quote that was not closed; it runs to the end of the line.
  if (haveWord) words.push_back(current);
  return words;
}

ConsoleCommand ConsoleCommandParser::Parse(const std::string& line) {
  for (char c : line) {
    // A control character inside a console line (other than a tab) is never
    // typed; refusing it keeps queue texts and logs one line each.
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') {
      return Invalid("Invalid character in console command");
    }
  }
  std::vector<std::string> words = SplitWords(line);
  ConsoleCommand command;
  // A blank line keeps the default verb kEmpty. A line of just `""` has one empty word and ends as
  // an unknown command.
  if (words.empty()) return command;
  const std::string& verb = words[0];

  // The keywords all start with different letters, so the order of these tests does not decide
  // which one an abbreviation matches.
  if (MatchesKeyword(verb, "load", 2)) {
    if (words.size() < 2) return Invalid("Missing task name: load <task> [arguments]");
    command.verb = ConsoleVerb::kLoad;
    if (!TakeTaskName(words[1], &command)) return command;
    command.args.assign(words.begin() + 2, words.end());
    return command;
  }
  if (MatchesKeyword(verb, "tell", 2)) {
    if (words.size() < 2) return Invalid("Missing task name: tell <task> <text>");
    command.verb = ConsoleVerb::kTell;
    if (!TakeTaskName(words[1], &command)) return command;
    command.text = RestAfterWords(line, 2);
    if (command.text.empty()) return Invalid("Missing text: tell <task> <text>");
    return command;
  }
  if (MatchesKeyword(verb, "quit", 1) || MatchesKeyword(verb, "exit", 2)) {
    // Refusing extra words keeps a line such as "quit zrnreal" from stopping the whole server.
    if (words.size() > 1) return Invalid("Unexpected text after " + ToLowerAscii(verb));
    command.verb = ConsoleVerb::kQuit;
    return command;
  }
  if (MatchesKeyword(verb, "show", 2)) {
    if (words.size() >= 2 && MatchesKeyword(words[1], "tasks", 2) && words.size() == 2) {
      command.verb = ConsoleVerb::kShowTasks;
      return command;
    }
    // At least "stat" must be typed. The facility is optional and keeps its case.
    if (words.size() >= 2 && MatchesKeyword(words[1], "statistics", 4) && words.size() <= 3) {
      command.verb = ConsoleVerb::kShowStat;
      if (words.size() == 3) command.facility = words[2];
      return command;
    }
    return Invalid("Unknown SHOW command: '" + RestAfterWords(line, 1) + "'. Use SHOW TASKS or SHOW STAT [facility]");
  }
  if (MatchesKeyword(verb, "restart", 3)) {
    // The minimum of 4 means "task" must be written in full, while "res" is enough for the verb.
    if (words.size() != 3 || !MatchesKeyword(words[1], "task", 4)) {
      return Invalid("Usage: restart task <task>");
    }
    command.verb = ConsoleVerb::kRestartTask;
    // The result can be ignored, since on failure the command already holds the error.
    TakeTaskName(words[2], &command);
    return command;
  }
  if (MatchesKeyword(verb, "help", 1) || verb == "?") {
    command.verb = ConsoleVerb::kHelp;
    return command;
  }
  return Invalid("Unknown command: '" + verb + "'. Type HELP for a list of commands");
}

}  // namespace domsim
