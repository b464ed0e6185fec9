#pragma once

#include <string>
#include <vector>

#include "content/problem.hpp"
#include "content/read.hpp"
#include "content/site.hpp"

namespace content {

// What read_site() cannot see alone: a site without a language or a profile, ids, url_names and skill names
// given twice, a url_name that cannot be a folder of the rendered site, texts for a language the site does
// not declare, tags naming no skill, an address of a scheme the page does not write (javascript:) or a path
// that could lead out of the files place.
std::vector<Problem> check(const Site& site);

// What the page would show otherwise than the owner may think, without making the site wrong: languages
// without the profile's texts (spoken only: the page does not offer them) or with texts missing, web
// addresses written without their scheme (read as paths), texts that hold HTML markup (shown as text),
// skills or categories whose names differ only in case or spacing (shown as two). Each message begins with
// "warning: ".
std::vector<Problem> warnings(const Site& site);

// Whether a language's profile texts make it one the site is written in: any of them not empty. The others
// are only spoken, and get no page.
bool written_in(const InfoTexts& texts);

// The languages the site is written in, in the site's order; the first is its default.
std::vector<const Language*> text_languages(const Site& site);

// read_site(), check() and warnings(): the site, with every problem of the text and of the checks.
ReadResult read_and_check(std::string_view text);

// "2 languages, 4 education, …": what the site holds, for the one-line summary of a clean check.
std::string summary(const Site& site);

}  // namespace content
