#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "content/failure.hpp"
#include "content/problem.hpp"
#include "content/site.hpp"

namespace content {

// One JSON Resume file (jsonresume.org, schema 1.0.0) and the url_name of the language it is written in.
struct ResumeFile {
  std::string url_name;
  std::string name;  // for messages
  std::string text;
};

// Something of a file that has no place in a site file, entry by entry: where it stands, its path
// ("awards[1]", "work[0].url"), how the owner knows it (its title or text, quoted, or the value as JSON;
// short) and why it has no place.
struct Unplaced {
  std::string path;
  std::string what;
  std::string why;
  Mark at;
};

struct Conversion {
  Site site;
  // What has no place in a site file, per file (in the order of the files), in the order of each file.
  std::vector<std::vector<Unplaced>> unplaced;
  // Per file: values read as the format's type, values the site holds once that the file gives otherwise
  // than the value kept, skills named twice. Each message begins with "warning: ".
  std::vector<std::vector<Problem>> warnings;
  // What `unplaced` lists, as a JSON object: under each file's url_name, a JSON Resume fragment of that
  // file holding those values at their places (an entry of a list that lost nothing stands as {}).
  std::string left_out;
};

// Files that are not JSON Resume, or that cannot be read side by side: what() is every error and warning,
// file by file, one FILE:LINE:COLUMN: path: message line each.
class NotJsonResume : public Failure {
 public:
  NotJsonResume(const std::string& text, std::size_t errors) : Failure(text), errors_(errors) {}
  std::size_t errors() const { return errors_; }

 private:
  std::size_t errors_;
};

// The site of these files, aligned by position: the n-th `work` entry of each file is the same job. The
// files' languages are the ones the site is written in; the résumé's `languages` are spoken ones, without
// texts. Every entry has its id. Where JSON Resume has no value that a site needs, a value beginning with
// k_placeholder stands in. What to-jsonresume kept in the entries' `vitae` members is read back
// (jsonresume_extension.hpp). Throws NotJsonResume for files with errors (broken JSON, values of the wrong
// type, in JSON Resume's fields or in a member, sections of different lengths), Failure for --lang values
// that cannot be a site's.
Conversion from_jsonresume(const std::vector<ResumeFile>& files);

}  // namespace content
