#pragma once

#include <filesystem>
#include <vector>

#include "content/site.hpp"
#include "page/render.hpp"

namespace page {

// Writes `files`, and the assets `copied` (taken from the directory `assets`), as the directory `target`,
// replacing it whole: everything is written and synced in a directory staged beside it, which then takes
// its place in one rename (an exchange when it exists), so that a web server serving `target` never sees
// half a site. On failure `target` is as it was and nothing is left beside it; the std::runtime_error
// names the directory or file and why.
void write_site(const std::filesystem::path& target, const std::vector<File>& files,
                const std::filesystem::path& assets, const std::vector<std::string>& copied);

// The page of `site`, rendered with the page's own files in `web` (style.css, offer.js, icon.svg and the
// words of words/, which the owner's `words` files replace) and written into `target` by write_site. Gives
// what was rendered (its warnings among it). Throws std::runtime_error naming the file at fault.
Rendered render_into(const std::filesystem::path& target, const content::Site& site,
                     const std::filesystem::path& web, const Options& options,
                     const std::vector<std::filesystem::path>& words);

}  // namespace page
