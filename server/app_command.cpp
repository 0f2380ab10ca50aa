/*
 * Carries out the app subcommands by reading a data directory's application list and, except for
 * list, changing it in memory and writing it back whole. The constructor binds the options to
 * line_, which Run reads once parsing is done. Run checks the name and the options first, then
 * takes the directory lock, reads the list, hands it to Change and writes the result. A new token
 * goes to the output as text while the list gets only its digest, so it cannot be shown a second
 * time.
 */
#include "app_command.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "application_list.h"
#include "data_directory.h"
#include "exit_codes.h"

namespace tarsel::server {
namespace {

constexpr char kApplyHint[] = "the server takes it at its next SIGHUP (systemctl reload)";

// Returns the status it was given, so a caller can report and leave in one statement.
int Refuse(const std::string& text, int status = kExitFailure) {
  std::fprintf(stderr, "tarsel-server: %s\n", text.c_str());
  return status;
}

// The pointer goes into the list's own storage and is good only until the list grows or shrinks.
Application* Named(ApplicationList& list, const std::string& name) {
  for (Application& application : list) {
    if (application.name == name) return &application;
  }
  return nullptr;
}

// A new token for `application`, which the list then holds as its digest.
TextResult AddToken(Application* application) {
  TextResult token = NewToken();
  // Appended, so the tokens stay in order of age and the first is the older one.
  if (token.ok()) application->tokens.push_back({false, DigestOf(token.value)});
  return token;
}

// The application `add` makes, from its options; a failure says which is
// wrong.
CryptoResult<Application> NewApplication(const AppCommandLine& line) {
  Application application;
  application.name = line.name;
  CryptoResult<FamilySet> families = ParseFamilies(line.allow);
  if (!families.ok()) return Fail("--allow: " + families.reason);
  application.families = families.value;
  if (!line.rate.empty()) {
    CryptoResult<Rate> rate = ParseRate(line.rate);
    if (!rate.ok()) return Fail("--rate: " + rate.reason);
    application.rate = rate.value;
  }
  if (!line.expires.empty()) {
    CryptoResult<std::int64_t> expires = ParseUtcTime(line.expires);
    if (!expires.ok()) return Fail("--expires: " + expires.reason);
    // A bare date means midnight UTC at its start, so today's date is refused as well.
    if (expires.value <= std::time(nullptr))
      return Fail("--expires: " + line.expires + " has passed");
    application.expires = expires.value;
  }
  return Ok(std::move(application));
}

// The parsed subcommand's change to `list`, `added` the application of an
// `add`; what to print, a new token alone on the last line.
CryptoResult<std::string> Change(const AppCommandLine& line, Application added,
                                 ApplicationList& list) {
  Application* named = Named(list, line.name);
  // Only add wants the name to be absent, so it comes before the check that the others share.
  if (line.add->parsed()) {
    if (named != nullptr) return Fail("the application " + line.name + " is there already");
    TextResult token = AddToken(&added);
    if (!token.ok()) return PassOn(std::move(token));
    // Read before added is moved into the list.
    const std::string families = FamilyNames(added.families);
    list.push_back(std::move(added));
    return Ok("added the application " + line.name + " (" + families + "); " + kApplyHint +
              ". Its token, shown only this once:\n" + token.value);
  }
  if (named == nullptr) return Fail("no application " + line.name);
  if (line.rotate->parsed()) {
    if (named->tokens.size() >= kMostTokens) {
      return Fail(line.name + " has two tokens already: retire the older first (app retire-token " +
                  line.name + ")");
    }
    TextResult token = AddToken(named);
    if (!token.ok()) return PassOn(std::move(token));
    return Ok("added a second token to " + line.name + "; both open until the older is retired; " +
              kApplyHint + ". The new token, shown only this once:\n" + token.value);
  }
  if (line.retireToken->parsed()) {
    // ReadApplication refuses an application without tokens, so the last one has to stay.
    if (named->tokens.size() < 2) {
      return Fail(line.name + " has one token: rotate first, or remove the application");
    }
    named->tokens.erase(named->tokens.begin());
    return Ok("retired the older token of " + line.name + "; " + kApplyHint);
  }
  // What is left is remove, as Run deals with list itself. The pointer difference is the index: 2
  // for the third application.
  list.erase(list.begin() + (named - list.data()));
  return Ok("removed the application " + line.name + "; " + kApplyHint);
}

// Two commands at once would each write the list they read, and one change
// would be lost: each holds the directory's lock while it reads and writes.
struct FolderLock {
  // The lock sits on the directory and not on the list file, because each write replaces that file
  // by a rename. flock waits for as long as another command holds it.
  explicit FolderLock(const std::string& dir)
      : fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        held(fd >= 0 && ::flock(fd, LOCK_EX) == 0) {}
  ~FolderLock() {
    // Closing the descriptor also releases the lock.
    if (fd >= 0) ::close(fd);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // fd has to be declared before held: members are initialised in that order, and held's
  // initialiser uses fd.
  const int fd;
  const bool held;
};

void PrintList(const ApplicationList& list) {
  std::printf("%-24s %-40s %-14s %-21s %s\n", "name", "allow", "rate", "expires", "tokens");
  for (const Application& application : list) {
    // The temporary strings behind c_str() last until printf returns.
    std::printf("%-24s %-40s %-14s %-21s %zu\n", application.name.c_str(),
                FamilyNames(application.families).c_str(),
                application.rate ? RateText(*application.rate).c_str() : "-",
                application.expires ? UtcTimeText(*application.expires).c_str() : "-",
                application.tokens.size());
  }
}

}  // namespace

AppCommand::AppCommand(CLI::App& parent)
    : Subcommand(parent.add_subcommand(
          "app",
          "Manage the applications of a data directory: each a token, what it may do, a rate, "
          "an expiry")) {
  CLI::App* app = Command();
  // Exactly one, which lets Run and Change tell what was asked by testing parsed() alone.
  app->require_subcommand(1);
  line_.add = app->add_subcommand("add", "Add an application; prints its token once, last");
  line_.list = app->add_subcommand("list", "List the applications, never their tokens");
  line_.rotate = app->add_subcommand("rotate", "Give an application a second token; prints it");
  line_.retireToken =
      app->add_subcommand("retire-token", "Drop the older of an application's two tokens");
  line_.remove = app->add_subcommand("remove", "Remove an application");
  // These can share line_.name, as a command line holds only one of them.
  for (CLI::App* command : {line_.add, line_.rotate, line_.retireToken, line_.remove}) {
    command->add_option("NAME", line_.name, "1 to 64 letters, digits, '.', '_' or '-'")->required();
  }
  line_.add
      ->add_option(
          "--allow", line_.allow,
          "Families it may use, separated by commas: " + NameList(kFamilies, ", ") + ", or all")
      ->required();
  line_.add->add_option("--rate", line_.rate,
                        "N[/BURST]: N requests a second over all its connections, BURST at once "
                        "(by default N)");
  line_.add->add_option("--expires", line_.expires,
                        "YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ (UTC), after which its opens are "
                        "refused");
  // An empty filter gives every subcommand defined so far, parsed or not, so this loop has to
  // follow the add_subcommand calls.
  for (CLI::App* command : app->get_subcommands({})) {
    command->add_option("--data-dir", line_.dataDir,
                        "The data directory; by default the one serve uses");
  }
}

int AppCommand::Run() const {
  const std::string dir = line_.dataDir.empty() ? DefaultDataDirectory() : line_.dataDir;
  if (!line_.list->parsed() && !IsApplicationName(line_.name)) {
    return Refuse(
        "an application's name is 1 to 64 letters, digits, '.', '_' or '-', starting "
        "with a letter or digit: \"" +
            line_.name + "\"",
        kExitUsage);
  }
  Application added;
  // Wrong options end with the usage status before the directory is touched.
  if (line_.add->parsed()) {
    CryptoResult<Application> made = NewApplication(line_);
    if (!made.ok()) return Refuse(made.reason, kExitUsage);
    added = std::move(made.value);
  }
  // Either file says it is a data directory: without both, a list written
  // here would serve a token that is nowhere.
  const bool isDataDirectory = ::access((dir + "/" + kApplicationsFile).c_str(), F_OK) == 0 ||
                               ::access((dir + "/" + kTokenFile).c_str(), F_OK) == 0;
  const FolderLock lock(dir);
  if (!isDataDirectory || lock.fd < 0) {
    return Refuse("no data directory " + dir + " (tarsel-server init " + dir + " makes one)");
  }
  // errno is still flock's, since nothing in between makes a system call.
  if (!lock.held) return Refuse("cannot lock " + dir + ": " + std::strerror(errno));
  CryptoResult<ApplicationList> list = ReadApplicationList(dir);
  if (!list.ok()) return Refuse(list.reason);
  if (line_.list->parsed()) {
    PrintList(list.value);
    return 0;
  }
  // Works on the copy in memory, so a refusal leaves the file untouched.
  CryptoResult<std::string> changed = Change(line_, std::move(added), list.value);
  if (!changed.ok()) return Refuse(changed.reason);
  if (Status written = WriteApplicationList(dir, list.value); !written.ok()) {
    return Refuse(written.reason);
  }
  // Printed last, so a token appears only once its digest is in the file.
  std::printf("%s\n", changed.value.c_str());
  return 0;
}

}  // namespace tarsel::server
