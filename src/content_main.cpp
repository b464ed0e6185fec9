#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "content/check.hpp"
#include "content/database.hpp"
#include "content/jsonresume.hpp"
#include "content/read.hpp"
#include "content/write.hpp"
#include "sys/environment.hpp"
#include "sys/file.hpp"

namespace {

constexpr std::string_view k_usage = R"(vitae-content: the site's whole content in one file, checked, published and exported.

  vitae-content check FILE
      Read and check the site file FILE, without a database: every problem is shown as
      FILE:LINE:COLUMN: path.to.field: message, and so is every warning (a spoken-only language, missing
      texts, a link the page would not show), which does not fail the check.
  vitae-content publish [--dry-run] FILE
      Check FILE, then replace the database's whole content with it in one transaction, and show what
      changed per table. --dry-run does it all, shows the same, and rolls back.
  vitae-content export [FILE]
      The database's content as a site file, into FILE or on standard output.
  vitae-content from-jsonresume --lang URL_NAME FILE [--lang URL_NAME FILE ...]
      A site file on standard output from JSON Resume files, one per language of the site, read side by
      side, every entry with its id; what has no place in a site file, and the values left to fill in,
      are listed on standard error.

publish and export connect to DATABASE_URL (from the environment, or else the nearest .env file), with the
service's grammar and password file, as a role that may write the content tables.
Exit status: 0 done, 1 a problem with the input or the database, 2 a command line not understood.
)";

void print(std::FILE* to, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), to);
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

bool read_input(const std::string& file, std::string& text) {
  std::size_t max_mib = k_default_max_mib;
  if (const auto set = sys::environment_variable(k_max_mib_variable)) {
    const auto [end, ec] = std::from_chars(set->data(), set->data() + set->size(), max_mib);
    if (ec != std::errc() || end != set->data() + set->size() || max_mib == 0 || max_mib > (SIZE_MAX >> 20)) {
      failed(std::string(k_max_mib_variable) + " is a whole number of MiB, e.g. 128; not " + *set);
      return false;
    }
  }
  if (const int error = sys::read_file(file, text, max_mib << 20); error != 0) {
    if (error == EFBIG)
      failed(file + ": larger than " + std::to_string(max_mib) + " MiB, the most vitae-content reads (" +
             std::string(k_max_mib_variable) + "=" + std::to_string(max_mib * 2) + " raises it)");
    else
      failed(file + ": " + std::strerror(error));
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
  print(stderr, content::format_problems(file, problems));
  if (count == 0) return std::move(read.site);
  print(stderr, file + ": " + content::grouped(count) + (count == 1 ? " problem\n" : " problems\n"));
  return std::nullopt;
}

int check(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("check takes one file");
  const auto site = checked_site(args[0]);
  if (!site) return 1;
  print(stdout, args[0] + ": no problems; " + content::summary(*site) + "\n");
  return 0;
}

int publish(const std::vector<std::string>& args) {
  bool dry_run = false;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--dry-run")
      dry_run = true;
    else if (a.starts_with("--"))
      return usage_error("publish does not know " + a);
    else
      files.push_back(a);
  }
  if (files.size() != 1) return usage_error("publish takes one file");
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
  try {
    const auto db = connection.get();
    const auto changes = content::publish(db.get(), *site, files[0], dry_run);
    std::string out = dry_run ? "dry run of " + files[0] + ", rolled back; publishing it would leave:\n"
                              : "published " + files[0] + ":\n";
    for (const auto& c : changes) {
      char line[160];
      std::snprintf(line, sizeof line, "  %-16s %7ld rows  %7ld added  %7ld removed\n", c.table.c_str(), c.rows,
                    c.added, c.removed);
      out += line;
    }
    print(stdout, out);
    return 0;
  } catch (const content::Failure& e) {
    return failed(std::string(dry_run ? "dry run failed, nothing changed: " : "nothing published: ") + e.what());
  }
}

int export_site(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage_error("export takes at most one file");
  std::string text;
  try {
    const auto db = content::connect_from_environment();
    text = content::write_site(content::export_site(db.get()));
  } catch (const content::Failure& e) {
    return failed("export failed: " + std::string(e.what()));
  }
  if (args.empty()) {
    print(stdout, text);
    return std::fflush(stdout) == 0 ? 0 : failed("writing standard output failed");
  }
  // Written beside the file and renamed over it, so that a failed export leaves the old file whole.
  const std::filesystem::path target = args[0];
  std::filesystem::path temporary = target;
  temporary += ".partial";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) return failed(temporary.string() + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const int error = errno;
  if (std::fclose(out) != 0 || !written) {
    std::filesystem::remove(temporary);
    return failed(temporary.string() + ": " + std::strerror(error));
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) return failed(target.string() + ": " + ec.message());
  return 0;
}

// The first line lets an editor check the file against the schema installed beside the tool
// ($PREFIX/share/vitae), or where `make install` puts it by default.
std::string jsonresume_header() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path schema = "/usr/local/share/vitae/site.schema.json";
  if (!ec) {
    const auto installed = exe.parent_path().parent_path() / "share/vitae/site.schema.json";
    if (std::filesystem::exists(installed, ec)) schema = installed.lexically_normal();
  }
  return "# yaml-language-server: $schema=" + schema.string() +
         "\n# A site file for vitae-content, converted from JSON Resume. Fill in every value that begins "
         "with\n"
         "# \"TODO: \", review the rest, then: vitae-content check FILE && vitae-content publish FILE\n";
}

int from_jsonresume(const std::vector<std::string>& args) {
  std::vector<content::ResumeFile> files;
  for (std::size_t i = 0; i < args.size(); i += 3) {
    if (args[i] != "--lang" || i + 2 >= args.size())
      return usage_error("from-jsonresume takes --lang URL_NAME FILE, once per language");
    content::ResumeFile& f = files.emplace_back();
    f.url_name = args[i + 1];
    f.name = args[i + 2];
    if (!read_input(f.name, f.text)) return 1;
  }
  if (files.empty()) return usage_error("from-jsonresume takes --lang URL_NAME FILE, once per language");
  content::Conversion conversion;
  try {
    conversion = content::from_jsonresume(files);
  } catch (const content::Failure& e) {
    return failed(e.what());
  }
  // Explicit ids, so that an entry inserted later moves no published id to another entry.
  const std::string text = content::write_site(conversion.site, {.ids = true, .header = jsonresume_header()});
  print(stdout, text);
  std::string notes;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (conversion.unplaced[f].empty()) continue;
    notes += "from-jsonresume: " + files[f].name + ": left out, having no place in a site file:\n";
    for (const auto& u : conversion.unplaced[f])
      notes += "  " + u.path + (u.what.empty() ? "" : ": " + u.what) + "\n";
  }
  if (!conversion.kept_first.empty()) {
    notes += "from-jsonresume: the site holds these once; where the files differ, the first file's were kept:\n";
    for (const auto& [path, n] : conversion.kept_first) notes += "  " + path + ": " + std::to_string(n) + "\n";
  }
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

int run(int argc, char** argv) {
  const std::vector<std::string> all(argv + 1, argv + argc);
  if (all.empty()) return usage_error("which command? check, publish, export or from-jsonresume");
  const std::string& command = all.front();
  const std::vector<std::string> args(all.begin() + 1, all.end());
  if (command == "--help" || command == "-h" || command == "help") {
    print(stdout, k_usage);
    return 0;
  }
  if (command == "check") return check(args);
  if (command == "publish") return publish(args);
  if (command == "export") return export_site(args);
  if (command == "from-jsonresume") return from_jsonresume(args);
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
