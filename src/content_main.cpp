#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content/check.hpp"
#include "content/connect.hpp"
#include "content/export.hpp"
#include "content/jsonresume.hpp"
#include "content/jsonresume_out.hpp"
#include "content/publish.hpp"
#include "content/read.hpp"
#include "content/reconvert.hpp"
#include "content/write.hpp"
#include "page/output.hpp"
#include "page/render.hpp"
#include "preview/preview.hpp"
#include "sys/environment.hpp"
#include "sys/file.hpp"
#include "text/quoted.hpp"
#include "text/terminal.hpp"

namespace {

// The tool's help, which is also vitae-content(1): the manual page is made from `--help` at build time, by
// help2man. A command's own help is its synopsis and text; `--help` alone prints the general part, every
// command's and the settings. The layout is what help2man reads: a command as a heading ending in a colon,
// its text indented by two; an option or setting as a tag, two spaces and its text from column 24 (or on the
// next line, when the tag is longer); no other double space in an indented line, and no line that ends in a
// hyphen.
struct CommandHelp {
  std::string_view name;
  std::string_view synopsis;  // after "vitae-content NAME"
  std::string_view text;
};

constexpr CommandHelp k_commands[] = {
    {"check", "FILE",
     R"(  Read and check the site file FILE, without a database. Every problem is
  shown as FILE:LINE:COLUMN: path.to.field: message, and so is every warning
  (a spoken-only language, missing texts, a link the page would not show),
  which does not fail the check. Without problems it says what the site holds.
)"},
    {"publish", "[OPTION...] FILE",
     R"(  Check FILE, then make the database's whole content the file's, in one
  transaction, and show what was added, changed and removed, in the site's
  words (the first ten of each by id and name) and per table. An entry
  without an id keeps the published one it matches. A publish that would
  remove more than half of the site, or all of a section, is refused and
  changes nothing; so does one cancelled by Ctrl-C or SIGTERM.

  --dry-run             do it all, show the same, and roll back; exit 1 where
                        the publish would be refused
  --allow-removals      publish even what removes that much
  --render DIR          once the publish is committed, render the page into
                        DIR as render does, with its --base-url (required),
                        --files and --words
)"},
    {"export", "[FILE]",
     R"(  The database's content as a site file, every id written out, into FILE or
  on standard output (FILE -, or none). A failed export leaves FILE as it
  was.
)"},
    {"render", "--base-url URL [OPTION...] DIR",
     R"(  The visitor's page, from the database's content, as static files in DIR:
  index.html in the site's first language, URL_NAME/index.html in each
  language the site is written in, sitemap.xml, robots.txt, the stylesheet
  and its assets. DIR is replaced whole, in one rename.

  --base-url URL        where DIR will be served, an absolute http or https
                        address (canonical links, alternates and the sitemap
                        name it)
  --files URL           where the relative paths of pictures and documents
                        are served from; without it they are left out
  --words FILE          a PO file whose words replace the page's own in the
                        language its header names; may be given again
)"},
    {"preview", "[OPTION...] FILE",
     R"(  Serve FILE as visitors will see it, on this machine, and follow its edits:
  check it, publish it into a throwaway database of its own (PostgreSQL 15's
  server, in /tmp), run the service beside it on port 8000 as its read-only
  role, and serve the page rendered from it on http://localhost:8080/. At
  each save of FILE it is checked, published and rendered again, and open
  pages reload by themselves. A save with problems shows them; the page then
  stays the last good version, with a banner naming the first. Ctrl-C,
  SIGTERM or SIGHUP stops it all and removes the database. DATABASE_URL and
  the PG variables are never used: the database is the preview's own.

  --files URL           where pictures and documents are served from, as
                        render's
  --words FILE          as render's; may be given again
)"},
    {"from-jsonresume",
     "[--update SITE [--prune]] --lang URL_NAME FILE [--lang URL_NAME FILE...] [--left-out FILE]",
     R"(  A site file on standard output from JSON Resume files, one per language of
  the site, read side by side, every entry with its id. Each value is checked
  against the JSON Resume types: one that converts without doubt (a text
  where a list of texts belongs) is converted with a warning, any other is
  an error, shown as FILE:LINE:COLUMN: path: message, and then nothing is
  written. What has no place in a site file is listed entry by entry on
  standard error, and so are the values the site holds once (names, dates)
  where the files differ, and the values left to fill in. Files that
  to-jsonresume wrote give the published site back whole.

  --lang URL_NAME FILE  the résumé in FILE, in the language URL_NAME; the
                        first is the site's default language, unless the
                        files give the languages' ids, and its values are
                        kept where the site holds one for all
  --left-out FILE       write what has no place in a site file into FILE, as
                        JSON: under each URL_NAME, a JSON Resume fragment of
                        that file
  --update SITE         converted again over the site file SITE, which stays
                        as it is: each entry that matches one of SITE keeps
                        its id, its tags and every value the résumé does not
                        set; new entries get new ids; the values the résumé
                        replaced, and the entries of SITE it no longer has
                        (kept), are listed on standard error
  --prune               with --update, leave out the entries of SITE that
                        the résumé no longer has, but for those still used
)"},
    {"to-jsonresume", "URL_NAME",
     R"(  The database's content in the language URL_NAME as a JSON Resume document
  (schema 1.0.0) on standard output, for JSON Resume themes and tools. What
  JSON Resume has no place for goes in each entry's "vitae" member, which
  other tools pass by: from-jsonresume of every language's document gives
  the same site back.
)"},
};

constexpr std::string_view k_about = R"(Usage: vitae-content COMMAND [ARGUMENT...]
  or:  vitae-content COMMAND --help
  or:  vitae-content --help | --version
Check a résumé site's whole content, in all its languages, kept in one YAML
file (the site file), and publish it into the PostgreSQL database that the
vitae service reads; export it again, convert JSON Resume files into a site
file and what is published back into JSON Resume, and render the visitor's
page from what is published.

A FILE to read may be -, standard input (from-jsonresume reads it for one
language at most); export's FILE - is standard output.
)";

constexpr std::string_view k_settings = R"(Exit status:
  0                     done
  1                     a problem with the input or the database
  2                     a command line not understood

Options:
  -h, --help            show this help, or after a COMMAND that command's,
                        then exit
      --version         show the version of vitae this tool belongs to, then
                        exit

Environment:
  DATABASE_URL          the database that publish, export, render and
                        to-jsonresume connect to, in the grammar of vitae(1),
                        with the same PG variables and password file; as a
                        role that may write the content tables (their owner,
                        or one granted SELECT, INSERT and DELETE on them and
                        TEMPORARY on the database)
  VITAE_PUBLISH_LOCK_TIMEOUT
                        how long a publish waits for another one (default
                        60s), a PostgreSQL duration: 90s, 10min, 0 for no
                        limit
  VITAE_PUBLISH_TIMEOUT
                        the most each statement of a publish, or its
                        transaction idle between two, may take (default 5min)
  VITAE_CONTENT_MAX_MIB
                        the most an input file may hold, in MiB (default 64;
                        the whole file is held in memory, several times over
                        while it is read)

Files:
  .env                  DATABASE_URL and the publish's timeouts, where the
                        environment lacks them, from the nearest .env file as
                        vitae(1) reads it
)";

const CommandHelp* command_help(std::string_view name) {
  for (const CommandHelp& c : k_commands)
    if (c.name == name) return &c;
  return nullptr;
}

std::string usage() {
  std::string text(k_about);
  for (const CommandHelp& c : k_commands)
    text.append("\nvitae-content ")
        .append(c.name)
        .append(" ")
        .append(c.synopsis)
        .append(":\n")
        .append(c.text);
  return text.append("\n").append(k_settings);
}

std::string usage(const CommandHelp& c) {
  return std::string("Usage: vitae-content ")
      .append(c.name)
      .append(" ")
      .append(c.synopsis)
      .append("\n")
      .append(c.text);
}

// Every message, report and summary: what they quote of an input file (names, values, paths) reaches the
// owner's terminal with its control characters escaped.
void print(std::FILE* to, std::string_view text) {
  const std::string shown = text::for_terminal(text);
  std::fwrite(shown.data(), 1, shown.size(), to);
}

int usage_error(std::string_view message) {
  print(stderr, "vitae-content: " + std::string(message) + "\n(vitae-content --help shows how it is used)\n");
  return 2;
}

int failed(std::string_view message) {
  print(stderr, "vitae-content: " + std::string(message) + "\n");
  return 1;
}

// The most an input file may hold, in MiB: the whole file is held in memory, several times over while it
// is read, so a bound keeps a wrong file (a device, a disk image, an endless pipe) from taking the machine.
constexpr std::string_view k_max_mib_variable = "VITAE_CONTENT_MAX_MIB";
constexpr std::size_t k_default_max_mib = 64;

// "-" names standard input, as with most tools; messages call it by that name.
std::string shown(const std::string& file) {
  return file == "-" ? "standard input" : file;
}

// The most an input file may hold, in MiB; nullopt after saying why the setting is wrong.
std::optional<std::size_t> most_input_mib() {
  std::size_t max_mib = k_default_max_mib;
  if (const auto set = sys::environment_variable(k_max_mib_variable)) {
    const auto [end, ec] = std::from_chars(set->data(), set->data() + set->size(), max_mib);
    if (ec != std::errc() || end != set->data() + set->size() || max_mib == 0 || max_mib > (SIZE_MAX >> 20)) {
      failed(std::string(k_max_mib_variable) + " is a whole number of MiB, e.g. 128; not " + *set);
      return std::nullopt;
    }
  }
  return max_mib;
}

bool read_input(const std::string& file, std::string& text) {
  const auto most = most_input_mib();
  if (!most) return false;
  const std::size_t max_mib = *most;
  const int error = file == "-" ? sys::read_all(STDIN_FILENO, text, max_mib << 20)
                                : sys::read_file(file, text, max_mib << 20);
  if (error != 0) {
    if (error == EFBIG)
      failed(shown(file) + ": larger than " + std::to_string(max_mib) +
             " MiB, the most vitae-content reads (" + std::string(k_max_mib_variable) + "=" +
             std::to_string(max_mib * 2) + " raises it)");
    else
      failed(shown(file) + ": " + std::strerror(error));
    return false;
  }
  return true;
}

// The site in FILE, or nothing after its problems were shown.
std::optional<content::Site> checked_site(const std::string& file) {
  std::string text;
  if (!read_input(file, text)) return std::nullopt;
  content::ReadResult read = content::read_and_check(text);
  auto& problems = read.problems;
  const std::size_t count = problems.size();
  // Warnings among the problems, in the order of the file; alone, they stop nothing.
  problems.insert(problems.end(), read.warnings.begin(), read.warnings.end());
  print(stderr, content::format_problems(shown(file), problems));
  if (count == 0) return std::move(read.site);
  print(stderr, shown(file) + ": " + content::grouped(count) + (count == 1 ? " problem\n" : " problems\n"));
  return std::nullopt;
}

// The page's stylesheet, script, icon and words: installed beside the tool ($PREFIX/share/vitae/web), or
// in the source tree it was built from (VITAE_SOURCE_WEB is relative to the build directory).
std::optional<std::filesystem::path> web_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path places[] = {exe.parent_path().parent_path() / "share/vitae/web",
                                          exe.parent_path() / VITAE_SOURCE_WEB};
  for (const auto& p : places)
    if (std::filesystem::exists(p / "style.css", ec) && std::filesystem::is_directory(p / "words", ec))
      return p.lexically_normal();
  return std::nullopt;
}

// A file of the tool's own: where `make install` put it (`installed`, under the prefix), or in the source
// tree it was built from (`in_source`, from the top).
std::optional<std::filesystem::path> own_file(std::string_view installed, std::string_view in_source) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path places[] = {exe.parent_path().parent_path() / installed,
                                          exe.parent_path() / VITAE_SOURCE_WEB / ".." / in_source};
  for (const auto& p : places)
    if (std::filesystem::exists(p, ec)) return p.lexically_normal();
  return std::nullopt;
}

// What the renderer would warn of, for check: a language without a table of the page's words.
std::vector<std::string> page_warnings(const content::Site& site, const std::filesystem::path& web) {
  try {
    return page::word_warnings(site, page::Dictionary(web / "words", {}));
  } catch (const std::exception&) {
    // A broken installation is render's to report.
    return {};
  }
}

struct RenderRequest {
  std::string dir;
  std::string base_url;
  std::string files_url;
  std::vector<std::filesystem::path> words;
};

// Takes render's options out of `args` at `i`; an error message, or empty.
std::string take_render_option(const std::vector<std::string>& args, std::size_t& i, RenderRequest& r,
                               bool& taken) {
  taken = true;
  const std::string& a = args[i];
  const auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
  if (a == "--base-url" || a == "--files" || a == "--words" || a == "--render") {
    const std::string* v = value();
    if (!v) return a + " takes a value";
    if (a == "--base-url") {
      const auto url = page::directory_url(*v);
      if (!url) return "--base-url takes the absolute http or https address the site is served at, not " + *v;
      r.base_url = *url;
    } else if (a == "--files") {
      const auto url = page::directory_url(*v);
      if (!url) return "--files takes an absolute http or https address, not " + *v;
      r.files_url = *url;
    } else if (a == "--words") {
      r.words.emplace_back(*v);
    } else {
      r.dir = *v;
    }
    return {};
  }
  taken = false;
  return {};
}

// Renders what the database holds into the request's directory; 0, or 1 after saying why.
int render_from(PGconn* db, const RenderRequest& r) {
  const auto web = web_dir();
  if (!web)
    return failed("the page's stylesheet and words are not installed (share/vitae/web beside the tool)");
  try {
    const page::Rendered rendered =
        page::render_into(r.dir, content::export_site(db), *web, {r.base_url, r.files_url}, r.words);
    for (const std::string& w : rendered.warnings) print(stderr, "vitae-content: warning: " + w + "\n");
    print(stdout, "rendered " + std::to_string(rendered.files.size() - 3) + " pages into " + r.dir + " for " +
                      r.base_url + "\n");
    return 0;
  } catch (const content::Failure& e) {
    return failed("render failed, " + r.dir + " is as it was: " + std::string(e.what()));
  } catch (const std::runtime_error& e) {
    return failed("render failed, " + r.dir + " is as it was: " + std::string(e.what()));
  }
}

int render(const std::vector<std::string>& args) {
  RenderRequest r;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool taken = false;
    if (args[i] == "--render") return usage_error("render takes its directory without --render");
    if (const std::string error = take_render_option(args, i, r, taken); !error.empty())
      return usage_error(error);
    if (taken) continue;
    if (args[i].starts_with("--")) return usage_error("render does not know " + args[i]);
    rest.push_back(args[i]);
  }
  if (rest.size() != 1) return usage_error("render takes one directory");
  if (r.base_url.empty()) return usage_error("render needs --base-url, the address the site is served at");
  r.dir = rest[0];
  try {
    const auto db = content::connect_from_environment();
    return render_from(db.get(), r);
  } catch (const content::Failure& e) {
    return failed("render failed, " + r.dir + " is as it was: " + std::string(e.what()));
  }
}

int check(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("check takes one file");
  const auto site = checked_site(args[0]);
  if (!site) return 1;
  if (const auto web = web_dir())
    for (const std::string& w : page_warnings(*site, *web))
      print(stderr, shown(args[0]) + ": warning: " + w + "\n");
  print(stdout, shown(args[0]) + ": no problems; " + content::summary(*site) + "\n");
  return 0;
}

// The publish's connection, for a signal to cancel its statement with; null until connected.
std::atomic<PGcancel*> g_cancel{nullptr};
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int signal) {
  g_interrupted = signal;
  if (PGcancel* cancel = g_cancel.load()) {
    char error[256];
    PQcancel(cancel, error, sizeof error);  // safe in a signal handler
  } else {
    // Not connected yet: nothing began, so nothing is left to undo.
    constexpr std::string_view message = "vitae-content: interrupted; nothing published\n";
    [[maybe_unused]] const auto n = write(STDERR_FILENO, message.data(), message.size());
    _exit(1);
  }
  std::signal(signal, SIG_DFL);  // a second one ends the tool at once
}

// "  2 projects added, 1 changed, 3 removed" for each section that changes.
std::string section_lines(const std::vector<content::SectionChange>& sections) {
  std::string out;
  for (const auto& s : sections) {
    std::vector<std::string> parts;
    const auto part = [&](long n, const char* what) {
      if (n == 0) return;
      parts.push_back(parts.empty() ? content::count_of(n, s) + " " + what
                                    : (s.singular == s.plural ? "" : std::to_string(n) + " ") + what);
    };
    part(s.added, "added");
    part(s.changed, "changed");
    part(s.removed, "removed");
    if (parts.empty()) continue;
    out += "  ";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    out += "\n";
    // Which ones, so that the owner sees a change they did not mean before it is published.
    const auto names = [&](long n, const std::vector<std::string>& named, const char* what) {
      if (named.empty()) return;
      out += std::string("    ") + what + ": ";
      for (std::size_t i = 0; i < named.size(); ++i) out += (i ? ", " : "") + named[i];
      if (n > static_cast<long>(named.size())) out += " and " + content::grouped(n - named.size()) + " more";
      out += "\n";
    };
    names(s.added, s.added_names, "added");
    names(s.changed, s.changed_names, "changed");
    names(s.removed, s.removed_names, "removed");
  }
  return out;
}

std::string publish_report(const content::PublishReport& report, const std::string& file, bool dry_run) {
  const std::string sections = section_lines(report.sections);
  std::string out = !report.refused.empty() ? "publishing " + file + " would change:\n"
                    : dry_run
                        ? "dry run of " + file + ", rolled back; publishing it would change " +
                              (sections.empty() ? "nothing\n" : "these:\n")
                        : "published " + file + (sections.empty() ? "; nothing changed\n" : "; changed:\n");
  out += sections;
  if (!report.new_ids.empty()) {
    out += "new entries without an id got these (write them in the file, so that an edit keeps them):\n";
    for (const auto& n : report.new_ids)
      out += "  " + file + ":" + std::to_string(n.at.line) + ": " + n.path + ": id " + std::to_string(n.id) +
             "\n";
  }
  out += "per table (rows after, added, changed, removed):\n";
  for (const auto& t : report.tables) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-16s %7ld %7ld %7ld %7ld\n", t.table.c_str(), t.rows, t.added,
                  t.changed, t.removed);
    out += line;
  }
  return out;
}

int publish(const std::vector<std::string>& args) {
  content::PublishOptions options;
  std::vector<std::string> files;
  RenderRequest render_request;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool taken = false;
    if (const std::string error = take_render_option(args, i, render_request, taken); !error.empty())
      return usage_error(error);
    if (taken) continue;
    const std::string& a = args[i];
    if (a == "--dry-run")
      options.dry_run = true;
    else if (a == "--allow-removals")
      options.allow_removals = true;
    else if (a.starts_with("--"))
      return usage_error("publish does not know " + a);
    else
      files.push_back(a);
  }
  if (files.size() != 1) return usage_error("publish takes one file");
  if (render_request.dir.empty() && (!render_request.base_url.empty() || !render_request.files_url.empty() ||
                                     !render_request.words.empty()))
    return usage_error("--base-url, --files and --words go with --render DIR");
  if (!render_request.dir.empty() && render_request.base_url.empty())
    return usage_error("--render needs --base-url, the address the site is served at");
  struct sigaction interrupt = {};
  interrupt.sa_handler = on_interrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  // Connecting (a round trip or three, a password exchange) overlaps with reading the file. A thread of its
  // own, left behind when the file has problems: they are shown without waiting for a database far away.
  std::packaged_task<content::Connection()> connect(content::connect_from_environment);
  auto connection = connect.get_future();
  std::thread(std::move(connect)).detach();
  const auto site = checked_site(files[0]);
  if (!site) {
    // Not through exit(): its handlers (OpenSSL's among them) would run under a connection in progress.
    std::fflush(stdout);
    std::quick_exit(1);
  }
  const char* nothing = options.dry_run ? "dry run failed, nothing changed: " : "nothing published: ";
  try {
    const auto db = connection.get();
    // Read after connecting, which loads the .env file.
    if (const char* v = std::getenv("VITAE_PUBLISH_LOCK_TIMEOUT"); v && *v) options.lock_timeout = v;
    if (const char* v = std::getenv("VITAE_PUBLISH_TIMEOUT"); v && *v) options.timeout = v;
    options.stop = &g_interrupted;
    const std::unique_ptr<PGcancel, decltype(&PQfreeCancel)> cancel(PQgetCancel(db.get()), &PQfreeCancel);
    g_cancel = cancel.get();
    content::PublishReport report;
    try {
      report = content::publish(db.get(), *site, shown(files[0]), options);
    } catch (...) {
      g_cancel = nullptr;
      throw;
    }
    g_cancel = nullptr;
    print(stdout, publish_report(report, shown(files[0]), options.dry_run));
    std::fflush(stdout);  // what it would do, before why it did not
    if (!report.refused.empty()) return failed(nothing + report.refused);
    // Rendered from what is now published, as render would read it; a dry run changed nothing to show.
    if (!render_request.dir.empty() && !options.dry_run) return render_from(db.get(), render_request);
    return 0;
  } catch (const content::Failure& e) {
    if (g_interrupted)
      return failed(std::string("interrupted (") + strsignal(g_interrupted) +
                    "); the publish was cancelled, " +
                    (options.dry_run ? "nothing changed" : "nothing published"));
    std::string message = nothing + std::string(e.what());
    if (message.find("statement timeout") != std::string::npos ||
        message.find("idle-in-transaction timeout") != std::string::npos)
      message += "; VITAE_PUBLISH_TIMEOUT (" + options.timeout + ") bounds each statement: raise it to go on";
    return failed(message);
  }
}

int preview(const std::vector<std::string>& args) {
  RenderRequest r;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool taken = false;
    if (args[i] == "--render" || args[i] == "--base-url")
      return usage_error("preview renders the page itself, for http://localhost:8080/; it takes no " +
                         args[i]);
    if (const std::string error = take_render_option(args, i, r, taken); !error.empty())
      return usage_error(error);
    if (taken) continue;
    if (args[i].starts_with("--")) return usage_error("preview does not know " + args[i]);
    files.push_back(args[i]);
  }
  if (files.size() != 1) return usage_error("preview takes one file");
  if (files[0] == "-")
    return usage_error("preview follows a file's saves, so it reads a file, not standard input");
  const auto most = most_input_mib();
  if (!most) return 1;
  preview::Options options;
  options.site = files[0];
  options.shown = files[0];
  options.files_url = r.files_url;
  options.words = r.words;
  options.most_bytes = *most << 20;
  const auto web = web_dir();
  const auto schema = own_file("share/vitae/schema.sql", "db/schema.sql");
  const auto roles = own_file("share/vitae/roles.sql", "db/roles.sql");
  const auto sandbox = own_file("libexec/vitae/pg-sandbox", "scripts/pg-sandbox");
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!web || !schema || !roles || !sandbox || ec)
    return failed("the preview's files are not installed (share/vitae and libexec/vitae beside the tool)");
  options.web = *web;
  options.schema = *schema;
  options.roles = *roles;
  options.sandbox = *sandbox;
  // The service this tool was built or installed with.
  options.service = exe.parent_path() / "vitae";
  return preview::run(options);
}

int save(const std::string& target, const std::string& text, std::string_view command);

int export_site(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage_error("export takes at most one file");
  std::string text;
  try {
    const auto db = content::connect_from_environment();
    text = content::write_site(content::export_site(db.get()));
  } catch (const content::Failure& e) {
    return failed("export failed: " + std::string(e.what()));
  }
  if (args.empty() || args[0] == "-") {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      return failed(std::string("standard output: ") + std::strerror(errno));
    return 0;
  }
  return save(args[0], text, "export");
}

// Writes `text` beside `target` and renames it over, so that a failed export leaves the old file whole and
// nothing beside it. Each message carries the errno of the call that failed, and names the `command`.
int save(const std::string& target, const std::string& text, std::string_view command) {
  const std::string temporary = target + ".partial";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // The owner named a file, not the one made first: what failed is the directory they both go in.
    const int error = errno;
    const std::filesystem::path file(target);
    std::error_code ec;
    std::string dir = file.parent_path().string();
    if (dir.empty()) dir = std::filesystem::current_path(ec).string();
    return failed("cannot write into the directory " + dir + ": " + std::strerror(error) + " (" +
                  std::string(command) + " writes " + file.filename().string() +
                  ".partial there, then renames it " + file.filename().string() + ")");
  }
  const auto give_up = [&](const std::string& what, int error) {
    close(fd);
    unlink(temporary.c_str());
    return failed(what + ": " + std::strerror(error));
  };
  if (const int error = sys::write_all(fd, text); error != 0) return give_up(temporary, error);
  if (fsync(fd) != 0) return give_up(temporary, errno);
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return failed(temporary + ": " + std::strerror(error));
  }
  if (rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return failed(target + ": " + std::strerror(error));
  }
  return 0;
}

// The schema of the site file, of the tool that runs: installed beside it ($PREFIX/share/vitae), or in the
// source tree it was built from; nothing for a tool found in neither place.
std::optional<std::filesystem::path> site_schema() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path places[] = {exe.parent_path().parent_path() / "share/vitae/site.schema.json",
                                          exe.parent_path() / VITAE_SOURCE_SCHEMA};
  for (const auto& p : places)
    if (std::filesystem::is_regular_file(p, ec)) return p.lexically_normal();
  return std::nullopt;
}

// The first line lets an editor check the file against the schema. An absolute path: the file goes to
// standard output, wherever the owner puts it and later moves it, and the schema stays where it is.
std::string jsonresume_header() {
  std::string header;
  if (const auto schema = site_schema())
    header = "# yaml-language-server: $schema=" + schema->string() + "\n";
  return header +
         "# A site file for vitae-content, converted from JSON Resume. Fill in every value that begins "
         "with\n"
         "# \"TODO: \", review the rest, then: vitae-content check FILE && vitae-content publish FILE\n";
}

// The site file that --update converts over, or nothing after its problems were shown. Its values still
// to fill in are none: the conversion may fill them.
std::optional<content::Site> site_to_update(const std::string& file) {
  std::string text;
  if (!read_input(file, text)) return std::nullopt;
  content::ReadResult read = content::read_and_check(text);
  std::erase_if(read.problems,
                [](const content::Problem& p) { return p.message.starts_with("to fill in: "); });
  // Missing ids are worth asking for once the file reads.
  auto problems = read.problems.empty() ? content::without_ids(read.site) : std::move(read.problems);
  if (problems.empty()) return std::move(read.site);
  const std::size_t count = problems.size();
  print(stderr, content::format_problems(shown(file), std::move(problems)));
  print(stderr, shown(file) + ": " + content::grouped(count) + (count == 1 ? " problem" : " problems") +
                    "; --update converts over a site file that check passes, every entry with its id\n");
  return std::nullopt;
}

// What --update did, for standard error: the new entries, the values the résumé replaced, and the entries
// of SITE it no longer has.
std::string update_notes(const content::Reconversion& r, const std::string& site) {
  std::string notes;
  if (!r.added.empty()) {
    notes += "from-jsonresume: new, not in " + site + ", with new ids:\n";
    for (const auto& a : r.added)
      notes += "  " + a.path + ": id " + std::to_string(a.id) + " " + text::quoted(a.name) + "\n";
  }
  if (!r.replaced.empty()) {
    notes += "from-jsonresume: values of " + site + " that the JSON Resume files replaced:\n";
    for (const auto& c : r.replaced)
      notes += "  " + c.path + ": was " +
               (c.was.empty()     ? "another value"
                : c.was == "null" ? "not set"
                                  : c.was) +
               " (" + content::format_place(site, c.at, "") + ")\n";
  }
  const auto gone = [&](bool kept, bool used, const std::string& heading) {
    std::string list;
    for (const auto& g : r.gone)
      if (g.kept == kept && g.still_used.empty() != used)
        list += "  " + content::format_place(site, g.at, g.path) + ": id " + std::to_string(g.id) + " " +
                text::quoted(g.name) + (used ? ", as " + g.still_used : "") + "\n";
    if (!list.empty())
      notes += "from-jsonresume: in " + site + ", not in the JSON Resume files; " + heading + ":\n" + list;
  };
  gone(true, false, "kept (--prune leaves them out)");
  gone(false, false, "left out (--prune)");
  gone(true, true, "kept all the same");
  return notes;
}

// What from-jsonresume left out, one line per entry, each where it stands; past a few hundred in a file, a
// count (the --left-out file holds them all).
std::string left_out_lines(const content::Conversion& conversion,
                           const std::vector<content::ResumeFile>& files) {
  std::string out;
  for (std::size_t f = 0; f < files.size(); ++f) {
    const auto& unplaced = conversion.unplaced[f];
    for (std::size_t i = 0; i < unplaced.size() && i < content::k_problems_shown; ++i)
      out += content::format_place(files[f].name, unplaced[i].at, unplaced[i].path + " " + unplaced[i].what) +
             ": " + unplaced[i].why + "\n";
    if (unplaced.size() > content::k_problems_shown)
      out += files[f].name + ": … and " + content::grouped(unplaced.size() - content::k_problems_shown) +
             " more\n";
  }
  return out;
}

int from_jsonresume(const std::vector<std::string>& args) {
  constexpr std::string_view usage = "from-jsonresume takes --lang URL_NAME FILE, once per language";
  std::vector<content::ResumeFile> files;
  std::vector<std::string> inputs;
  std::optional<std::string> left_out;
  std::string update;
  bool prune = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--lang" && i + 2 < args.size()) {
      files.push_back({args[i + 1], shown(args[i + 2]), {}});
      inputs.push_back(args[i + 2]);
      i += 2;
    } else if (args[i] == "--left-out" && i + 1 < args.size() && !left_out) {
      left_out = args[++i];
    } else if (args[i] == "--left-out") {
      return usage_error(left_out ? "--left-out is given once" : "--left-out takes a file");
    } else if (args[i] == "--update") {
      if (i + 1 == args.size()) return usage_error("--update takes the site file to convert over");
      if (!update.empty()) return usage_error("from-jsonresume takes --update once");
      update = args[++i];
    } else if (args[i] == "--prune") {
      prune = true;
    } else {
      return usage_error(usage);
    }
  }
  if (prune && update.empty()) return usage_error("--prune goes with --update SITE");
  // Standard input holds one file: a second - would read nothing. Refused before anything is read.
  if (std::count(inputs.begin(), inputs.end(), "-") + (update == "-") > 1)
    return usage_error(update == "-" ? "from-jsonresume reads standard input (-) for one file at most"
                                     : "from-jsonresume reads standard input (-) for one language at most");
  if (files.empty()) return usage_error(usage);
  if (left_out) {
    if (*left_out == "-") return usage_error("--left-out takes a file: standard output holds the site file");
    // Written once the conversion succeeds: over one of the résumés, or over SITE, it would destroy the
    // owner's source.
    std::error_code ec;
    for (const std::string& input : inputs)
      if (input != "-" && std::filesystem::equivalent(input, *left_out, ec))
        return usage_error("--left-out " + *left_out + " is one of the JSON Resume files read");
    if (!update.empty() && update != "-" && std::filesystem::equivalent(update, *left_out, ec))
      return usage_error("--left-out " + *left_out + " is the site file of --update");
  }
  // `> site.yaml` has emptied SITE before the tool could read it: said as such, not as an empty site file.
  struct stat out = {}, in = {};
  if (!update.empty() && update != "-" && fstat(STDOUT_FILENO, &out) == 0 && stat(update.c_str(), &in) == 0 &&
      out.st_dev == in.st_dev && out.st_ino == in.st_ino)
    return failed(
        "standard output is " + update +
        " itself, which the shell emptied before it could be read: restore it, and write to another "
        "file (> new.yaml)");
  std::optional<content::Site> current;
  if (!update.empty() && !(current = site_to_update(update))) return 1;
  for (std::size_t f = 0; f < files.size(); ++f)
    if (!read_input(inputs[f], files[f].text)) return 1;
  content::Conversion conversion;
  try {
    conversion = content::from_jsonresume(files);
  } catch (const content::NotJsonResume& e) {
    print(stderr, e.what());
    return failed(content::grouped(e.errors()) + (e.errors() == 1 ? " error" : " errors") +
                  " in the JSON Resume files; nothing written");
  } catch (const content::Failure& e) {
    return failed(e.what());
  }
  std::string updated;
  if (current) {
    content::Reconversion r = content::reconvert(*current, conversion.site, {.prune = prune});
    conversion.site = std::move(r.site);
    updated = update_notes(r, shown(update));
  }
  // Before the site file: a left-out file that cannot be written stops the command with nothing written.
  if (left_out && save(*left_out, conversion.left_out, "from-jsonresume") != 0) return 1;
  // Explicit ids, so that an entry inserted later moves no published id to another entry.
  const std::string text = content::write_site(conversion.site, {.ids = true, .header = jsonresume_header()});
  // The site file itself: its bytes as written (the writer escapes what YAML needs).
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::string notes;
  for (std::size_t f = 0; f < files.size(); ++f)
    notes += content::format_problems(files[f].name, conversion.warnings[f]);
  if (const std::string lines = left_out_lines(conversion, files); !lines.empty())
    notes += "from-jsonresume: left out, having no place in a site file" +
             (left_out ? " (written to " + *left_out + " as JSON Resume)"
                       : std::string(" (--left-out FILE keeps them as JSON Resume)")) +
             ":\n" + lines;
  notes += updated;
  // The values to fill in before publishing, where they stand in the file written.
  std::string todo;
  std::size_t todos = 0;
  for (const auto& p : content::read_site(text).problems)
    if (p.message.starts_with("to fill in: ")) {
      ++todos;
      todo += "  line " + std::to_string(p.at.line) + ": " + p.path + ": " + p.message.substr(12) + "\n";
    }
  if (todos > 0)
    notes += "from-jsonresume: " + std::to_string(todos) + (todos == 1 ? " value" : " values") +
             " to fill in (each begins with \"TODO: \"):\n" + todo;
  print(stderr, notes);
  return 0;
}

int to_jsonresume(const std::vector<std::string>& args) {
  if (args.size() != 1 || args[0].starts_with("--"))
    return usage_error("to-jsonresume takes one language, by its url_name");
  content::ResumeOut out;
  try {
    const auto db = content::connect_from_environment();
    out = content::to_jsonresume(content::export_site(db.get()), args[0]);
  } catch (const content::Failure& e) {
    return failed("to-jsonresume failed: " + std::string(e.what()));
  }
  // The document's bytes as written: JSON escapes what it must.
  if (std::fwrite(out.text.data(), 1, out.text.size(), stdout) != out.text.size() || std::fflush(stdout) != 0)
    return failed(std::string("standard output: ") + std::strerror(errno));
  for (const std::string& note : out.notes) print(stderr, "to-jsonresume: " + note + "\n");
  return 0;
}

int run(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty())
    return usage_error(
        "which command? check, publish, export, render, preview, from-jsonresume or to-jsonresume");
  const std::string& command = all.front();
  const std::vector<std::string> args(all.begin() + 1, all.end());
  const auto is_help = [](const std::string& a) { return a == "--help" || a == "-h"; };
  if (is_help(command) || command == "help") {
    if (args.size() > 1) return usage_error("help takes one command");
    const CommandHelp* help = args.empty() ? nullptr : command_help(args[0]);
    if (!args.empty() && !help) return usage_error("unknown command " + args[0]);
    print(stdout, help ? usage(*help) : usage());
    return 0;
  }
  // A command's --help, wherever it stands among its arguments, is its help, never a file or a value.
  if (const CommandHelp* help = command_help(command); help && std::ranges::any_of(args, is_help)) {
    print(stdout, usage(*help));
    return 0;
  }
  if (command == "--version") {
    print(stdout, "vitae-content " VITAE_VERSION "\n");
    return 0;
  }
  if (command == "check") return check(args);
  if (command == "publish") return publish(args);
  if (command == "export") return export_site(args);
  if (command == "render") return render(args);
  if (command == "from-jsonresume") return from_jsonresume(args);
  if (command == "to-jsonresume") return to_jsonresume(args);
  if (command == "preview") return preview(args);
  return usage_error("unknown command " + command);
}

}  // namespace

// Whatever fails below is a message and exit 1, never an abort: a file too big for the memory left, a
// library's exception that no command expected. Not through exit(), as publish's early end is not: a
// connection may still be in progress on its thread.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    failed("out of memory");
  } catch (const std::exception& e) {
    failed(e.what());
  }
  std::fflush(stdout);
  std::quick_exit(1);
}
