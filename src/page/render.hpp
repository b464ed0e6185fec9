#pragma once

#include <string>
#include <vector>

#include "content/site.hpp"
#include "page/words.hpp"

// The visitor's page: the whole site as static files, one HTML page per language the site is written in,
// rendered from what is published.
namespace page {

struct Options {
  // Where the site is served from: an absolute http(s) address ending in '/'. Canonical links, alternates,
  // Open Graph and the sitemap are written with it.
  std::string base_url;
  // Where the relative paths of pictures and documents are served from (absolute, ending in '/'); empty,
  // they are left out.
  std::string files_url;
};

struct File {
  std::string path;  // relative to the site's directory: "index.html", "fr/index.html"
  std::string content;
};

struct Rendered {
  std::vector<File> files;
  // What the owner should know and which does not stop the rendering: "language ko: no words table…".
  std::vector<std::string> warnings;
};

// A warning for each language the site is written in that has no table of the page's words.
std::vector<std::string> word_warnings(const content::Site& site, const Dictionary& words);

// Every page, the sitemap, robots.txt and the site's own style rules (skills' colours); `stylesheet` is
// the shared stylesheet, which the site's rules follow in style.css. Throws std::runtime_error for a site
// with nothing to render.
Rendered render_site(const content::Site& site, const Dictionary& words, const Options& options,
                     const std::string& stylesheet);

// "https://x.org/cv/" from "https://x.org/cv": an absolute http(s) address made a directory's; nullopt
// for anything else.
std::optional<std::string> directory_url(std::string_view url);

}  // namespace page
