#pragma once

#include <string_view>

// Addresses the site file holds (links, pictures) as the page reads them: it shows absolute http(s) ones,
// and relative paths only under the place its vitae-files setting names.
namespace content {

// The scheme of an address ("https" of "https://x.org", "mailto" of "mailto:a@x.org"); empty for a path or
// a host written without one ("x.org/a").
std::string_view address_scheme(std::string_view address);

// Whether a text without a scheme reads as a web address rather than a path: "www.x.org", "x.org/a".
bool looks_like_host(std::string_view address);

}  // namespace content
