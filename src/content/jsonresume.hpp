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

struct Conversion {
  Site site;
  // What has no place in a site file, by path ("basics.profiles", "work[].highlights"), with how many.
  std::map<std::string, int> unplaced;
  // Values the site holds once (names, dates, links) that a later file gives otherwise: the first file's
  // are kept. By path, with how many.
  std::map<std::string, int> kept_first;
};

// The site of these files, aligned by position: the n-th `work` entry of each file is the same job. Where
// JSON Resume has no value that a site needs, a value beginning with k_placeholder stands in. Throws Failure
// for a file that is not JSON Resume and for sections of different lengths.
Conversion from_jsonresume(const std::vector<ResumeFile>& files);

}  // namespace content
