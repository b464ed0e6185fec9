#pragma once

#include <map>
#include <string>
#include <vector>

#include "content/site.hpp"

namespace content {

// One JSON Resume file (jsonresume.org, schema 1.0.0) and the url_name of the language it is written in.
struct ResumeFile {
  std::string url_name;
  std::string name;  // for messages
  std::string text;
};

// Something of a file that has no place in a site file: its exact path ("basics.profiles[0]", "work[1].url")
// and what it holds, for a text or a link (empty otherwise), or how many entries, for a list.
struct Unplaced {
  std::string path;
  std::string what;

  friend bool operator==(const Unplaced&, const Unplaced&) = default;
};

struct Conversion {
  Site site;
  // What has no place in a site file, per file (in the order of the files), in the order of each file.
  std::vector<std::vector<Unplaced>> unplaced;
  // Values the site holds once (names, dates, links) that a later file gives otherwise: the first file's
  // are kept. By path, with how many.
  std::map<std::string, int> kept_first;
};

// The site of these files, aligned by position: the n-th `work` entry of each file is the same job. The
// files' languages are the ones the site is written in; the résumé's `languages` are spoken ones, without
// texts. Every entry has its id. Where JSON Resume has no value that a site needs, a value beginning with
// k_placeholder stands in. Throws Failure for a file that is not JSON Resume (with the line and column of
// broken JSON) and for sections of different lengths.
Conversion from_jsonresume(const std::vector<ResumeFile>& files);

}  // namespace content
