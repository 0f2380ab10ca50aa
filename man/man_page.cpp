// Writes a program's man page from its own --help and that of each of its
// subcommands, so that the page and the help cannot drift apart.
//
//   man_page PROGRAM "WHAT IT IS" OUTPUT
//
// The help is CLI11's: a description, "Usage: ...", blocks of a heading and
// indented entries ("  TERM   TEXT", longer text on lines indented further),
// and a footer of paragraphs. A footer's Files, Signals, Exit status and
// Examples become sections of their own; each example is a paragraph.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string term;
  std::string text;
};

// A heading with entries, a heading with a preformatted table, or a
// paragraph (whose heading is the words before its first colon, if any).
struct Block {
  std::string heading;
  std::vector<Entry> entries;
  std::vector<std::string> preformatted;
  std::string paragraph;
};

struct Help {
  std::string description;
  std::string usage;
  std::vector<Block> blocks;
};

// What `command` printed; empty when it could not run.
std::string Output(const std::string& command) {
  std::string text;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    text.append(buffer, got);
  }
  ::pclose(pipe);
  return text;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t Indent(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? line.size() : first;
}

std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsHeading(const std::string& line) {
  return !line.empty() && line[0] != ' ' && line.back() == ':';
}

// "  TERM   TEXT": the term ends at the first run of two spaces.
Entry SplitEntry(const std::string& line) {
  const std::string body = Trim(line);
  const std::size_t gap = body.find("  ");
  if (gap == std::string::npos) return {body, {}};
  return {body.substr(0, gap), Trim(body.substr(gap))};
}

Help Parse(const std::string& text, const std::string& programPath, const std::string& program) {
  Help help;
  const std::vector<std::string> lines = Lines(text);
  std::size_t i = 0;
  for (; i < lines.size() && lines[i].rfind("Usage: ", 0) != 0; ++i) {
    if (!Trim(lines[i]).empty())
      help.description += (help.description.empty() ? "" : " ") + lines[i];
  }
  if (i < lines.size()) {
    help.usage = lines[i++].substr(7);
    // CLI11 names the program as it was called.
    if (help.usage.rfind(programPath, 0) == 0) {
      help.usage = program + help.usage.substr(programPath.size());
    }
  }
  while (i < lines.size()) {
    if (Trim(lines[i]).empty()) {
      ++i;
      continue;
    }
    Block block;
    if (IsHeading(lines[i])) {
      block.heading = lines[i].substr(0, lines[i].size() - 1);
      ++i;
      const bool table = i < lines.size() && Indent(lines[i]) > 2;
      for (; i < lines.size() && !Trim(lines[i]).empty() && lines[i][0] == ' '; ++i) {
        if (table) {
          block.preformatted.push_back(lines[i]);
        } else if (Indent(lines[i]) > 2 && !block.entries.empty()) {
          Entry& last = block.entries.back();
          last.text += (last.text.empty() ? "" : " ") + Trim(lines[i]);
        } else {
          block.entries.push_back(SplitEntry(lines[i]));
        }
      }
    } else {
      for (; i < lines.size() && !Trim(lines[i]).empty(); ++i) {
        block.paragraph += (block.paragraph.empty() ? "" : " ") + Trim(lines[i]);
      }
      const std::size_t colon = block.paragraph.find(": ");
      if (colon != std::string::npos && colon < 24 &&
          block.paragraph.substr(0, colon).find_first_of(".,;") == std::string::npos) {
        block.heading = block.paragraph.substr(0, colon);
        block.paragraph = block.paragraph.substr(colon + 2);
      }
    }
    help.blocks.push_back(std::move(block));
  }
  return help;
}

// Roff's own characters escaped, and a line that would start a request
// guarded.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The term's first word (the flags or the positional's name) in bold.
void WriteEntries(std::ostream& out, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const std::size_t space = entry.term.find(' ');
    out << ".TP\n\\fB" << Roff(entry.term.substr(0, space)) << "\\fR";
    if (space != std::string::npos) out << Roff(entry.term.substr(space));
    out << "\n" << (entry.text.empty() ? "\\&" : Roff(entry.text)) << "\n";
  }
}

void WriteBlockBody(std::ostream& out, const Block& block, bool examples) {
  if (examples) {
    for (const Entry& entry : block.entries) {
      out << ".PP\n.EX\n"
          << Roff(entry.term + (entry.text.empty() ? "" : "  " + entry.text)) << "\n.EE\n";
    }
    return;
  }
  if (!block.paragraph.empty()) out << ".PP\n" << Roff(block.paragraph) << "\n";
  WriteEntries(out, block.entries);
  if (!block.preformatted.empty()) {
    out << ".PP\n.EX\n";
    for (const std::string& line : block.preformatted) out << Roff(line) << "\n";
    out << ".EE\n";
  }
}

bool IsOptionsBlock(const Block& block) {
  return block.heading == "Options" || block.heading == "Positionals";
}

// A footer block that is a section of its own in a man page.
bool IsOwnSection(const Block& block) {
  const std::string name = Upper(block.heading);
  return name == "FILES" || name == "SIGNALS" || name == "EXIT STATUS" || name == "EXAMPLES" ||
         name == "ENVIRONMENT";
}

// A block of subcommands: entries whose terms are single lower-case words.
bool IsCommandsBlock(const Block& block) {
  if (block.entries.empty() || IsOptionsBlock(block) || IsOwnSection(block)) return false;
  for (const Entry& entry : block.entries) {
    if (entry.term.empty() || !std::islower(static_cast<unsigned char>(entry.term[0])) ||
        entry.term.find(' ') != std::string::npos) {
      return false;
    }
  }
  return true;
}

void WriteSubcommand(std::ostream& out, const Help& sub) {
  out << ".SS \"" << Roff(sub.usage) << "\"\n" << Roff(sub.description) << "\n";
  for (const Block& block : sub.blocks) {
    if (!block.heading.empty() && !IsOptionsBlock(block)) {
      out << ".PP\n\\fB" << Roff(block.heading) << ":\\fR\n";
    }
    WriteBlockBody(out, block, false);
  }
}

// A subsection for each command `help` lists, `words` the commands before
// them ("app " for "app add"), each followed by the commands it has in turn.
bool WriteCommands(std::ostream& out, const std::string& path, const std::string& program,
                   const std::string& words, const Help& help) {
  for (const Block& block : help.blocks) {
    if (!IsCommandsBlock(block)) continue;
    for (const Entry& entry : block.entries) {
      const std::string called = words + entry.term + " ";
      const Help sub = Parse(Output(Quoted(path) + " " + called + "--help"), path, program);
      if (sub.usage.empty()) {
        std::fprintf(stderr, "man_page: %s %sprinted no help\n", path.c_str(), called.c_str());
        return false;
      }
      WriteSubcommand(out, sub);
      if (!WriteCommands(out, path, program, called, sub)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: man_page PROGRAM \"WHAT IT IS\" OUTPUT\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::string program = path.substr(path.rfind('/') + 1);
  const Help help = Parse(Output(Quoted(path) + " --help"), path, program);
  const std::vector<std::string> versionLines = Lines(Output(Quoted(path) + " --version"));
  const std::string version = versionLines.empty() ? std::string() : Trim(versionLines.front());
  if (help.usage.empty() || version.empty()) {
    std::fprintf(stderr, "man_page: %s printed no help or no version\n", path.c_str());
    return 1;
  }

  std::ostringstream out;
  out << ".TH " << Upper(Roff(program)) << " 1 \"\" \"" << Roff(version)
      << "\" \"User Commands\"\n.SH NAME\n"
      << Roff(program) << " \\- " << Roff(argv[2]) << "\n.SH SYNOPSIS\n.B " << Roff(help.usage)
      << "\n.SH DESCRIPTION\n"
      << Roff(help.description) << "\n";
  for (const Block& block : help.blocks) {
    if (block.heading.empty() ||
        (!IsOptionsBlock(block) && !IsOwnSection(block) && !IsCommandsBlock(block))) {
      if (!block.heading.empty()) out << ".PP\n\\fB" << Roff(block.heading) << ":\\fR";
      if (!block.heading.empty() && block.paragraph.empty()) out << "\n";
      if (!block.paragraph.empty()) {
        out << (block.heading.empty() ? ".PP\n" : " ") << Roff(block.paragraph) << "\n";
      }
      WriteEntries(out, block.entries);
    }
  }
  out << ".SH OPTIONS\n";
  for (const Block& block : help.blocks) {
    if (IsOptionsBlock(block)) WriteEntries(out, block.entries);
  }
  for (const Block& block : help.blocks) {
    if (!IsCommandsBlock(block)) continue;
    out << ".SH "
        << (block.heading == "Subcommands" ? "COMMANDS" : "\"" + Upper(Roff(block.heading)) + "\"")
        << "\n";
    Help listed;
    listed.blocks.push_back(block);
    if (!WriteCommands(out, path, program, "", listed)) return 1;
  }
  for (const char* name : {"EXIT STATUS", "ENVIRONMENT", "FILES", "SIGNALS", "EXAMPLES"}) {
    for (const Block& block : help.blocks) {
      if (Upper(block.heading) != name) continue;
      out << ".SH \"" << name << "\"\n";
      WriteBlockBody(out, block, std::string(name) == "EXAMPLES");
    }
  }
  std::ofstream file(argv[3], std::ios::binary);
  file << out.str();
  file.close();
  if (!file) {
    std::fprintf(stderr, "man_page: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
