// SPDX-License-Identifier: MIT
#include "cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace adpcm68::tool {

namespace {

// The length of the UTF-8 sequence at `text`, or 0 if it is not valid.
size_t UTF8Length(const unsigned char* text, size_t left) {
  const unsigned char c = text[0];
  size_t length = c < 0x80             ? 1
                  : (c & 0xE0) == 0xC0 ? 2
                  : (c & 0xF0) == 0xE0 ? 3
                  : (c & 0xF8) == 0xF0 ? 4
                                       : 0;
  if (length == 0 || length > left || (length == 2 && c < 0xC2) || (length == 4 && c > 0xF4))
    return 0;
  for (size_t i = 1; i < length; ++i)
    if ((text[i] & 0xC0) != 0x80) return 0;
  if (length == 3 && ((c == 0xE0 && text[1] < 0xA0) || (c == 0xED && text[1] >= 0xA0))) return 0;
  if (length == 4 && ((c == 0xF0 && text[1] < 0x90) || (c == 0xF4 && text[1] >= 0x90))) return 0;
  return length;
}

bool IsControl(const unsigned char* text, size_t length) {
  if (length == 1) return text[0] < 0x20 || text[0] == 0x7F;
  // C1 controls, U+0080 to U+009F.
  return length == 2 && text[0] == 0xC2 && text[1] < 0xA0;
}

// The option whose long name `text` ("--name" or "--name=value") is, if any.
const Option* LongOptionOf(const std::string& text, const std::vector<Option>& options) {
  const std::string name = text.substr(2, text.find('=') - 2);
  for (const Option& o : options)
    if (name == o.longName) return &o;
  return nullptr;
}

// Says what getopt_long stopped at: an unknown option, a
// missing value, or a value given to a flag. `given` is the argument it was
// reading when it ended on a long option; a short one is optopt.
int OptionError(int found, const char* given, const std::vector<Option>& options,
                const char* command) {
  const bool dashes = std::strncmp(given, "--", 2) == 0 && given[2] != '\0';
  const Option* named = dashes ? LongOptionOf(given, options) : nullptr;
  // glibc gives a long option's own letter in optopt for some faults; the
  // argument being read settles which form was written.
  const bool longForm = dashes && (optopt == 0 || (named && named->shortName == optopt));
  if (longForm) {
    const std::string written = std::string(given).substr(0, std::string(given).find('='));
    if (!named) return UsageError("unknown option '" + written + "'", command);
    const std::string full = std::string("--") + named->longName;
    // Only an option that takes a value can miss one; some getopt_long
    // report a value given to a flag with ':' too.
    if (found == ':' && named->takesValue)
      return UsageError(full + " needs " + named->needs, command);
    return UsageError("option '" + full + "' takes no value", command);
  }
  const std::string written = std::string("-") + static_cast<char>(optopt);
  if (found == ':')
    for (const Option& o : options)
      if (o.shortName == optopt) return UsageError(written + " needs " + o.needs, command);
  return UsageError("unknown option '" + written + "'", command);
}

}  // namespace

std::string QuoteName(const std::string& name) {
  const auto* text = reinterpret_cast<const unsigned char*>(name.data());
  bool plain = true;
  for (size_t i = 0; i < name.size() && plain;) {
    const size_t length = UTF8Length(text + i, name.size() - i);
    plain = length != 0 && !IsControl(text + i, length);
    i += length ? length : 1;
  }
  if (plain) return name;
  std::string quoted = "$'";
  for (size_t i = 0; i < name.size();) {
    const size_t length = UTF8Length(text + i, name.size() - i);
    if (length != 0 && !IsControl(text + i, length)) {
      if (text[i] == '\'' || text[i] == '\\') quoted += '\\';
      quoted.append(name, i, length);
      i += length;
      continue;
    }
    static const char Named[] = "abtnvfr";
    const unsigned char c = text[i];
    char escape[8];
    if (c >= '\a' && c <= '\r')
      std::snprintf(escape, sizeof escape, "\\%c", Named[c - '\a']);
    else if (c == 0x1B)
      std::snprintf(escape, sizeof escape, "\\e");
    else
      std::snprintf(escape, sizeof escape, "\\%03o", c);
    quoted += escape;
    ++i;
  }
  return quoted + "'";
}

void Complain(const std::string& subject, const std::string& reason) {
  Print(stderr, "adpcm68: %s: %s\n", QuoteName(subject).c_str(), reason.c_str());
}

int UsageError(const std::string& message, const char* command) {
  const std::string help = command ? std::string(command) + " --help" : "--help";
  Print(stderr, "adpcm68: %s\nTry 'adpcm68 %s'.\n", message.c_str(), help.c_str());
  return ExitUsage;
}

int ParseOptions(int argc, char** argv, const char* command, const char* help,
                 const std::vector<Option>& options, const OptionHandler& take,
                 std::vector<std::string>& operands) {
  // getopt_long permutes what it is given and reads argv[0] as the program's
  // name: it gets a copy with the command in front.
  std::string name = std::string("adpcm68 ") + command;
  std::vector<char*> arguments{&name[0]};
  arguments.insert(arguments.end(), argv, argv + argc);
  arguments.push_back(nullptr);
  // A leading ':' reports a missing value apart from an unknown option; '-'
  // would keep operands in place, which the default (permuting) does not
  // need: operands come back in their order either way.
  std::string shortOptions = ":h";
  std::vector<option> longOptions;
  for (const Option& o : options) {
    if (o.shortName) {
      shortOptions += o.shortName;
      if (o.takesValue) shortOptions += ':';
    }
    longOptions.push_back({o.longName, o.takesValue ? required_argument : no_argument, nullptr,
                           o.shortName ? o.shortName : 0});
  }
  longOptions.push_back({"help", no_argument, nullptr, 'h'});
  longOptions.push_back({nullptr, 0, nullptr, 0});
  const int count = static_cast<int>(arguments.size() - 1);
  opterr = 0;
  optind = 0;  // glibc: start afresh
  for (;;) {
    int longIndex = -1;
    const int found =
        getopt_long(count, arguments.data(), shortOptions.c_str(), longOptions.data(), &longIndex);
    if (found == -1) break;
    if (found == '?' || found == ':')
      return OptionError(found, arguments[optind - 1], options, command);
    size_t index = options.size();
    if (longIndex >= 0) {
      // Long names are written whole: a prefix (--in-plac) is not taken.
      const char* written = arguments[optind - 1];
      if (longOptions[longIndex].has_arg != no_argument && optarg == written)
        written = arguments[optind - 2];
      const std::string name = std::string(written + 2).substr(0, std::strcspn(written + 2, "="));
      if (name != longOptions[longIndex].name)
        return UsageError("unknown option '--" + name + "'", command);
    }
    if (found == 'h') {
      Write(stdout, help);
      return ExitSuccess;
    }
    if (longIndex >= 0) {
      index = static_cast<size_t>(longIndex);
    } else {
      for (size_t i = 0; i < options.size(); ++i)
        if (options[i].shortName == found) index = i;
    }
    if (index >= options.size()) return UsageError("unknown option", command);
    const std::string spelling = longIndex >= 0 ? std::string("--") + options[index].longName
                                                : std::string("-") + static_cast<char>(found);
    const int taken = take(index, spelling, options[index].takesValue ? optarg : nullptr);
    if (taken >= 0) return taken;
  }
  for (int i = optind; i < count; ++i) operands.push_back(arguments[i]);
  return -1;
}

int ParseFileArguments(int argc, char** argv, const char* command, const char* help,
                       std::vector<std::string>& files) {
  const int parsed = ParseOptions(
      argc, argv, command, help, {}, [](size_t, const std::string&, const char*) { return -1; },
      files);
  if (parsed >= 0) return parsed;
  if (files.empty()) return UsageError("no file", command);
  return -1;
}

bool ParseDecimal(const char* text, unsigned long long low, unsigned long long high,
                  unsigned long long& value) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > 18) return false;
  for (size_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  value = std::strtoull(text, nullptr, 10);
  return value >= low && value <= high;
}

bool ParseDecimalSeconds(const char* text, double high, double& value) {
  const size_t length = std::strlen(text);
  size_t digits = 0, points = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] >= '0' && text[i] <= '9')
      ++digits;
    else if (text[i] == '.')
      ++points;
    else
      return false;
  }
  if (digits == 0 || points > 1 || length > 24) return false;
  // Digits and one point only: strtod reads it as plain decimal, whatever
  // the locale's point (the tool never sets one).
  value = std::strtod(text, nullptr);
  return value > 0 && value <= high;
}

bool StartsRIFFWAVE(const uint8_t* start, size_t size) {
  return size >= 12 && std::memcmp(start, "RIFF", 4) == 0 && std::memcmp(start + 8, "WAVE", 4) == 0;
}

}  // namespace adpcm68::tool
